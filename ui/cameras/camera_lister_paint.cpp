// Painting of the camera lister: everything is drawn in logical pixels through a world
// transform that scales by the window's UI scale.
#include "ui/cameras/camera_lister_window.h"

#include "app/process/log_stream.h"
#include "platform/wl/fonts.h"
#include "platform/wl/window.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/lister_geometry.h"
#include "ui/icons.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace cameras {
namespace {

constexpr wl::Colour kBackground = wl::rgb(39, 39, 39), kButton = wl::rgb(48, 48, 48), kDark = wl::rgb(28, 28, 28),
                     kLine = wl::rgb(59, 59, 59), kActiveFill = wl::rgb(74, 54, 34), kAccent = wl::rgb(232, 125, 13),
                     kHighlight = wl::rgb(255, 184, 105), kModified = wl::rgb(240, 160, 48),
                     kGrey = wl::rgb(171, 171, 171), kWhite = wl::rgb(255, 255, 255);
// DT_NOPREFIX makes an ampersand in a camera name appear as typed, and DT_VCENTER works just
// together with DT_SINGLELINE.
constexpr std::uint32_t kLineFormat = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS;

// The bitmaps loadIcons looks for. The names are also the keys of the icons map, so drawIcon has
// to be called with the same spelling.
const char* const kIconNames[] = {"k4_camera_add", "k4_update", "k4_delete", "k4_search",
                                  "k4_filter", "k4_sort", "k4_lister_split"};

// The scale of the paint in progress: everything below takes logical pixels.
float g_scale = 1.0f;

int px(double v) { return lister::nearest(v * g_scale); }
// Rounds each edge and not the width, so two rectangles that share a logical edge also meet in
// physical pixels, with no gap or overlap at fractional scales.
wl::Rect physical(const wl::Rect& r) { return {px(r.left), px(r.top), px(r.right), px(r.bottom)}; }

void fill(wl::Dc& dc, const wl::Rect& r, wl::Colour colour) { dc.fillRect(physical(r), colour); }

// A one-pixel frame (one physical pixel per logical one) inside r.
void frame(wl::Dc& dc, const wl::Rect& r, wl::Colour colour) {
    wl::Rect p = physical(r);
    // At least one pixel, so the frame does not vanish at small scales.
    int w = std::max(px(1), 1);
    dc.fillRect({p.left, p.top, p.right, p.top + w}, colour);
    dc.fillRect({p.left, p.bottom - w, p.right, p.bottom}, colour);
    dc.fillRect({p.left, p.top, p.left + w, p.bottom}, colour);
    dc.fillRect({p.right - w, p.top, p.right, p.bottom}, colour);
}

void text(wl::Dc& dc, const std::string& s, wl::Rect r, wl::Colour colour, std::uint32_t format = kLineFormat) {
    dc.setTextColor(colour);
    wl::Rect p = physical(r);
    dc.drawText(s, p, format);
}

// The fonts are created at the UI scale, so the measured width is physical. Dividing by g_scale
// makes it usable in logical layout sums.
int textWidth(wl::Dc& dc, const std::string& s) { return lister::nearest(dc.textExtent(s).cx / g_scale); }

// x and y are the logical centre of the arrow, which points down when expanded and right when
// collapsed.
void drawChevron(wl::Dc& dc, float x, float y, bool expanded, wl::Colour colour) {
    wl::Graphics g(dc);
    g.setAntialias(true);
    x *= g_scale;
    y *= g_scale;
    const float u = g_scale;
    wl::GPen pen{wl::argbOf(colour), 1.4f * u, true, true};
    if (expanded)
        g.drawLines(pen, {{x - 4 * u, y - 2 * u}, {x, y + 2 * u}, {x + 4 * u, y - 2 * u}}, false);
    else
        g.drawLines(pen, {{x - 2 * u, y - 4 * u}, {x + 2 * u, y}, {x - 2 * u, y + 4 * u}}, false);
}

std::string joinedStateNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        if (!n.empty()) out += (out.empty() ? "" : " \u00B7 ") + n;
    return out;
}

