/*
 * Runs a camera resolution command for the shell, puts any text it yields on the status line and
 * returns its answer unchanged.
 */
#include "studio/tools/camera_resolution_command.h"

#include "studio/shell/studio_shell.h"
#include "ui/cameras/camera_resolution.h"

namespace studio {

int handleCameraResolutionCommand(wl::WindowHandle shell, int id, int, std::intptr_t) {
    std::string status;
    const int answer = cameras::cameraResolutionCommand(id, shell, status);
    if (!status.empty()) setStatusMessage(status);
    return answer;
}

}  // namespace studio
