/*
 * Points the camera at the selection or the whole scene and works out a scene box that distant
 * outliers do not inflate. frameSelection and frameWholeScene obtain a box through the callbacks
 * in the shared tab state and hand it to frameCameraOnBox, which changes the camera and, for an
 * orthographic view, the lighting settings. robustSceneBox keeps its result in that state under a
 * key built from the instance count, item count and hidden flags. frameSelection also uses this
 * scene box as the room that an eye already inside should not leave.
 */
#include "ui/objects/objects_framing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/process/log_stream.h"
#include "app/records/camera_basis.h"
#include "app/records/default_framing.h"
#include "app/records/lighting_settings.h"
#include "storage/bounds_radius.h"
#include "ui/navigation/navigation_host.h"
#include "ui/objects/camera_fit.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_queries.h"
#include "ui/objects/objects_tab_state.h"

namespace {

float radiusOf(const frame_bounds::Box& box) { return storage::boundsRadius(box.v); }

// Box keeps its three minimums in v[0..2] and its three maximums in v[3..5]; toBox relies on the
// same layout.
Aabb toAabb(const frame_bounds::Box& box) {
    Aabb a;
    for (int k = 0; k < 3; ++k) {
        a.min[k] = box.v[k];
        a.max[k] = box.v[3 + k];
    }
    return a;
}

frame_bounds::Box toBox(const Aabb& a) {
    frame_bounds::Box box;
    for (int k = 0; k < 3; ++k) {
        box.v[k] = a.min[k];
        box.v[3 + k] = a.max[k];
    }
    return box;
}

// Points on the walls count as inside. An invalid box holds no point, which is how an empty room
// turns off the limit in frameCameraOnBox.
bool holds(const frame_bounds::Box& box, const Vec3f& p) {
    return box.valid() && p.x >= box.v[0] && p.x <= box.v[3] && p.y >= box.v[1] && p.y <= box.v[4] && p.z >= box.v[2] &&
           p.z <= box.v[5];
}

// How far a ray from a point inside the box runs before it leaves the box.
float exitDistance(const frame_bounds::Box& box, const Vec3f& from, const Vec3f& direction) {
    const float o[3] = {from.x, from.y, from.z}, d[3] = {direction.x, direction.y, direction.z};
    float exit = 1e30f;
    // Each axis gives the distance to the wall the ray is heading for, and the nearest wall wins.
    // On an axis from 0 to 10, starting at 4, direction +1 gives 6 and direction -1 gives 4. Axes
    // with almost no movement are skipped to avoid dividing by nearly zero.
    for (int k = 0; k < 3; ++k) {
        if (d[k] > 1e-6f) exit = std::min(exit, (box.v[3 + k] - o[k]) / d[k]);
        else if (d[k] < -1e-6f) exit = std::min(exit, (box.v[k] - o[k]) / d[k]);
    }
    return exit;
}

// Eye positions kept this far inside the box that holds them, so they stay off its walls.
constexpr float kInsideMargin = 0.5f;

void unite(frame_bounds::Box& into, const frame_bounds::Box& box) {
    for (int k = 0; k < 3; ++k) {
        into.v[k] = std::min(into.v[k], box.v[k]);
        into.v[3 + k] = std::max(into.v[3 + k], box.v[3 + k]);
    }
}

// The key of the scene box: the instance count, the item count and the hidden items, folded
// with the 64-bit FNV prime.
std::uint64_t sceneBoxKey(std::uint32_t instances, std::size_t items, const std::vector<std::uint8_t>& hidden) {
    constexpr std::uint64_t P = 0x100000001b3ull;
    std::uint64_t k = ((std::uint64_t(instances) ^ 0x14650fb0739d0383ull) * P ^ std::uint64_t(items)) * P;
    // Only hidden indices enter the key, in rising order, so an empty vector and one without any
    // hidden item give the same key.
    for (std::size_t i = 0; i < hidden.size(); ++i)
        if (hidden[i]) k = (k ^ (std::uint64_t(i) + 1)) * P;
    return k;
}

// The scene box and the boxes of the visible items in one pass over the instances, when the
// renderer offers it and every instance belongs to at most one visible item within the first
// `instances`; false otherwise (the caller then asks item by item).
bool boxesInOnePass(const ObjectsTabState& s, std::uint32_t instances, frame_bounds::Box& all,
                    std::vector<frame_bounds::Box>& boxes) {
    if (!s.callbacks.slotBoundsProvider) return false;
    const std::vector<ObjectItem>& items = s.model->items;
    // One past the last item index serves twice: it marks instances that belong to no visible
    // item, and it is the position of the whole scene's box in the provider's result.
    const std::uint32_t none = static_cast<std::uint32_t>(items.size());
    std::vector<std::uint32_t> slotOf(instances, none);
    for (std::uint32_t i = 0; i < none; ++i) {
        if (i < s.hiddenFlags.size() && s.hiddenFlags[i]) continue;
        for (const InstanceRange& run : items[i].ranges) {
            // The sum is taken in 64 bits because 4294967295 + 2 would wrap to 1 in 32 bits and
            // pass the test. Past this check, the 32-bit sum in the loop below cannot wrap.
            if (std::uint64_t(run.first) + run.count > instances) return false;
            for (std::uint32_t k = run.first; k < run.first + run.count; ++k) {
                // An instance has room for one owner only, so sharing between two visible items
                // rules out the single pass. A repeat within the same item does no harm.
                if (slotOf[k] != none && slotOf[k] != i) return false;
                slotOf[k] = i;
            }
        }
    }
    const std::vector<std::optional<frame_bounds::Box>> found = s.callbacks.slotBoundsProvider(slotOf, none, true);
    if (found.size() != std::size_t(none) + 1) return false;
    // The outputs are written only from here on, so a false return leaves them as the caller
    // passed them.
    all = found.back() ? *found.back() : frame_bounds::Box{};
    boxes.reserve(none);
    for (std::uint32_t i = 0; i < none; ++i)
        if (found[i]) boxes.push_back(*found[i]);
    return true;
}

std::pair<unsigned, unsigned> outputSize() {
    const ObjectsTabHost& h = objectsTabHost();
    return h.outputSize ? h.outputSize() : std::pair<unsigned, unsigned>{0, 0};
}

}  // namespace

