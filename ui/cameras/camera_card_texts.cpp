/*
 * Builds the strings on a camera card and decides card order and new group names, purely from the
 * records passed in; nothing is kept between calls. cameraStateLine starts from the text of
 * describeStateSelection and adds a remark about the look. Both get their names from
 * resolveCameraSceneStates, so the label and the remark rest on the same resolved slots.
 */
#include "ui/cameras/camera_card_texts.h"

#include <string>

#include "app/process/text_helpers.h"
#include "batch/scene_state_names.h"
#include "batch/scene_state_resolution.h"
#include "platform/os/text_case.h"
#include "ui/cameras/camera_operations.h"

namespace cameras {
namespace {

const char* const kDot = " \u00B7 ";

// Win32's ordinal comparison ignoring case: UTF-16 units, each upper-cased.
int compareOrdinalIgnoringCase(const std::string& a, const std::string& b) {
    // A character beyond U+FFFF is compared as its two surrogates, so it sorts before U+E000 to
    // U+FFFF, unlike in code point order.
    const std::u16string wa = text_helpers::utf8ToWide(a), wb = text_helpers::utf8ToWide(b);
    const std::size_t n = std::min(wa.size(), wb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t ca = text_case::toUpper(wa[i]), cb = text_case::toUpper(wb[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With the common part equal, the shorter name comes first: "Cam" before "Camera". Digits have
    // no special weight, so "Camera 10" sorts before "Camera 2".
    return wa.size() == wb.size() ? 0 : wa.size() < wb.size() ? -1 : 1;
}

}  // namespace

bool isHomeCamera(const CameraBookmark& camera) { return camera.name.rfind("[Home]", 0) == 0; }

bool cameraOrderLess(const CameraBookmark& a, const CameraBookmark& b) {
    const bool homeA = isHomeCamera(a), homeB = isHomeCamera(b);
    // Two Home cameras, like two ordinary ones, fall through to the names. Names that differ only
    // in case are equivalent here, so neither is less than the other.
    if (homeA != homeB) return homeA;
    return compareOrdinalIgnoringCase(a.name, b.name) < 0;
}

std::string nextCameraGroupName(const std::vector<CameraGroup>& groups) {
    for (unsigned n = 1;; ++n) {
        const std::string name = "Group " + std::to_string(n);
        bool taken = false;
        // With "Group 1" and "group 3" present the result is "Group 2". The outer loop ends
        // because a finite list can't take every number.
        for (const CameraGroup& group : groups) taken = taken || text_case::equalsIgnoringCase(group.name, name);
        if (!taken) return name;
    }
}

std::string cameraCardSubtitle(const CameraBookmark& camera) {
    std::string text;
    const auto add = [&](const std::string& part) {
        if (!text.empty()) text += kDot;
        text += part;
    };
    if (!camera.source.empty()) add("Imported");
    if (camera.outputWidth != 0 && camera.outputHeight != 0)
        add(std::to_string(camera.outputWidth) + "\u00D7" + std::to_string(camera.outputHeight));
    // The projection is a float used as a switch: 0.5 and above counts as orthographic, and it is
    // ignored while the camera has no lens.
    if (camera.hasLens && camera.lens.cameraProjection >= 0.5f) add("Ortho");
    return text;
}

std::string describeStateSelection(const CameraBookmark& camera, const std::vector<CameraGroup>& groups,
                                   const std::vector<SceneState>& states, bool markMissing) {
    // One bit per slot: a value of 5 (binary 101) marks slots 0 and 2 as taken from the group.
    unsigned fromGroup = 0;
    const std::array<std::string, 4> names = resolveCameraSceneStates(camera, groups, states, nullptr, &fromGroup);
    std::string label;
    for (unsigned slot = 0; slot < 4; ++slot) {
        if (names[slot].empty()) continue;
        if (!label.empty()) label += kDot;
        label += names[slot];
        if (markMissing && batch::findStateByName(states, names[slot]) < 0) label += " ?";
        if (fromGroup & (1u << slot)) label += " (from group)";
    }
    return label;
}

std::string cameraStateLine(const CameraBookmark& camera, const std::vector<CameraGroup>& groups,
                            const std::vector<SceneState>& sceneStates, bool withLook) {
    const std::string label = describeStateSelection(camera, groups, sceneStates, false);
    if (!withLook) return label;
    const CameraGroup* group = findGroup(camera, groups);
    // Each look part is the camera's own, else its group's, else absent.
    enum Source { none, own, fromGroup };
    const Source environment = camera.viewOverrides.environment ? own
                               : group && group->viewOverrides.environment ? fromGroup
                                                                             : none;
    const Source post = camera.viewOverrides.post ? own : group && group->viewOverrides.post ? fromGroup : none;
    if (environment == none && post == none) return label;
    // A single own part makes the whole remark the camera's own: own environment with the group's
    // exposure reads "own environment + exposure". At least one part is present here because of
    // the return above.
    const bool groupLook = environment != own && post != own;
    const char* kind = environment != none && post != none ? "environment + exposure"
                       : environment != none               ? "environment"
                                                           : "exposure / color";
    if (label.empty()) {
        if (!groupLook) return std::string("Own ") + kind;
        std::string text = kind;
        // ASCII arithmetic, enough because each text in `kind` begins with a lower-case letter:
        // "environment" becomes "Environment (from group)".
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text + " (from group)";
    }
    // The look covers a bound state when both carry the same part. With state "Dusk" and the
    // camera's own environment, the line is "Dusk (modified)" if Dusk has an environment part,
    // else "Dusk · own environment".
    bool covered = false;
    const std::array<std::string, 4> names = resolveCameraSceneStates(camera, groups, sceneStates);
    for (const batch::BoundSceneState& bound : batch::listBoundSceneStates(names, sceneStates)) {
        if ((environment != none && (bound.parts & batch::kEnvironmentPart)) ||
            (post != none && (bound.parts & batch::kPostPart)))
            covered = true;
    }
    if (covered) return label + (groupLook ? " (modified by group)" : " (modified)");
    return label + kDot + (groupLook ? "group " : "own ") + kind;
}

}  // namespace cameras
