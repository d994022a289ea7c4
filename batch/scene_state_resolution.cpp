/*
 * Lays up to four named scene states over a base lighting block and a base light list. The slots
 * are taken in array order and each writes its parts into the same result, so a later slot
 * replaces what the scene slot set for the same part. An unknown name is reported and skipped
 * while the other slots still apply.
 */
#include "batch/scene_state_resolution.h"

#include <algorithm>
#include <cmath>

namespace batch {

namespace {

// The parts each slot may contribute: scene all, lighting environment + lights + post,
// layout objects, materials materials.
constexpr std::array<std::uint8_t, 4> kSlotParts = {31, 7, 8, 16};

std::uint8_t partsOf(const SceneState& s) {
    return static_cast<std::uint8_t>((s.environment ? kEnvironmentPart : 0) | (s.lightsPart ? kLightsPart : 0) |
                                     (s.post ? kPostPart : 0) | (s.objectsPart ? kObjectsPart : 0) |
                                     (s.materialsPart ? kMaterialsPart : 0));
}

}  // namespace

ResolvedSceneState resolveSceneStates(const std::array<std::string, 4>& names, const std::vector<SceneState>& states,
                                      const LightingSettings& baseLighting,
                                      const std::vector<LightOverride>& baseLightOverrides,
                                      std::vector<std::string>* missing) {
    ResolvedSceneState r;
    r.lighting = baseLighting;
    r.lightOverrides = baseLightOverrides;
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
        if (names[slot].empty()) continue;
        const int index = findStateByName(states, names[slot]);
        if (index < 0) {
            if (missing) missing->push_back(names[slot]);
            continue;
        }
        const SceneState& s = states[static_cast<std::size_t>(index)];
        // A scene state with all five parts bound to the layout slot gives 31 & 8 = 8, so only its
        // objects are taken.
        const std::uint8_t m = static_cast<std::uint8_t>(partsOf(s) & kSlotParts[slot]);
        if (m == 0) continue;
        if ((m & kEnvironmentPart) && s.environment) lighting::copyEnvironment(s.lighting, r.lighting);
        if ((m & kPostPart) && s.post) lighting::copyPost(s.lighting, r.lighting);
        if ((m & kLightsPart) && s.lightsPart) {
            // The list is replaced whole: base overrides and those of an earlier slot do not
            // survive. The local light gain sits in the lighting block but belongs to the lights
            // part, so it is copied by itself.
            r.lightOverrides = s.lights;
            r.lighting[lighting::word::localLightGain] = s.lighting[lighting::word::localLightGain];
        }
        if (m & kObjectsPart) {
            r.hiddenObjects = s.hiddenObjects;
            // Transforms are replaced only when the state has some; otherwise those of an earlier
            // slot stay. The light transforms below follow the same rule.
            if (s.objectTransforms) r.objectTransforms = s.objectTransforms;
        }
        if (m & kMaterialsPart) r.materialOverrides = s.materials;
        if ((m & kLightsPart) && s.lightTransforms) r.lightTransforms = s.lightTransforms;
        r.appliedParts |= m;
    }
    return r;
}

int environmentModeIndex(const LightingSettings& settings) {
    const float v = settings[lighting::word::skyMode];
    // Infinity and NaN both give 0, so positive infinity is not clamped to 2; NaN would pass
    // through the clamp and has no defined rounding. Finite examples: 0.5 gives 1, 1.4 gives 1, 7
    // gives 2.
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 2.0f)));
}

void copyAnimatedLightingFields(const LightingSettings& source, const SunLocation& sourceSun,
                                LightingSettings& destination, SunLocation* destinationSun) {
    lighting::copyEnvironment(source, destination);
    if (destinationSun) *destinationSun = sourceSun;
}

void copyPostSettings(const LightingSettings& source, LightingSettings& destination) {
    lighting::copyPost(source, destination);
    // Both ends are included. The loop relies on the four exposure words being consecutive
    // indices; resolveSceneStates applies a post part without it.
    for (int word = lighting::word::exposureMode; word <= lighting::word::physicalFNumber; ++word)
        destination[word] = source[word];
}

int findStateByName(const std::vector<SceneState>& states, const std::string& name) {
    // Without this test an empty slot would match a state that has no name.
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace batch
