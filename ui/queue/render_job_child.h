#pragma once
// A final render in a child process: the batch renderer (`halcyte --render`) on a private
// copy of the project, either as a direct child in a process group of its own or as one
// line sent to the queue server (`halcyte --serve-queue`) while a queue runs. The one
// running job sits in activeRenderChild(); a 100 ms tick (pollRenderJob) reads its output,
// watches for a stall and ends it. UI thread only.

#include "app/records/render_job.h"
#include "app/records/studio_project.h"
#include "ui/queue/render_job_state.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace render_queue {

// Starts a job on `project` (the studio's captured state): its project copy (0600, in this
// process's private temp folder), log, stop file and live snapshot, then the queue server
// route for a queue job while a queue runs (HALCYTE_QUEUE_SERVER=0 turns it off) or a direct
// child. Throws a runtime error with one sentence when nothing could start; nothing is left
// behind then.
void startRenderJob(const StudioProject& project, const RenderQueueEntry& entry, std::uint64_t queueIndex);
// The control channel's single background render.
void startRenderJobChild(const StudioProject& project, const RenderJobSpec& job);

// One watch step of the running job (the pump timer calls it every 100 ms).
void pollRenderJob();
// Ends the running child at once (SIGTERM to its group, SIGKILL after 2 s) and finishes it
// as canceled.
void stopBackgroundRender();
// Stop and save of the running child: writes its stop file and logs "RENDER STOP AND SAVE
// child". Nothing when no child runs, it renders a sequence or was asked already;
// Unreachable when the stop file cannot be written.
enum class StopAndSaveAnswer { Nothing, Asked, Unreachable };
StopAndSaveAnswer requestRenderJobStopAndSave();

bool startQueueServer(const std::filesystem::path& program);
// A quit line and 3 s of grace, or (kill) the server's group ended at once.
void stopQueueServer(bool kill);

// The program the child runs: this program's own file unless set (a test sets it).
void setRenderChildProgram(const std::filesystem::path& program);
// Starts the running child's poll timer again, so the child outlives a GPU recovery of the
// studio; false when none runs.
bool resumeRenderJobChildPolling();
// The running child's pid, 0 when none runs.
int renderJobChildPid();

}  // namespace render_queue