// True when the overrides set the environment or the post settings; other overrides do not count
// as a look here.
bool hasLook(const ViewOverrides& o) { return o.environment.has_value() || o.post.has_value(); }

}  // namespace

// Fills the icon map for the current scale. Any failure just leaves entries out, and drawIcon
// copes with that.
void CameraListerWindow::loadIcons() {
    icons.clear();
    char self[4096];
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    // Goes up two levels from the executable: a program at /opt/app/bin/viewer looks in
    // /opt/app/assets/icons.
    std::filesystem::path root = std::filesystem::path(self).parent_path().parent_path() / "assets" / "icons";
    int px = lister::nearest(16.0 * scale());
    // Takes the smallest folder that is not below the needed size: scale 1 needs 16, scale 1.5
    // needs 24, and scale 2 needs 32 and so uses 48.
    const char* folder = px <= 16 ? "16" : px <= 24 ? "24" : "48";
    for (const char* name : kIconNames) {
        std::filesystem::path file = root / folder / (std::string(name) + ".png");
        std::error_code ec;
        // Falls back to the copy directly under the icon root. The error_code overload keeps a
        // failed lookup from throwing.
        if (!std::filesystem::exists(file, ec)) file = root / (std::string(name) + ".png");
        if (auto image = wl::Bitmap::loadPng(file.string())) icons[name] = std::move(image);
    }
}

// Tries drawIconToDc first and uses the loaded bitmap if that reports false. The active flag picks
// the colour in the first case and has no effect on a bitmap. An icon found in neither place is
// left out.
void CameraListerWindow::drawIcon(wl::Dc& dc, const std::string& name, float x, float y, float size, bool active) {
    const float s = g_scale;
    if (drawIconToDc(dc, name, x * s, y * s, size * s, active ? kGrey : wl::rgb(82, 82, 82), 1.4f * s)) return;
    auto it = icons.find(name);
    if (it == icons.end() || !it->second) return;
    dc.drawBitmapScaled(*it->second, {px(x), px(y), px(x + size), px(y + size)});
}

// Recreates both fonts when the scale has changed; otherwise it returns at once, so it can be
// called on every paint.
void CameraListerWindow::ensureFonts() {
    const float s = scale();
    if (titleFont && textFont && s == fontScale) return;
    // A negative height asks for the character height without the internal leading.
    wl::Font title = wl::createFont({-lister::nearest(14.0 * s), 700});
    wl::Font body = wl::createFont({-lister::nearest(13.0 * s), 400});
    // The old fonts are released after both new ones exist. If one cannot be created, the old pair
    // stays in use, and since fontScale is unchanged the next paint tries again.
    if (!title || !body) {
        if (title) wl::deleteFont(title);
        if (body) wl::deleteFont(body);
        return;
    }
    if (titleFont) wl::deleteFont(titleFont);
    if (textFont) wl::deleteFont(textFont);
    titleFont = title;
    textFont = body;
    fontScale = s;
}

