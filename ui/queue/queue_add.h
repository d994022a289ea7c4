#pragma once
// Jobs added to the render queue: one per saved camera ("+ All cameras") or one for the
// current view ("+ Current view"). Cameras already queued as stills of the same name are
// updated in place; new jobs get file names of their own beside the panel's output. UI
// thread only; the caller shows the status text and the box.

#include "app/records/render_job.h"
#include "app/records/scene_state.h"

#include <cstddef>
#include <functional>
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
    // The scene-state choice of the panel: -2 each camera's own states (else its group's),
    // -1 none, 0 or more the state named `chosenState`; with the groups and states to resolve them.
    int sceneStateChoice = -2;
    std::string chosenState;
    std::vector<CameraGroup> groups;
    std::vector<SceneState> states;
    // Fills a job from a saved camera (pose, field of view, lens, its scene states, its look);
    // absent: the pose and field of view only.
    std::function<void(const CameraBookmark&, RenderJobSpec&)> resolveCamera;
};

// The saved camera as a render takes it for the panel's choice: its own states, each empty
// slot taken from its group (-2); no states (-1); or only the chosen state (0 or more).
CameraBookmark cameraForRender(const CameraBookmark& camera, const CameraJobsRequest& request);

struct CameraJobsAnswer {
    bool changed = false;
    bool tooMany = false;  // "The queue supports up to 256 jobs." in a box
    std::string status;
    std::vector<std::string> logLines;
};
CameraJobsAnswer queueCameraJobs(std::vector<RenderQueueEntry>& queue, const CameraJobsRequest& request);

}  // namespace render_queue
