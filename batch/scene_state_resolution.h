#pragma once
// Scene states bound to a camera ("scene", then the "lighting", "layout" and "materials"
// parts) composed over a base lighting block and light-value list for a frame rendered
// outside the studio, without touching the studio's own state; and the small operations
// that copy a state's or a record's part onto settings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/scene_state.h"
#include "app/records/view_look.h"

namespace batch {

inline constexpr std::uint8_t kEnvironmentPart = 1, kLightsPart = 2, kPostPart = 4, kObjectsPart = 8,
                              kMaterialsPart = 16;

struct ResolvedSceneState {
    LightingSettings lighting;
    std::vector<LightOverride> lightOverrides;
    std::optional<std::vector<std::string>> hiddenObjects;
    std::optional<std::vector<MaterialOverride>> materialOverrides;
    std::uint8_t appliedParts = 0;
    std::optional<std::vector<ObjectTransformOverride>> objectTransforms;
    std::optional<std::vector<LightTransformOverride>> lightTransforms;
};

// names: the scene, lighting, layout and materials slots (empty: none). A name that matches
// no state (exactly, case-sensitive) is appended to `missing` once per slot naming it.
ResolvedSceneState resolveSceneStates(const std::array<std::string, 4>& names, const std::vector<SceneState>& states,
                                      const LightingSettings& baseLighting,
                                      const std::vector<LightOverride>& baseLightOverrides,
                                      std::vector<std::string>* missing);

// Word 28 clamped to 0..2 and rounded half away from zero.
int environmentModeIndex(const LightingSettings& settings);

// The environment words, and the sun location when a destination is given.
void copyAnimatedLightingFields(const LightingSettings& source, const SunLocation& sourceSun,
                                LightingSettings& destination, SunLocation* destinationSun);
// The post words and the camera's exposure words 59 to 62.
void copyPostSettings(const LightingSettings& source, LightingSettings& destination);

// The index of the first state of that exact name, -1 for an empty name or none.
int findStateByName(const std::vector<SceneState>& states, const std::string& name);

}  // namespace batch
