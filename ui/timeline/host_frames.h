#pragma once
// Host frames on demand: a host animation whose deforming meshes and animated materials only
// the host holds sends one frame's state when asked. A render collects the state of every
// rendered frame (and of the whole host frames under a motion-blurred shutter) into files
// beside its output before it is queued; playback asks for the frame it shows. One request is
// asked at a time for a render, up to two for playback; the studio loop sends what
// nextHostFrameRequest gives and routes every answer through takeHostFrameReply. UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace timeline {

using HostFramesDone = std::function<void(bool ok, const std::string& message)>;

struct HostFrameCollection {
    std::vector<double> hostFrames;              // in asking order
    std::vector<std::filesystem::path> files;    // the file of the answer at the same position
    std::uint64_t collected = 0;
    HostFramesDone done;
    std::uint64_t startTicks = 0;
};

struct HostFrameRequest {
    double frame = 0.0;
    std::uint64_t id = 0;
    bool full = false;  // true for a render collection, false for playback
};

// The folder that receives a render's host frames: "<output folder>/<base name>_hostframes".
std::filesystem::path hostFramesFolder(const std::filesystem::path& outputFolder, const std::string& baseName);

// Starts the collection for a sequence job (its "frames" with "time" and the motion "keys"
// with "hostTime"): creates the folder and lists the frames and files. On success the job gets
// "hostFrame" per frame and the motion "hostFrames" and goes to `submit`; a failure sets the
// status line, shows the error box and queues nothing.
void startHostFrameCollection(const nlohmann::json& job, const std::filesystem::path& folder,
                              std::function<void(nlohmann::json job)> submit);
bool hostFrameCollectionActive();

// The queueing's host frame step, for a job whose timeline has an on-demand host animation:
// true when a collection was started and the job waits for it; false when the job goes on
// without host frames (the host is not linked, or a collection already runs).
bool collectHostFramesBeforeQueueing(const nlohmann::json& job, const std::filesystem::path& folder,
                                     std::function<void(nlohmann::json job)> submit);

// Once per loop iteration, with the Live Link connection state.
std::optional<HostFrameRequest> nextHostFrameRequest(bool hostConnected);
// Every "frameState" answer, with its request id (0 when it has none) and its text: true when
// the live view applies it, false when the render collection took it.
bool takeHostFrameReply(std::uint64_t id, std::string_view payload);
// Forgets the requests and drops a running collection without completing it.
void resetHostFrameRequests();

// The error box of a failed collection or submission; tests replace it.
std::function<void(const std::string& text)>& hostFramesErrorBox();

}  // namespace timeline
