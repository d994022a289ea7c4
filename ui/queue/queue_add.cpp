/*
 * Builds render jobs from a request and puts them into the queue. The current view is appended as
 * one job; a camera list is first matched by name against the queued stills, then each camera
 * either refreshes its match or is appended. The refusals come before the first change, so a
 * refused request leaves the queue as it was. Output names are chosen against the live queue,
 * which is why each job must be stored before the next name is picked.
 */
#include "ui/queue/queue_add.h"

#include "app/process/log_stream.h"
#include "app/records/lighting_words.h"
#include "ui/cameras/camera_operations.h"
#include "ui/queue/queue_outputs.h"

#include <strings.h>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

bool sameText(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// Starts from a copy of the panel's job and lays the camera over it. A null bookmark means the
// current view, which keeps the panel's size even when fromCameraSize is set.
RenderJobSpec cameraJob(const CameraJobsRequest& r, const CameraState& camera, float fieldOfView,
                        const CameraBookmark* bookmark) {
    RenderJobSpec job = r.job;
    job.camera = camera;
    LightingSettings lighting = r.lighting;
    // The field of view belongs to the camera, so it replaces the live value in this job's copy of
    // the lighting.
    lighting[lighting::word::fieldOfView] = fieldOfView;
    job.lighting = lighting;
    if (bookmark && r.resolveCamera) {
        r.resolveCamera(cameraForRender(*bookmark, r), job);
        // The callback may write any field of the job, so the panel's size is put back afterwards.
        // The camera's own size is applied below, and only on request.
        job.width = r.job.width;
        job.height = r.job.height;
    }
    if (r.fromCameraSize && bookmark) {
        job.width = bookmark->outputWidth;
        job.height = bookmark->outputHeight;
        // A camera size of 1920 by 1080 is stored as 0 by 0; 1280 by 720 stays as it is.
        if (job.width == 1920 && job.height == 1080) job.width = job.height = 0;
    }
    return job;
}

// "RENDER QUEUE CAMERA name=Hall group=Ground binding=group states=Dusk · Night choice=-2".
std::string cameraLine(const CameraBookmark& camera, const CameraJobsRequest& r) {
    int binding = cameras::kBindingNone;
    // The states are resolved from the camera and its group whatever the panel's choice is; the
    // choice is logged beside them.
    const std::array<std::string, 4> names = cameras::resolveCameraSceneStates(camera, r.groups, r.states, &binding);
    std::string states;
    for (const std::string& name : names) {
        // Empty slots add no separator: "Dusk", "", "Night", "" gives two names with one dot
        // between them.
        if (name.empty()) continue;
        if (!states.empty()) states += " \u00B7 ";
        states += name;
    }
    return "RENDER QUEUE CAMERA name=" + log_stream::escapeValue(camera.name) + " group=" + log_stream::escapeValue(camera.group) +
           " binding=" + cameras::bindingWord(binding) + " states=" + log_stream::escapeValue(states) +
           " choice=" + std::to_string(r.sceneStateChoice);
}

}  // namespace

CameraBookmark cameraForRender(const CameraBookmark& camera, const CameraJobsRequest& r) {
    CameraBookmark prepared = camera;
    // Starting with four empty names is what makes -1 clear the camera's own states.
    std::array<std::string, 4> names{};
    if (r.sceneStateChoice == -2) {
        names = cameras::resolveCameraSceneStates(camera, r.groups, r.states);
    } else if (r.sceneStateChoice >= 0) {
        // The chosen state fills the first slot, and the other three are cleared, so nothing of
        // the camera's own states is mixed in.
        names[0] = r.chosenState;
    }
    prepared.sceneState = names[0];
    prepared.lightingState = names[1];
    prepared.layoutState = names[2];
    prepared.materialsState = names[3];
    return prepared;
}

// The result has one entry per camera name, in the same order. With one queued still "Hall" at
// index 0 and two cameras named "Hall", the answer is 0 and then all ones, so the second camera
// gets a job of its own.
std::vector<std::size_t> matchCamerasToQueueJobs(const std::vector<QueueJobCandidate>& candidates,
                                                 const std::vector<std::string>& cameraNames) {
    std::vector<std::size_t> matches;
    // A job is given to one camera at most; otherwise cameras of the same name would overwrite
    // each other's settings.
    std::vector<bool> taken(candidates.size(), false);
    for (const std::string& name : cameraNames) {
        std::size_t found = ~std::size_t{0};
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const QueueJobCandidate& c = candidates[i];
            if (taken[i] || !c.still || c.rendering || !sameText(c.name, name)) continue;
            found = i;
            taken[i] = true;
            break;
        }
        matches.push_back(found);
    }
    return matches;
}