// Draws back to front: the header, the clipped rows, the drag feedback over them and the scrollbar
// last. The positions here have to agree with the zones in press.
void CameraListerWindow::paint(wl::Dc& dc) {
    const float s = scale();
    const wl::Size size = logicalSize();
    const int W = size.cx, H = size.cy;
    // Has to be set before the first drawing call, because px, fill, text and the icon helpers all
    // read it.
    g_scale = s;
    ensureFonts();

    // Header.
    fill(dc, {0, 0, W + 1, H + 1}, kBackground);
    dc.setBkMode(wl::TRANSPARENT);
    dc.selectFont(titleFont);
    text(dc, "Camera lister", {12, 0, W - 28, 34}, kWhite);
    dc.selectFont(textFont);
    drawIcon(dc, "k4_lister_split", static_cast<float>(W - 27), 10, 14, false);
    fill(dc, {10, 37, 206, 61}, kButton);
    drawIcon(dc, "k4_camera_add", 16, 41, 16, true);
    text(dc, "Create camera from view", {38, 37, 206, 61}, kWhite);
    if (lister::hasNewGroupButton(W)) {
        fill(dc, {212, 37, W - 10, 61}, kButton);
        drawIconToDc(dc, "folder_add", 218 * s, 42 * s, 14 * s, kGrey, 1.4f * s);
        text(dc, "New group", {238, 37, W - 14, 61}, kWhite);
    }
    drawIcon(dc, "k4_search", 12, 69, 14, true);
    drawIcon(dc, "k4_filter", static_cast<float>(W - 55), 69, 14, model.filter != CameraListerFilter::all);
    drawIcon(dc, "k4_sort", static_cast<float>(W - 28), 69, 14, model.sorted);
    fill(dc, {10, 95, W - 10, 96}, kLine);

    // Rows.
    dc.intersectClip(physical({0, lister::kListTop, W, H}));
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        wl::Rect r = rowRect(i);
        if (r.bottom <= lister::kListTop - 1 || r.top > H) continue;
        const CameraListerRow& row = model.rows[i];
        if (row.isGroup) {
            // paintGroupHeader and paintCard index the model without a check, so the range is
            // tested here.
            if (row.index < model.groups.size()) paintGroupHeader(dc, row.index, r);
        } else if (row.index < model.cameras.size()) {
            paintCard(dc, row.index, r);
        }
    }
    // Drawn after the rows so that it lies on top of them, and while the clip still holds, so that
    // it stays out of the header.
    if (model.drag.dragging) paintDragFeedback(dc, W, H);
    dc.resetClip();

    wl::Rect thumb = lister::scrollThumbRect(model.contentHeight, W, H, model.scroll);
    if (!thumb.empty()) fill(dc, {W - 8, thumb.top, W - 3, thumb.bottom}, model.drag.thumbDragging ? kAccent : kLine);
}

// The caller guarantees that c is a valid camera index. r is in logical pixels, and all parts of
// the card are placed relative to it.
void CameraListerWindow::paintCard(wl::Dc& dc, std::size_t c, const wl::Rect& r) {
    const CameraBookmark& camera = model.cameras[c];
    const int L = r.left, T = r.top, R = r.right;
    const bool home = isHomeCamera(camera);
    const int group = model.groupIndexOf(camera);
    const bool active = model.activeCamera == static_cast<std::int64_t>(c);
    // The line beside grouped cards starts 6 above the card, reaching into the space over it.
    if (!home && group >= 0) fill(dc, {17, T - 6, 18, T + 128}, kLine);
    if (active) fill(dc, r, kActiveFill);

    fill(dc, {L, T + 6, L + 150, T + 90}, kDark);
    // Drawn without scaling, so the thumbnail has to come in physical pixels already. Where there
    // is none, the dark fill stays visible.
    if (const wl::Bitmap* image = thumbnailOf(c)) dc.drawBitmap(*image, px(L), px(T + 6));
    std::string subtitle = cameraCardSubtitle(camera);
    if (!subtitle.empty()) {
        fill(dc, {L, T + 73, L + 150, T + 90}, kDark);
        text(dc, subtitle, {L + 4, T + 73, L + 148, T + 90}, kGrey);
    }
    text(dc, camera.name, {L + 6, T + 90, R - 6, T + 108},
         active ? (model.modified ? kModified : kHighlight) : kWhite);

    // The scene-state line and where it comes from.
    const bool withLook = !model.looksShown || model.looksShown();
    static const std::vector<SceneState> kNoStates;
    const std::vector<SceneState>& states = model.sceneStates ? *model.sceneStates : kNoStates;
    // Set when what the line shows comes from the group and not from the camera. A visible look of
    // the camera's own skips the test, so the flag then stays false.
    bool groupOnly = false;
    if (!(withLook && hasLook(camera.viewOverrides))) {
        int binding = kBindingNone;
        std::array<std::string, 4> names = resolveCameraSceneStates(camera, model.groups, states, &binding);
        bool anyName = std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); });
        const CameraGroup* g = findGroup(camera, model.groups);
        bool groupLook = withLook && g && hasLook(g->viewOverrides);
        // Holds when the states are bound through the group, or when the group has a look and no
        // state name was resolved at all.
        groupOnly = binding == kBindingGroup || (groupLook && !anyName);
    }
    std::string line = cameraStateLine(camera, model.groups, states, withLook);
    wl::Rect strip{L + 6, T + 109, L + 150, T + 126};
    // The warm fill marks a setting of the camera's own; an empty line and one inherited from the
    // group stay dark.
    fill(dc, strip, line.empty() || groupOnly ? kDark : kActiveFill);
    wl::Colour colour = kGrey;
    if (line.empty()) {
        line = "\u2014  scene state";
    } else {
        fill(dc, {L + 6, T + 109, L + 9, T + 126}, kAccent);
        colour = groupOnly ? kGrey : kHighlight;
    }
    text(dc, line, {L + 14, T + 109, L + 136, T + 126}, colour);
    text(dc, "\u25BE", {L + 136, T + 109, L + 148, T + 126}, colour, kLineFormat | wl::DT_CENTER);

    drawIcon(dc, "k4_update", static_cast<float>(R - 22), static_cast<float>(T + 10), 14, true);
    // The home camera gets no delete icon, in step with press, which ignores a double-click there.
    if (!home) drawIcon(dc, "k4_delete", static_cast<float>(R - 22), static_cast<float>(T + 66), 14, true);
    if (model.drag.dragging && model.drag.source == static_cast<std::int64_t>(c)) frame(dc, r, kAccent);
}

