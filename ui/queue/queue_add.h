#pragma once
// Jobs added to the render queue: one per saved camera ("+ All cameras") or one for the
// current view ("+ Current view"). Cameras already queued as stills of the same name are
// updated in place; new jobs get file names of their own beside the panel's output. UI
// thread only; the caller shows the status text and the box.

#include "app/records/render_job.h"

#include <cstddef>
#include <string>
#include <vector>

namespace render_queue {

// One queued job as the matching sees it.
struct QueueJobCandidate {
    std::string name;
    bool still = true;
    bool rendering = false;
};
// For each camera name in order: the first candidate not matched yet that is a still, is not
// rendering and has that name (letter case ignored); all ones when none.
std::vector<std::size_t> matchCamerasToQueueJobs(const std::vector<QueueJobCandidate>& candidates,
                                                 const std::vector<std::string>& cameraNames);

struct CameraJobsRequest {
    RenderJobSpec job;    // built from the panel; its output is the base name
    bool cameras = true;  // false: one job of the current view
    std::vector<CameraBookmark> list;
    std::string scope = "All cameras";
    CameraState currentCamera;
    float currentFieldOfView = 45.0f;
    LightingSettings lighting;  // the live settings, copied for saving
    bool busy = false;          // the queue runs or a child renders
    bool fromCameraSize = false;
};

struct CameraJobsAnswer {
    bool changed = false;
    bool tooMany = false;  // "The queue supports up to 256 jobs." in a box
    std::string status;
    std::vector<std::string> logLines;
};
CameraJobsAnswer queueCameraJobs(std::vector<RenderQueueEntry>& queue, const CameraJobsRequest& request);

}  // namespace render_queue
