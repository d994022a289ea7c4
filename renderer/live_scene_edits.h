#pragma once
// The light and visibility edits the live renderer applies, as the host's edit batches
// carry them (the live edit parser fills them).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/vector3.h"
#include "scene/scene_light.h"

// The whole light record a light edit may carry: the renderer's own record.
using LiveLightValue = SceneLight;

// One edit of one scene light. It changes something: a record, `enabled`,
// `color` or `intensityScale`; a profile or a name alone is no change.
struct LiveLightEdit {
    std::uint32_t id = 0;  // 0..1048575
    std::optional<LiveLightValue> record;  // replaces the light's whole record
    std::optional<bool> enabled;
    std::optional<Vec3f> color;            // each 0..1000000
    std::optional<float> intensityScale;   // 0..1000000
    std::vector<float> profile;  // IES profile or light-texture words; empty when none
    std::string name;            // at most 256 characters

    friend bool operator==(const LiveLightEdit&, const LiveLightEdit&) = default;
};

struct LiveVisibilityEdit {
    std::uint32_t instance = 0;
    bool visible = false;

    friend bool operator==(const LiveVisibilityEdit&, const LiveVisibilityEdit&) = default;
};

// The instances first .. first + count - 1.
struct InstanceRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;

    friend bool operator==(const InstanceRun&, const InstanceRun&) = default;
};

// Moves the faces of `instance` that use layer `from` onto `layer`.
struct LiveAssignment {
    std::uint32_t instance = 0;
    std::uint32_t from = 0;   // 1..65535
    std::uint32_t layer = 0;  // 1..65535

    friend bool operator==(const LiveAssignment&, const LiveAssignment&) = default;
};
