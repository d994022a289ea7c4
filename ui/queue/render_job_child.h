#pragma once
// A final render in a child process: the batch renderer (`halcyte --render`) on a private
// copy of the project, in its own process group, ending with the studio. The UI thread
// polls it on a timer: "PROGRESS" lines give the fraction, its exit ends the render. A stop
// writes the stop file the child watches. UI thread only.

#include "app/records/studio_project.h"

#include <filesystem>
#include <string>
#include <vector>

namespace render_queue {

// The child's command line after the program: the project copy, the output, the samples,
// the size when one is given, the time limit when above 0, then progress lines and the
// stop file.
std::vector<std::string> renderChildArguments(const std::filesystem::path& project, const RenderJobSpec& job,
                                              const std::filesystem::path& stopFile);

// Writes `project` (0600) into a folder of its own inside this process's private temp
// folder and starts the child on it. Throws a runtime error with one sentence when the
// copy cannot be written or the child cannot start; nothing is left behind then.
void startRenderJobChild(const StudioProject& project, const RenderJobSpec& job);

// The program the child runs: this program's own file unless set (a process that is not
// the studio, a test, sets it).
void setRenderChildProgram(const std::filesystem::path& program);

// Starts the running child's poll timer again, so the child outlives a GPU recovery of the
// studio; false when none runs.
bool resumeRenderJobChildPolling();

// Stop and save of the running child: writes its stop file and logs "RENDER STOP AND SAVE
// child". Nothing when no child runs or it was asked already; Unreachable when the stop file
// cannot be written.
enum class StopAndSaveAnswer { Nothing, Asked, Unreachable };
StopAndSaveAnswer requestRenderJobStopAndSave();

// The running child's pid, 0 when none runs.
int renderJobChildPid();

}  // namespace render_queue
