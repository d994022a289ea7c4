/*
 * Paints light icons and the gizmo into a bitmap of the viewport's size and keeps the drawn part
 * as a layer to blend over the rendered picture. refreshGizmoOverlay works out what is visible,
 * then compares a key made from the picture's inputs with the last one and stops if they match.
 * Otherwise it clears the old drawing, paints, copies the dirty rectangle to the layer and
 * invalidates the viewport. All of this state sits in one static Overlay, and a refresh does
 * nothing until setGizmoOverlayViewport has supplied a window. compositeGizmoOverlay only reads
 * the layer.
 */
#include "ui/navigation/gizmo/overlay.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/wl/dc.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "renderer/lights/viewer_lights.h"
#include "ui/navigation/gizmo/drawing.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/transform_store.h"

namespace {

// Bounds both the checksum and the drawing loop. The two must share the limit, or a drawn light
// could change without causing a repaint.
constexpr std::uint32_t kMaxSceneLightIcons = 4096;

// width and height describe the surface and are zero without one. The layer holds its own copy of
// the pixels, so it does not depend on the surface staying alive.
struct Overlay {
    wl::WindowHandle viewport = 0;
    std::unique_ptr<wl::Bitmap> surface;
    int width = 0, height = 0;
    // What the last repaint drew into the surface (cleared before the next one).
    wl::Rect painted{};
    std::string pictureKey;
    GizmoOverlayLayer layer;
};

Overlay& overlay() {
    static Overlay o;
    return o;
}

const SceneAccessCallbacks& access() { return gizmoSceneAccess(); }

// The picture key: the bytes of every value the picture depends on, compared bit for bit.
class PictureKey {
public:
    template <typename T>
    PictureKey& add(const T& value) {
        // Copies raw bytes, so pass only plain values without padding or pointers to the real
        // content. 0.0 and -0.0 count as different, which costs no more than an extra repaint.
        text_.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    PictureKey& add(Vec3d v) { return add(v.x).add(v.y).add(v.z); }
    PictureKey& add(const std::string& s) {
        // The length goes first so that neighbouring strings cannot run together: "ab", "c" and
        // "a", "bc" give different keys.
        add(s.size());
        text_ += s;
        return *this;
    }
    // Moves the text out, so call it once, after the last add.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// A failed placement query counts as not minimised.
bool minimised(wl::WindowHandle window) {
    wl::WindowPlacement p;
    return wl::getWindowPlacement(window, p) && p.showCmd == wl::SW_SHOWMINIMIZED;
}

// Scene callbacks may be unset. This and the helpers below then answer with a neutral value: no
// lights, no selection (-1), nothing hidden.
std::uint32_t sceneLightCount() { return access().sceneLightCount ? access().sceneLightCount() : 0; }

const std::vector<ViewerLight>* viewerLights() { return access().viewerLights ? access().viewerLights() : nullptr; }

int selectedLightRow() { return access().lightMixSelectedRow ? access().lightMixSelectedRow() : -1; }

bool rowHidden(int row) { return access().lightRowHidden && access().lightRowHidden(row); }

// Also the row number of the first viewer light, since those are listed after the scene rows.
int sceneLightRows() { return access().sceneLightRows ? access().sceneLightRows() : static_cast<int>(sceneLightCount()); }

// A weighted sum of what the icons show of every light.
double lightChecksum() {
    double sum = 0;
    const auto addLight = [&](const SceneLight& l, double weight) {
        const float values[] = {l.position.x, l.position.y, l.position.z, l.normal.x, l.normal.y,
                                l.normal.z,   l.axisU.x,    l.axisU.y,    l.axisU.z,  l.axisV.x,
                                l.axisV.y,    l.axisV.z,    l.radius,     static_cast<float>(l.type),
                                static_cast<float>(l.flags)};
        // Weighting by light and by value makes the position of a change count. Moving the second
        // light by 0.5 in y adds 2 x 2 x 0.5 = 2.
        for (std::size_t k = 0; k < std::size(values); ++k) sum += weight * (k + 1) * values[k];
    };
    const std::uint32_t count = std::min(sceneLightCount(), kMaxSceneLightIcons);
    for (std::uint32_t i = 0; i < count; ++i)
        if (const SceneLight* l = access().sceneLight ? access().sceneLight(i) : nullptr) addLight(*l, i + 1.0);
    // Negative weights keep a viewer light from counting the same as the scene light with its
    // index.
    if (const auto* viewer = viewerLights())
        for (std::size_t i = 0; i < viewer->size(); ++i) addLight(packViewerLight((*viewer)[i]), -(i + 1.0));
    return sum;
}

// Whatever the drawing code reads must be added here, otherwise a change to it leaves the old
// picture on screen.
std::string buildPictureKey(const GizmoView& view, int tool, const GizmoSettings& settings, const GizmoTarget& target,
                            bool icons, float scale) {
    PictureKey key;
    key.add(view.position).add(view.forward).add(view.right).add(view.up);
    key.add(view.focal).add(view.aspect).add(view.orthographic).add(view.orthoSize).add(view.centreX).add(view.centreY);
    key.add(view.width).add(view.height).add(scale).add(gizmoSceneBindings());
    key.add(tool).add(hoverHandle()).add(settings.showGizmo).add(settings.lightIcons).add(settings.worldSpace);
    key.add(target.kind).add(target.items.size()).add(target.lightId).add(target.viewerLightIndex).add(target.instanceCount);
    for (std::uint32_t item : target.items) key.add(item);
    const GizmoState& s = gizmoState();
    // The last apply time is part of the key, so a new measurement alone is enough to repaint.
    key.add(s.active).add(s.placing).add(s.tool).add(gizmoLatency().lastApplyMs).add(selectedLightRow());
    const TransformOverrides& live = liveTransformOverrides();
    key.add(live.objects.size()).add(live.lights.size());
    // During a gesture the delta, handle and surface point stand for the target's movement.
    // Outside one, the frame and the live overrides do.
    if (s.active) {
        for (double v : s.delta) key.add(v);
        key.add(s.drag.handle).add(s.surfacePointValid).add(s.surfacePoint);
    } else {
        const GizmoFrame frame = computeGizmoFrame(target);
        key.add(frame.valid).add(frame.pivot).add(frame.basePoint);
        for (const Vec3d& axis : frame.local.axis) key.add(axis);
        if (target.kind == kTargetObjects)
            for (const std::string& k : targetObjectKeys(target)) {
                // An object without an override adds the identity, the same bytes as an explicit
                // identity override.
                const Transform3x4* m = live.find(k);
                for (float v : m ? *m : kIdentityTransform) key.add(v);
            }
    }
    if (icons) {
        key.add(sceneLightCount()).add(lightChecksum());
        const std::size_t viewer = viewerLights() ? viewerLights()->size() : 0;
        key.add(viewer);
        const int rows = sceneLightRows() + static_cast<int>(viewer);
        // Hidden rows are listed by number, so hiding one light while showing another changes the
        // key although the count stays the same.
        for (int row = 0; row < rows; ++row)
            if (rowHidden(row)) key.add(row);
    }
    return key.take();
}

void invalidate(const wl::Rect& r) {
    Overlay& o = overlay();
    if (o.viewport && wl::isWindow(o.viewport) && r.width() > 0 && r.height() > 0) wl::invalidateRect(o.viewport, &r, false);
}

void hideLayer() {
    GizmoOverlayLayer& layer = overlay().layer;
    // The viewport must redraw the area the layer covered, or its last pixels would stay on
    // screen. Repeated calls find shown false and invalidate nothing.
    if (layer.shown) invalidate(layer.rect);
    layer.shown = false;
    layer.pixels.clear();
}

// Makes the surface the viewport's size; false when it cannot be made.
bool ensureSurface(int width, int height) {
    Overlay& o = overlay();
    if (o.surface && o.width == width && o.height == height) return true;
    // Releasing also empties the painted rectangle, so clearPainted cannot apply the old bitmap's
    // bounds to a smaller new one.
    releaseOverlaySurface();
    o.surface = std::make_unique<wl::Bitmap>(width, height, true);
    if (!o.surface->surface || !o.surface->pixels()) {
        releaseOverlaySurface();
        return false;
    }
    o.width = width;
    o.height = height;
    return true;
}

// Clears what the last repaint drew (the rest of the surface is transparent already).
void clearPainted() {
    Overlay& o = overlay();
    wl::Rect& r = o.painted;
    if (r.width() <= 0 || r.height() <= 0) return;
    std::uint32_t* pixels = o.surface->pixels();
    const int stride = o.surface->stride();
    // Stride is counted in pixels here, because it is added to a 32-bit pointer.
    for (int y = r.top; y < r.bottom; ++y) std::fill_n(pixels + static_cast<std::size_t>(y) * stride + r.left, r.width(), 0u);
    o.surface->markDirty();
    r = {};
}

void drawIcons(GizmoPaint& paint) {
    const int selected = selectedLightRow();
    const std::uint32_t count = std::min(sceneLightCount(), kMaxSceneLightIcons);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Rows serve selection, hiding and the hit list alike. Scene lights use their index and
        // viewer lights follow: with 3 scene rows, the first viewer light is row 3.
        const int row = static_cast<int>(i);
        const SceneLight* light = access().sceneLight ? access().sceneLight(i) : nullptr;
        if (light && !rowHidden(row)) drawLightIcon(paint, *light, row == selected, row);
    }
    const auto* viewer = viewerLights();
    if (!viewer) return;
    const int first = sceneLightRows();
    for (std::size_t i = 0; i < viewer->size(); ++i) {
        const int row = first + static_cast<int>(i);
        if (!rowHidden(row)) drawLightIcon(paint, packViewerLight((*viewer)[i]), row == selected, row);
    }
}

// Pushes the dirty rectangle's pixels to the layer, or hides it when nothing was drawn.
void push(DirtyRect dirty) {
    Overlay& o = overlay();
    GizmoOverlayLayer& layer = o.layer;
    // Drawing may report bounds beyond the surface; the clip keeps the copy below inside the
    // bitmap.
    const wl::Rect r{std::max(dirty.left, 0), std::max(dirty.top, 0), std::min(dirty.right, o.width),
                     std::min(dirty.bottom, o.height)};
    if (dirty.empty() || r.width() <= 0 || r.height() <= 0) {
        hideLayer();
        return;
    }
    // The redraw covers the old and the new rectangle, so a shrinking or moving picture leaves no
    // remains: 10 to 50 followed by 30 to 80 invalidates 10 to 80.
    const wl::Rect old = layer.shown ? layer.rect : r;
    layer.rect = r;
    // Layer rows are packed at the rectangle's width, without the surface's stride, and
    // compositeGizmoOverlay indexes them that way.
    layer.pixels.resize(static_cast<std::size_t>(r.width()) * r.height());
    const std::uint32_t* pixels = o.surface->pixels();
    const int stride = o.surface->stride();
    for (int y = r.top; y < r.bottom; ++y)
        std::copy_n(pixels + static_cast<std::size_t>(y) * stride + r.left, r.width(),
                    layer.pixels.data() + static_cast<std::size_t>(y - r.top) * r.width());
    layer.shown = true;
    ++layer.repaints;
    invalidate({std::min(old.left, r.left), std::min(old.top, r.top), std::max(old.right, r.right),
                std::max(old.bottom, r.bottom)});
}

}  // namespace

const GizmoOverlayLayer& gizmoOverlayLayer() { return overlay().layer; }

void setGizmoOverlayViewport(wl::WindowHandle viewport) { overlay().viewport = viewport; }

// With an empty key the next refresh repaints even if no input has changed.
void forgetGizmoOverlayPicture() { overlay().pictureKey.clear(); }

void releaseOverlaySurface() {
    Overlay& o = overlay();
    o.surface.reset();
    o.width = o.height = 0;
    o.painted = {};
}

void resetGizmoOverlay() {
    // Comes first because hiding invalidates through the viewport handle, which is cleared further
    // down.
    hideLayer();
    releaseOverlaySurface();
    Overlay& o = overlay();
    o.pictureKey.clear();
    o.viewport = 0;
    gizmoIconHits().clear();
}

void refreshGizmoOverlay(bool) {
    Overlay& o = overlay();
    if (!o.viewport || !wl::isWindow(o.viewport)) return;
    const wl::WindowHandle main = wl::getAncestor(o.viewport, wl::GA_ROOT);
    if (!main) return;
    const GizmoSettings& settings = loadGizmoSettings();
    const int tool = access().activeTool ? access().activeTool() : kToolNavigate;
    const bool visible = wl::isWindowVisible(o.viewport) && wl::isWindowVisible(main) && !minimised(main) &&
                         !(access().highQualityPageShown && access().highQualityPageShown());
    const GizmoTarget target = resolveGizmoTarget();
    const bool gizmo = settings.showGizmo && tool >= kToolMoveTool && tool <= kToolPlace && target.kind != kTargetNone;
    const bool icons = settings.lightIcons && (sceneLightCount() > 0 || (viewerLights() && !viewerLights()->empty()));
    // The view is computed only when there is something to show; otherwise a default one leads
    // into the hiding branch.
    const GizmoView view = visible && (gizmo || icons) ? currentGizmoView() : GizmoView{};
    if (!view.valid) {
        hideLayer();
        // Without this, returning to the same view would match the old key and the layer would
        // stay hidden.
        o.pictureKey.clear();
        gizmoIconHits().clear();
        return;
    }
    const float scale = access().uiScale ? access().uiScale() : 1.0f;
    std::string key = buildPictureKey(view, tool, settings, target, icons, scale);
    if (key == o.pictureKey) return;
    o.pictureKey = std::move(key);
    // Must precede clearPainted, which uses the surface without checking that it exists.
    if (!ensureSurface(view.width, view.height)) return;
    clearPainted();
    // drawLightIcon refills the list during the repaint. When the key matches, the earlier hits
    // still fit the picture and are kept.
    gizmoIconHits().clear();
    DirtyRect dirty;
    {
        // The inner block destroys the Graphics and then the Dc before push reads the bitmap's
        // pixels.
        wl::Dc dc(*o.surface, {0, 0}, wl::Rect{0, 0, o.width, o.height});
        wl::Graphics graphics(dc);
        graphics.setAntialias(true);
        GizmoPaint paint{&dc, &graphics, view, {}, scale};
        // Icons come first so that the gizmo lies on top of them.
        if (icons) drawIcons(paint);
        if (gizmo) drawGizmo(paint, tool);
        dirty = paint.dirty;
    }
    push(dirty);
    // The next repaint clears what was drawn, with a margin for antialiased edges.
    o.painted = {};
    if (!dirty.empty())
        o.painted = {std::max(dirty.left - 16, 0), std::max(dirty.top - 16, 0), std::min(dirty.right + 16, o.width),
                     std::min(dirty.bottom + 16, o.height)};
}

void compositeGizmoOverlay(std::vector<std::uint32_t>& picture, int width, int height) {
    const GizmoOverlayLayer& layer = overlay().layer;
    // A picture whose size disagrees with width x height is left untouched, since the row
    // arithmetic below would run outside it.
    if (!layer.shown || picture.size() != static_cast<std::size_t>(width) * height) return;
    const wl::Rect& r = layer.rect;
    const int x0 = std::max(r.left, 0), x1 = std::min(r.right, width);
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y) {
        // Steps over the layer rows and columns cut off by the clip, so both pointers start at the
        // same screen pixel.
        const std::uint32_t* in = layer.pixels.data() + static_cast<std::size_t>(y - r.top) * r.width() + (x0 - r.left);
        std::uint32_t* out = picture.data() + static_cast<std::size_t>(y) * width + x0;
        for (int x = x0; x < x1; ++x, ++in, ++out) {
            // Layer colours are premultiplied by alpha: they are added below without scaling. No
            // channel may exceed its alpha, or the sum would carry into the next one.
            const std::uint32_t o = *in, a = o >> 24;
            if (a == 0) continue;
            if (a == 255) {
                *out = o & 0xFFFFFF;
                continue;
            }
            // destination x (255 - a) / 255, rounded, red and blue at once, then green.
            const std::uint32_t keep = 255 - a, p = *out;
            // Red and blue each have 16 bits, enough for 255 x 255 plus the rounding terms, so
            // neither spills into the other. A channel of 200 with keep 127 gives 25400 + 128 =
            // 25528; adding 25528 >> 8 = 99 and shifting again yields 100, the rounded 99.6.
            std::uint32_t rb = (p & 0xFF00FF) * keep + 0x800080;
            rb = ((rb + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
            std::uint32_t g = (p & 0x00FF00) * keep + 0x008000;
            g = ((g + ((g >> 8) & 0x00FF00)) >> 8) & 0x00FF00;
            *out = (o & 0xFFFFFF) + rb + g;
        }
    }
}
