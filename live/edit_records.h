#pragma once
// One checked batch of host edits (a Live Link update, a recorded snapshot, a
// host frame state) and its parts. Plain values: every record copies and moves
// member by member, and the appliers take them as already valid.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "app/records/vector3.h"
#include "renderer/live_material_edit.h"
#include "renderer/live_scene_edits.h"
#include "scene/scene_light.h"

// One parsed batch of host edits. Sections the host did not send stay empty;
// a moved-from delta is empty too, so a queue that hands one on keeps nothing.
struct LiveDelta {
    std::vector<LiveMaterialEdit> materials;      // layer ids unique
    std::vector<LiveAssignment> assignments;      // (instance, from) pairs unique
    std::vector<LiveLightEdit> lights;            // light ids unique
    std::vector<LiveVisibilityEdit> visibility;   // instances unique
    std::string environment;  // JSON object text of the accepted environment fields; empty when none
    std::optional<std::filesystem::path> environmentMap;  // absolute folder
    std::string cameras;      // the host cameras as JSON array text; empty when none
    std::vector<std::filesystem::path> addBundles;  // absolute folders, in input order
    bool addHidden = false;
    std::vector<InstanceRun> retire;  // the instances the additions retire
    std::optional<std::vector<std::uint32_t>> lightLinks;  // light mask per instance id
    std::string clippers;     // the clipper section as JSON text; empty when none

    LiveDelta() = default;
    LiveDelta(const LiveDelta&) = default;
    LiveDelta& operator=(const LiveDelta&) = default;
    LiveDelta(LiveDelta&& other) noexcept;
    LiveDelta& operator=(LiveDelta&& other) noexcept;
    ~LiveDelta() = default;

    // Exchanges every member; a member added above must be added here too.
    friend void swap(LiveDelta& a, LiveDelta& b) noexcept;
    friend bool operator==(const LiveDelta&, const LiveDelta&) = default;
};
