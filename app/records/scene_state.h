#pragma once
// Scene states: named snapshots of a scene's look that the user switches
// between, and the same states split by category (state sets).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/transform_overrides.h"
#include "app/records/viewer_light.h"

// The five parts of a state, in their fixed order (the category index).
enum class StateCategory : int { Environment = 0, Lights = 1, Post = 2, Objects = 3, Materials = 4 };

inline constexpr int kStateCategoryCount = 5;
inline constexpr std::size_t kMaxSceneStates = 256;
inline constexpr std::size_t kMaxSceneStateNameUnits = 128;

// The key of a category in state sets and master states: "environment", "lights",
// "post", "objects", "materials".
const char* stateCategoryKey(StateCategory category);

struct SceneState {
    std::string name;  // 1..128 UTF-16 units in a project, unique among its siblings (exact comparison)
    LightingSettings lighting;          // the whole block when the state was captured
    std::vector<LightOverride> lights;  // light mix overrides
    bool environment = true;    // the state carries the environment part
    bool lightsPart = true;     // … the lights part
    bool post = true;           // … the post-processing part
    bool objectsPart = false;   // … the objects part
    bool materialsPart = false; // … the materials part
    std::vector<std::string> hiddenObjects;  // sorted in ascending ordinal order when read
    std::vector<MaterialOverride> materials;
    std::vector<MaterialAssignment> assignments;
    // No value: the state does not touch them; a value (possibly empty) replaces them.
    std::optional<std::vector<ObjectTransformOverride>> objectTransforms;
    std::optional<std::vector<LightTransformOverride>> lightTransforms;
    // The lights part's lights added in the studio, each with its on/off; no value: a state
    // that does not touch them.
    std::optional<std::vector<ViewerLight>> viewerLights;

    bool& carries(StateCategory category);
    bool carries(StateCategory category) const;
    void clearParts();

    // Copies what the state carries onto the targets: the 71 environment words,
    // the 142 post words, and for the lights part the overrides (replacing the
    // list) and the light gain word 14. Objects and materials are not touched.
    void applyTo(LightingSettings& lighting, std::vector<LightOverride>& lightOverrides) const;

    // Member by member; the lighting block bit for bit.
    friend bool operator==(const SceneState&, const SceneState&) = default;
};