std::string formatOneDecimal(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", x);
    return text;
}

// Drops about a twentieth of the boxes' edges at each end of each axis, so a few strays cannot
// stretch the result. With 40 valid boxes the ranks are 2 and 37: the two lowest minimums and the
// two highest maximums are ignored. The axes are handled separately, so no box is thrown out as a
// whole.
frame_bounds::Box trimmedBoundsOfBoxes(const std::vector<frame_bounds::Box>& boxes) {
    frame_bounds::Box all;
    for (const frame_bounds::Box& b : boxes)
        if (b.valid()) unite(all, b);
    // Below 20 boxes a twentieth rounds down to nothing, so the plain union is returned. A valid
    // union also means at least one valid box, which keeps the lists below from being empty and
    // highRank from underflowing.
    if (boxes.size() < 20 || !all.valid()) return all;
    frame_bounds::Box out;
    std::vector<float> lows, highs;
    lows.reserve(boxes.size());
    highs.reserve(boxes.size());
    for (int k = 0; k < 3; ++k) {
        lows.clear();
        highs.clear();
        for (const frame_bounds::Box& b : boxes)
            if (b.valid()) {
                lows.push_back(b.v[k]);
                highs.push_back(b.v[3 + k]);
            }
        const std::size_t lowRank = lows.size() / 20, highRank = highs.size() - highs.size() / 20 - 1;
        // Only the value at one rank is needed, so a partial ordering replaces a full sort. It
        // reorders the list, which is refilled for each axis.
        std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(lowRank), lows.end());
        std::nth_element(highs.begin(), highs.begin() + static_cast<std::ptrdiff_t>(highRank), highs.end());
        const float low = lows[lowRank], high = highs[highRank];
        // Trimmed edges can meet or cross, for example when most boxes are flat and lie at one
        // height. That axis then falls back to its untrimmed extent.
        out.v[k] = low < high ? low : all.v[k];
        out.v[3 + k] = low < high ? high : all.v[3 + k];
    }
    return out;
}