void CameraListerWindow::paintGroupHeader(wl::Dc& dc, std::size_t g, const wl::Rect& r) {
    const CameraGroup& group = model.groups[g];
    // While a card is dragged, the header of the group that would receive it is highlighted.
    const bool hot = model.drag.dragging && model.drag.dropGroup == static_cast<std::int64_t>(g);
    const int L = r.left, T = r.top, R = r.right, B = r.bottom, cy = (T + B) / 2;
    fill(dc, r, hot ? kActiveFill : kButton);
    if (hot) frame(dc, r, kAccent);
    drawChevron(dc, static_cast<float>(L + 12), static_cast<float>(cy), !group.collapsed, kGrey);
    drawIconToDc(dc, "k4_folder", (L + 24) * g_scale, (cy - 7) * g_scale, 14 * g_scale, hot ? kHighlight : kGrey, 1.4f * g_scale);
    // Counts all members, including those hidden by the filter or by collapsing, so the number
    // does not change with the view.
    std::size_t count = 0;
    for (const CameraBookmark& c : model.cameras)
        if (!c.group.empty() && model.groupIndexOf(c) == static_cast<int>(g)) ++count;
    text(dc, std::to_string(count), {R - 40, T, R - 8, B}, kGrey, kLineFormat | wl::DT_RIGHT);

    const std::string names[4] = {group.sceneState, group.lightingState, group.layoutState, group.materialsState};
    std::optional<wl::Rect> chip = lister::groupChipRect(r);
    int nameRight = R - 44;
    std::vector<std::string> others(names, names + 4);
    if (chip) {
        nameRight = chip->left - 6;
        // The chip shows the first name itself, so it is removed from the list that follows the
        // group's name. Without a chip all four names stay in that list.
        others.erase(others.begin());
        fill(dc, *chip, kDark);
        frame(dc, *chip, names[0].empty() ? kLine : kAccent);
        std::string label = names[0];
        if (label.empty()) {
            label = "Scene state";
        } else if (model.sceneStates) {
            // A bound state that is not in the current list is marked with a question mark.
            // Without a list there is nothing to compare with, so the name stays unmarked.
            bool known = std::any_of(model.sceneStates->begin(), model.sceneStates->end(),
                                     [&](const SceneState& st) { return st.name == names[0]; });
            if (!known) label += " ?";
        }
        text(dc, label, {chip->left + 6, chip->top, chip->right - 16, chip->bottom}, names[0].empty() ? kGrey : kHighlight);
        drawChevron(dc, static_cast<float>(chip->right - 9), static_cast<float>((chip->top + chip->bottom) / 2), true, kGrey);
    }
    std::string rest = joinedStateNames(others);
    wl::Rect nameArea{L + 46, T, nameRight, B};
    if (rest.empty()) {
        text(dc, group.name, nameArea, hot ? kHighlight : kWhite);
        return;
    }
    // Leaves room for the state names by giving the group's name at most three fifths of the area.
    // With 200 available, a name 150 wide is cut to 120 and the states start at 128.
    int width = std::min(nameArea.width() * 3 / 5, textWidth(dc, group.name));
    text(dc, group.name, {nameArea.left, T, nameArea.left + width, B}, hot ? kHighlight : kWhite);
    text(dc, "\u00B7  " + rest, {nameArea.left + width + 8, T, nameArea.right, B}, kHighlight);
}

