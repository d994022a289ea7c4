#pragma once
// What a studio session took from the host since its scene was built (the live
// snapshot that render jobs and GPU recovery replay), and a host camera pose.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "app/records/vector3.h"
#include "live/edit_records.h"
#include "renderer/core/instance_transform.h"

// One recorded live addition, with the instance ids it received in the session
// that recorded it and the instances (in that session's ids) it removed.
struct LiveAddition {
    std::vector<std::filesystem::path> bundles;  // 1..16 absolute folders
    bool hidden = false;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::vector<InstanceRun> retire;

    friend bool operator==(const LiveAddition&, const LiveAddition&) = default;
};

struct LiveSnapshot {
    std::vector<LiveAddition> additions;
    std::vector<InstanceTransform> transforms;
    LiveDelta delta;  // only its material, light, visibility and environment map sections
    std::vector<std::vector<LiveAssignment>> assignBatches;  // in recorded order

    friend bool operator==(const LiveSnapshot&, const LiveSnapshot&) = default;
};

// A host camera: orbit values and an optional explicit view. Angles in
// radians, fields of view in degrees.
struct LiveCameraPose {
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float distance = 0.0f;
    float fieldOfView = 0.0f;
    float roll = 0.0f;
    Vec3f focus;
    bool hasView = false;
    Vec3f eye;
    Vec3f forward{0.0f, 1.0f, 0.0f};  // normalised
    Vec3f up{0.0f, 0.0f, 1.0f};       // normalised, perpendicular to forward
    float viewFieldOfView = 0.0f;
    float clipNear = 0.0f;
    float clipFar = 0.0f;
    std::string source;  // at most 256 characters; "viewport" for a view that names none

    friend bool operator==(const LiveCameraPose&, const LiveCameraPose&) = default;
};

// Reads a live snapshot; with `readAdditions` off its "additions" are not even looked at.
// Throws on the first bad value (the transform and delta checks as InstanceTransformError,
// the snapshot's own sentences as runtime errors); nothing of a refused snapshot survives.
LiveSnapshot parseLiveSnapshot(const nlohmann::json& snapshot, bool readAdditions);

// The snapshot as JSON that parseLiveSnapshot reads back to an equal snapshot: every float
// written as its exact value, the delta's material, light, visibility and environment map
// sections only.
nlohmann::json writeLiveSnapshot(const LiveSnapshot& snapshot);

// Reads a host camera object; throws InstanceTransformError with the value's sentence.
LiveCameraPose parseCameraJson(const nlohmann::json& camera);