bool frameCameraOnBox(const frame_bounds::Box& box, const std::string& label, const frame_bounds::Box& keepInside) {
    CameraState* camera = navigation::camera();
    if (!camera || !box.valid() || navigation::viewportLocked()) return false;
    const CameraBasis basis = cameraBasisFromAngles(camera->azimuth, camera->elevation, camera->roll);
    // This has to be read before the fit below moves the focus and distance; afterwards the old
    // eye position is gone.
    const bool eyeWasInside = holds(keepInside, camera->focus - basis.forward * camera->distance);
    const auto [width, height] = outputSize();
    // Without a known output size the view is taken as 16:9.
    const float aspect = width && height ? float(width) / float(height) : 1.7777778f;
    LightingSettings* lighting = navigation::lighting();
    // The limits keep the half angle well below 90 degrees, where the tangent would run off to
    // infinity, and above zero, which would make the distance divide by zero.
    const float fov = std::clamp(lighting ? (*lighting)[lighting::word::fieldOfView] : 45.0f, 1.0f, 170.0f);
    const float r = radiusOf(box);
    const float w = std::max(0.01f, r) * 1.1f;
    const float t = std::tan(fov * 0.5f * 3.1415927f / 180.0f);
    // The narrower side of the view decides whether the sphere around the box fits. At 45 degrees
    // and 16:9, t is 0.414 and t / aspect is 0.233, giving a half angle of about 13.1 degrees; a
    // radius of 10 then needs a distance of about 48.5. Only the orthographic branch uses this
    // distance.
    const float half = std::atan(std::min(t / std::max(0.001f, aspect), t));
    const float distance = std::clamp(w / std::sin(half), 0.05f, 4000.0f);
    // In a wide view the width grows with the aspect so that the height still covers the sphere:
    // radius 10 at 16:9 gives about 39.1 across and 22 high.
    const float orthoWidth = 2.0f * w * std::max(aspect, 1.0f);
    camera->explicitView = false;
    const bool orthographic = lighting && (*lighting)[lighting::word::cameraProjection] >= 0.5f;
    if (!orthographic) {
        fitCameraToBox(*camera, box, fov, aspect, 1.06f);
        camera->distance = std::clamp(camera->distance, 0.05f, 4000.0f);
        // An eye inside the room stays inside it: it backs away from the target along the
        // view only as far as the room allows (the box may then fill more than the view).
        if (eyeWasInside && holds(keepInside, camera->focus)) {
            // The ray starts at the fitted focus, so that point must lie in the room as well, as
            // tested above; it runs backwards, towards the eye.
            const float exit = exitDistance(keepInside, camera->focus, basis.back);
            // An exit at 6 allows 5.5. In a tight spot with the exit at 0.8, the full margin would
            // leave very little distance, so half is used, 0.4. Both rules give 0.5 at an exit of
            // 1, so there is no jump between them.
            const float limit = exit > 2 * kInsideMargin ? exit - kInsideMargin : exit * 0.5f;
            camera->distance = std::max(0.05f, std::min(camera->distance, limit));
        }
    } else {
        camera->focus = {(box.v[0] + box.v[3]) * 0.5f, (box.v[1] + box.v[4]) * 0.5f, (box.v[2] + box.v[5]) * 0.5f};
        camera->distance = distance;
        (*lighting)[lighting::word::orthoWidth] = std::clamp(orthoWidth, 0.01f, 10000.0f);
        if (navigationHost().refreshLabels) navigationHost().refreshLabels();
    }
    // Sent after the last change to the camera and projection width, so listeners see the finished
    // view.
    navigation::postCameraChanged();
    if (navigationHost().leaveSampleLimitIdle) navigationHost().leaveSampleLimitIdle();
    char across[64];
    std::snprintf(across, sizeof across, "%.1f", 2.0 * r);
    objects_tab::setStatus("Framed " + label + " (" + across + " m across).");
    log_stream::Line("OBJECTS FRAME")
        .text("target", label)
        .field("radius", formatOneDecimal(r))
        .field("distance", formatOneDecimal(camera->distance))
        .write();
    return true;
}

// False means there was nothing to work with: no model, no bounds callback or no selection. A
// selection without bounds still returns true, with a status message as its only effect.
bool frameSelection() {
    ObjectsTabState& s = objectsTab();
    if (!s.model || !s.callbacks.boundsProvider) return false;
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    if (selection.empty()) return false;
    std::string label = currentSelectionLabel();
    std::vector<InstanceRange> runs;
    // For a kind 1 item with a picked instance, only that instance is framed, since the item's
    // full ranges may spread over much of the scene.
    if (s.pickedInstance != -1 && s.selectedItem >= 0 &&
        static_cast<std::size_t>(s.selectedItem) < s.model->items.size() && s.model->items[s.selectedItem].kind == 1) {
        runs = {{static_cast<std::uint32_t>(s.pickedInstance), 1}};
        label += " (picked instance)";
    } else {
        runs = s.model->instanceRanges(selection);
    }
    // The scene's box stands for the room the camera is in: framing from inside keeps it there.
    frame_bounds::Box room;
    bool far = false;
    if (!robustSceneBox(room, far)) room = frame_bounds::Box{};
    frame_bounds::Box box;
    // Hidden objects frame too: their instances count.
    if (s.callbacks.boundsProvider(runs, false, box))
        frameCameraOnBox(box, label, room);
    else
        objects_tab::setStatus("Frame selection: the selection has no geometry bounds.");
    return true;
}

bool frameWholeScene() {
    ObjectsTabState& s = objectsTab();
    if (!s.callbacks.boundsProvider) return false;
    // The key knows counts and hidden flags but not positions, so geometry that moved would still
    // match the old box. An explicit request therefore computes it afresh.
    s.sceneBox.valid = false;
    frame_bounds::Box box;
    bool far = false;
    if (robustSceneBox(box, far))
        return frameCameraOnBox(box, far ? "the main buildings (far context left out)" : "the scene");
    objects_tab::setStatus("Frame scene: no visible geometry.");
    return true;
}