CameraJobsAnswer queueCameraJobs(std::vector<RenderQueueEntry>& queue, const CameraJobsRequest& r) {
    CameraJobsAnswer answer;
    const fs::path base = r.job.output;
    if (!r.cameras) {
        if (queue.size() + 1 > kMaxRenderQueueEntries) {
            answer.tooMany = true;
            return answer;
        }
        RenderQueueEntry e;
        e.name = "Current view";
        e.status = "Ready";
        e.job = cameraJob(r, r.currentCamera, r.currentFieldOfView, nullptr);
        // The path is picked while the new entry is still outside the queue, so the job cannot
        // collide with itself.
        e.job.output = cameraJobOutputPath(base, queue, kNoExcludedJob, "");
        queue.push_back(std::move(e));
        answer.changed = true;
        answer.status = "Current view added to the render queue.";
        return answer;
    }
    // This refusal applies to camera lists alone, because they may rewrite jobs already queued;
    // the current view is appended above even while the queue is busy.
    if (r.busy) {
        answer.status = "The render queue is running: add cameras when it has finished or after Cancel.";
        return answer;
    }
    if (r.list.empty()) {
        answer.status = r.scope + ": no cameras to add.";
        return answer;
    }
    std::vector<QueueJobCandidate> candidates;
    // Candidates are in queue order, so a match is also an index into the queue. An entry with a
    // sequence path is an animation and not a still.
    for (const RenderQueueEntry& e : queue) candidates.push_back({e.name, e.sequencePath.empty(), e.status == "Rendering"});
    std::vector<std::string> names;
    for (const CameraBookmark& c : r.list) names.push_back(c.name);
    const std::vector<std::size_t> matches = matchCamerasToQueueJobs(candidates, names);
    // Refreshed jobs take no new room. With a limit of 256, 250 jobs and 10 cameras of which 4
    // match make exactly 256 and are accepted.
    std::size_t unmatched = 0;
    for (std::size_t m : matches) unmatched += m == ~std::size_t{0} ? 1 : 0;
    if (queue.size() + unmatched > kMaxRenderQueueEntries) {
        answer.tooMany = true;
        return answer;
    }
    std::size_t added = 0, refreshed = 0;
    for (std::size_t i = 0; i < r.list.size(); ++i) {
        const CameraBookmark& camera = r.list[i];
        answer.logLines.push_back(cameraLine(camera, r));
        if (matches[i] == ~std::size_t{0}) {
            RenderQueueEntry e;
            e.name = camera.name;
            e.status = "Ready";
            e.job = cameraJob(r, camera.camera, camera.fieldOfView, &camera);
            e.job.output = cameraJobOutputPath(base, queue, kNoExcludedJob, camera.name);
            // Appending at the end leaves the matched indexes valid for the cameras still to come.
            queue.push_back(std::move(e));
            ++added;
            continue;
        }
        RenderQueueEntry& e = queue[matches[i]];
        RenderJobSpec job = cameraJob(r, camera.camera, camera.fieldOfView, &camera);
        const fs::path x = e.job.output;
        // For the base "out.png" and a camera whose file name part is "Hall" this is "out-Hall".
        const std::string wanted = base.stem().string() + "-" + cameraFileNamePart(camera.name);
        // The old path is kept when it still fits the base folder, extension and name, no other
        // job uses it and no file exists there. Comparing just the first characters lets a name
        // such as "out-Hall-2" stay. Otherwise a fresh path is chosen, with this job's own index
        // left out of the comparison.
        const bool keep = sameOutputPath(x.parent_path(), base.parent_path()) &&
                          sameText(x.extension().string(), base.extension().string()) &&
                          ::strncasecmp(x.stem().string().c_str(), wanted.c_str(), wanted.size()) == 0 &&
                          !queueUsesOutput(queue, x, matches[i]) && !fs::exists(x);
        job.output = keep ? x : cameraJobOutputPath(base, queue, matches[i], camera.name);
        // The job is replaced whole, but the entry keeps its place, name and enabled flag.
        e.job = std::move(job);
        e.status = "Ready";
        ++refreshed;
    }
    answer.logLines.push_back("RENDER QUEUE ALL CAMERAS cameras=" + std::to_string(r.list.size()) +
                              " added=" + std::to_string(added) + " refreshed=" + std::to_string(refreshed) +
                              " jobs=" + std::to_string(queue.size()) + " scope=" + r.scope);
    // Lists the complete queue after the changes, including jobs this request did not touch.
    for (const RenderQueueEntry& e : queue) {
        answer.logLines.push_back("RENDER QUEUE JOB name=" + e.name + " file=" + e.job.output.string());
    }
    if (added > 0 && refreshed > 0) {
        answer.status = r.scope + ": " + std::to_string(added) + " added, " + std::to_string(refreshed) +
                        " already queued (updated).";
    } else if (added > 0) {
        answer.status = r.scope + ": " + std::to_string(added) + " added to the render queue.";
    } else {
        // The list was not empty, so with nothing added each camera has refreshed a job.
        answer.status = r.scope + ": already queued; the jobs were updated with the current settings.";
    }
    answer.changed = true;
    return answer;
}

}  // namespace render_queue
