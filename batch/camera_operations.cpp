/*
 * Works out which scene states and which look a camera ends up with when it may lean on its group.
 * findGroup supplies the group, and the resolving functions take the camera's own value first and
 * the group's only where the camera has none. Slots are reached through two member-pointer tables,
 * so the same loop serves cameras and groups. Nothing is cached: a renamed group or an edited
 * state shows up at the next call.
 */
#include "batch/camera_operations.h"

#include <cmath>
#include <cstring>

#include "batch/scene_state_resolution.h"
#include "platform/os/text_case.h"

namespace cameras {
namespace {

// Indexed by slot. This table, kGroupSlots and the masks in slotPartMask must keep the same order,
// or a group's state would land in the wrong slot of the camera.
constexpr std::string CameraBookmark::* kCameraSlots[4] = {&CameraBookmark::sceneState, &CameraBookmark::lightingState,
                                                            &CameraBookmark::layoutState, &CameraBookmark::materialsState};
constexpr std::string CameraGroup::* kGroupSlots[4] = {&CameraGroup::sceneState, &CameraGroup::lightingState,
                                                        &CameraGroup::layoutState, &CameraGroup::materialsState};

// Keeps every table lookup in this file in bounds, whatever slot number a caller passes.
unsigned clampSlot(unsigned slot) { return slot > 3 ? 3 : slot; }

// Folds the parts a state carries into the bit set that slotPartMask uses, so that the two can be
// compared with a single AND.
std::uint8_t partsOf(const SceneState& state) {
    return static_cast<std::uint8_t>((state.environment ? batch::kEnvironmentPart : 0) |
                                     (state.lightsPart ? batch::kLightsPart : 0) | (state.post ? batch::kPostPart : 0) |
                                     (state.objectsPart ? batch::kObjectsPart : 0) |
                                     (state.materialsPart ? batch::kMaterialsPart : 0));
}

}  // namespace

std::string& sceneStateSlot(CameraBookmark& camera, unsigned slot) { return camera.*kCameraSlots[clampSlot(slot)]; }

const std::string& sceneStateSlot(const CameraBookmark& camera, unsigned slot) {
    return camera.*kCameraSlots[clampSlot(slot)];
}

void setSceneStates(CameraBookmark& camera, const std::array<std::string, 4>& names) {
    // Empty names are written too, so a slot is cleared when its entry is empty.
    for (unsigned slot = 0; slot < 4; ++slot) sceneStateSlot(camera, slot) = names[slot];
}

std::uint8_t slotPartMask(unsigned slot) {
    static constexpr std::uint8_t kMasks[4] = {31, 7, 8, 16};
    return kMasks[clampSlot(slot)];
}

const CameraGroup* findGroup(const CameraBookmark& camera, const std::vector<CameraGroup>& groups) {
    if (camera.group.empty()) return nullptr;
    for (const CameraGroup& group : groups)
        if (text_case::equalsIgnoringCase(group.name, camera.group)) return &group;
    return nullptr;
}

const char* bindingWord(int binding) {
    switch (binding) {
        case kBindingOwn: return "own";
        case kBindingGroup: return "group";
        case kBindingMixed: return "mixed";
        default: return "none";
    }
}

// Starts from the camera's own names and fills gaps from the group. Suppose the camera names only
// a scene state that carries lights, and its group names all four: slot 1 stays empty because the
// lights overlap its mask 7, while slots 2 and 3 take the group's names. The bits are then 4 | 8 =
// 12 and the binding is mixed.
std::array<std::string, 4> resolveCameraSceneStates(const CameraBookmark& camera,
                                                    const std::vector<CameraGroup>& groups,
                                                    const std::vector<SceneState>& states, int* binding,
                                                    unsigned* groupBits) {
    std::array<std::string, 4> names;
    for (unsigned slot = 0; slot < 4; ++slot) names[slot] = sceneStateSlot(camera, slot);
    const CameraGroup* group = findGroup(camera, groups);
    const int own = batch::findStateByName(states, camera.sceneState);
    // A name that matches no state covers nothing, so it does not hold back the group's names,
    // though it still counts as the camera's own.
    const std::uint8_t covered = own >= 0 ? partsOf(states[static_cast<std::size_t>(own)]) : 0;
    bool hasOwn = false;
    unsigned bits = 0;
    for (unsigned slot = 0; slot < 4; ++slot) {
        if (!names[slot].empty()) {
            hasOwn = true;
            continue;
        }
        if (!group) continue;
        const std::string& fallback = group->*kGroupSlots[slot];
        if (!fallback.empty() && (covered & slotPartMask(slot)) == 0) {
            names[slot] = fallback;
            bits |= 1u << slot;
        }
    }
    if (binding) *binding = hasOwn && bits ? kBindingMixed : hasOwn ? kBindingOwn : bits ? kBindingGroup : kBindingNone;
    if (groupBits) *groupBits = bits;
    return names;
}

// Environment and post are chosen independently, so one may come from the camera and the other
// from its group. The answer has a bit for each part written: 5 for both, 0 when neither has a
// look and the settings stay untouched.
unsigned applyEffectiveLook(const CameraBookmark& camera, const std::vector<CameraGroup>& groups,
                            LightingSettings& settings, SunLocation* sun) {
    const CameraGroup* group = findGroup(camera, groups);
    unsigned applied = 0;
    // Points into the camera or the group rather than copying the look, so both must outlive this
    // call, as the reference parameters ensure.
    const ViewLook* environment = camera.viewOverrides.environment ? &*camera.viewOverrides.environment
                                  : group && group->viewOverrides.environment ? &*group->viewOverrides.environment
                                                                               : nullptr;
    if (environment) {
        batch::copyAnimatedLightingFields(environment->lighting, environment->sun, settings, sun);
        applied |= kLookEnvironment;
    }
    const LightingSettings* post = camera.viewOverrides.post ? &*camera.viewOverrides.post
                                   : group && group->viewOverrides.post ? &*group->viewOverrides.post
                                                                         : nullptr;
    if (post) {
        batch::copyPostSettings(*post, settings);
        applied |= kLookPost;
    }
    return applied;
}

// The camera is taken by value, so the caller's record keeps its looks. A part that neither camera
// nor group has stays absent after baking.
CameraBookmark copyEffectiveCameraLook(CameraBookmark camera, const std::vector<CameraGroup>& groups, bool bake) {
    if (!bake) {
        camera.viewOverrides = ViewOverrides{};
        return camera;
    }
    if (const CameraGroup* group = findGroup(camera, groups)) {
        if (!camera.viewOverrides.environment) camera.viewOverrides.environment = group->viewOverrides.environment;
        if (!camera.viewOverrides.post) camera.viewOverrides.post = group->viewOverrides.post;
    }
    return camera;
}

bool physicalCameraExposureEv(LightingSettings& settings, bool suppress) {
    if (!lighting::isOn(settings[lighting::word::exposureMode]) || suppress) return false;
    const float ev = lighting::physicalExposure(settings);
    float& exposure = settings[lighting::word::exposure];
    // Comparing bytes rather than values means that a NaN with the same bits counts as unchanged;
    // with == it would be reported as a change on every call.
    if (std::memcmp(&ev, &exposure, sizeof ev) == 0) return false;
    exposure = ev;
    return true;
}

// Searching backwards from position 0 can match only at the very start, so a name with the prefix
// further in, or after a space, does not count.
bool isHomeCameraName(const std::string& name) { return name.rfind("[Home]", 0) == 0; }

}  // namespace cameras