// Returns the cached box while the key matches and otherwise rebuilds it; far reports that the box
// is clearly smaller than the full bounds. On failure neither output is written.
bool robustSceneBox(frame_bounds::Box& box, bool& far) {
    ObjectsTabState& s = objectsTab();
    if (!s.callbacks.boundsProvider) return false;
    const std::uint32_t n = s.callbacks.instanceCountProvider ? s.callbacks.instanceCountProvider() : 0;
    const std::size_t m = s.model ? s.model->items.size() : 0;
    const std::uint64_t key = sceneBoxKey(n, m, s.hiddenFlags);
    if (!s.sceneBox.valid || s.sceneBox.key != key) {
        s.sceneBox = {};
        s.sceneBox.key = key;
        frame_bounds::Box all;
        std::vector<frame_bounds::Box> boxes;
        const bool onePass = m >= 4 && boxesInOnePass(s, n, all, boxes);
        // If the single pass did not run or gave up, the full bounds come from one range over all
        // instances, and the item boxes are then asked for one by one below.
        if (!onePass && !s.callbacks.boundsProvider({{0, n}}, true, all)) all = {};
        frame_bounds::Box chosen = all;
        bool robust = false;
        if (m >= 4) {
            if (!onePass) {
                boxes.clear();
                boxes.reserve(m);
                for (std::size_t i = 0; i < m; ++i) {
                    if (i < s.hiddenFlags.size() && s.hiddenFlags[i]) continue;
                    // One item's own runs: the bounds do not depend on their order.
                    frame_bounds::Box b;
                    if (s.callbacks.boundsProvider(s.model->items[i].ranges, true, b)) boxes.push_back(b);
                }
            }
            std::vector<Aabb> aabbs;
            aabbs.reserve(boxes.size());
            for (const frame_bounds::Box& b : boxes) aabbs.push_back(toAabb(b));
            const frame_bounds::Box R = toBox(robustSceneBounds(aabbs, nullptr));
            if (R.valid()) {
                const float rR = radiusOf(R);
                std::vector<frame_bounds::Box> kept;
                kept.reserve(boxes.size());
                for (const frame_bounds::Box& b : boxes) {
                    // An item stays if its centre lies within R on the first two axes and it is no
                    // larger than R. The second test removes huge surroundings that happen to be
                    // centred on the scene; the third axis is not tested.
                    const float cx = (b.v[0] + b.v[3]) * 0.5f, cy = (b.v[1] + b.v[4]) * 0.5f;
                    if (cx >= R.v[0] && cx <= R.v[3] && cy >= R.v[1] && cy <= R.v[4] && radiusOf(b) <= rR)
                        kept.push_back(b);
                }
                const frame_bounds::Box T = trimmedBoundsOfBoxes(kept);
                // A trimmed box that is empty or has a radius of 0.5 or less is too small to stand
                // for the scene, so R is used instead.
                chosen = T.valid() && radiusOf(T) > 0.5f ? T : R;
                // The factor absorbs rounding: with a full radius of 100, a result of 99.95 does
                // not count as reduced, while 80 does.
                robust = radiusOf(chosen) < 0.999f * radiusOf(all);
            }
        }
        s.sceneBox.box = chosen;
        s.sceneBox.robust = robust;
        // This marks the entry as computed, even when the box itself is invalid. An empty scene is
        // thus not measured again until the key changes, and the check below still reports
        // failure.
        s.sceneBox.valid = true;
        if (chosen.valid()) {
            auto triple = [](const frame_bounds::Box& b, int o) {
                return formatOneDecimal(b.v[o]) + "," + formatOneDecimal(b.v[o + 1]) + "," + formatOneDecimal(b.v[o + 2]);
            };
            log_stream::Line("NAV SCENE BOX")
                .field("robust", robust ? "1" : "0")
                .field("radius", formatOneDecimal(radiusOf(chosen)))
                .field("all_radius", formatOneDecimal(radiusOf(all)))
                .field("low", triple(chosen, 0))
                .field("high", triple(chosen, 3))
                .write();
        }
    }
    if (!s.sceneBox.box.valid()) return false;
    box = s.sceneBox.box;
    far = s.sceneBox.robust;
    return true;
}

// The point is the middle of the joint bounding box, not an average of the objects: spans of 0 to
// 2 and 8 to 10 on one axis give 5. It is left untouched when the function returns false.
bool selectedObjectsCenter(Vec3f& point) {
    ObjectsTabState& s = objectsTab();
    if (!s.model || !s.callbacks.boundsProvider) return false;
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    if (selection.empty()) return false;
    frame_bounds::Box box;
    if (!s.callbacks.boundsProvider(s.model->instanceRanges(selection), true, box)) return false;
    point = {(box.v[0] + box.v[3]) * 0.5f, (box.v[1] + box.v[4]) * 0.5f, (box.v[2] + box.v[5]) * 0.5f};
    return true;
}
