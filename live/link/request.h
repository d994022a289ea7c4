#pragma once
// One queued Live Link request: everything the studio applies and answers as
// one, possibly several host requests merged together.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/edit_records.h"
#include "live/snapshot_records.h"
#include "renderer/core/instance_transform.h"

struct LiveLinkRequest {
    std::vector<std::int32_t> ids;  // every merged sequence number, in arrival order; the last is the request's id
    bool enveloped = true;    // false only for legacy tree requests
    bool frameOnly = false;   // transforms and/or a camera, nothing else
    bool lightsOnly = false;  // a delta of light edits only
    bool taken = false;       // the studio has begun to apply it
    std::vector<InstanceTransform> transforms;
    std::optional<LiveCameraPose> camera;
    std::optional<LiveDelta> delta;
    std::optional<std::filesystem::path> switchProject;
    std::int32_t addedFirst = -1;  // first instance the additions created; -1 when none
    std::int32_t addedCount = 0;
    std::vector<std::pair<std::string, std::uint32_t>> addedLayers;  // material name (UTF-8), layer
    std::optional<std::string> animationText;
    bool timeOnly = false;  // an animation request with a time and nothing else
    // A frame state and nothing else: animationText is then {"frameState":<its text>} and this
    // holds the state's id and frame, so that the studio need not read the text again.
    struct FrameStateHead {
        std::uint64_t id = 0;  // 0 when it has none
        double frame = 0.0;
        friend bool operator==(const FrameStateHead&, const FrameStateHead&) = default;
    };
    std::optional<FrameStateHead> frameState;

    friend bool operator==(const LiveLinkRequest&, const LiveLinkRequest&) = default;
};