void CameraListerWindow::paintDragFeedback(wl::Dc& dc, int W, int H) {
    const CameraListerDrag& d = model.drag;
    // The bar at the top of the list stands for a drop outside any group that does not reorder.
    if (d.dropGroup == -1 && !d.reorder) fill(dc, {10, 98, W - 14, 100}, kAccent);
    if (d.reorder && d.indicatorY != lister::kNoIndicator) {
        // indicatorY is a position in the list's content, so the scroll is taken off and the
        // list's top added. The minimum of 100 keeps the marker from sliding up under the header.
        int Y = std::max(d.indicatorY - model.scroll + lister::kListTop, 100);
        // Starts further right when the drop goes into a group, so the marker shows where the card
        // will belong.
        int x0 = d.dropGroup < 0 ? 6 : 20;
        fill(dc, {x0, Y - 1, x0 + 183, Y + 1}, kAccent);
        fill(dc, {x0, Y - 4, x0 + 2, Y + 4}, kAccent);
        fill(dc, {x0 + 181, Y - 4, x0 + 183, Y + 4}, kAccent);
    }
    if (d.source < 0 || static_cast<std::size_t>(d.source) >= model.cameras.size()) return;
    const CameraBookmark& camera = model.cameras[static_cast<std::size_t>(d.source)];
    std::string target;
    if (d.dropGroup >= 0 && static_cast<std::size_t>(d.dropGroup) < model.groups.size())
        target = model.groups[static_cast<std::size_t>(d.dropGroup)].name;
    std::string label = lister::dragLabelText(camera.name, d.reorder, static_cast<int>(d.dropGroup),
                                              model.groupIndexOf(camera), target);
    // Painting repeats with every pointer move, so the label is logged just when its text changes.
    if (label != lastLoggedDragLabel()) {
        lastLoggedDragLabel() = label;
        log_stream::Line("CAMERA DRAG LABEL")
            .field("reorder", d.reorder ? 1 : 0)
            .field("group", d.dropGroup)
            .text("text", label)
            .write();
    }
    dc.selectFont(textFont);
    int f = std::min(textWidth(dc, label) + 16, W - 20);
    // The label sits 14 right of the pointer and is pushed left near the edge. With W = 300 and a
    // box 120 wide, x stops at 170 even if the pointer is at 200. It never goes below 10.
    int x = std::min(std::max(W - f - 10, 10), std::max(d.pointerPoint.x + 14, 10));
    wl::Rect box{x, d.pointerPoint.y + 10, x + f, d.pointerPoint.y + 32};
    fill(dc, box, kDark);
    frame(dc, box, kAccent);
    text(dc, label, {x + 8, box.top, x + f - 6, box.bottom}, kWhite);
    (void)H;
}

}  // namespace cameras
