/*
 * Chooses the output size: the active saved camera's if both its sides are set, otherwise the
 * shell's, and fromCamera says which.
 */
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/cameras/saved_cameras.h"

namespace studio {

OutputResolution currentOutputResolution() {
    const StudioShellState& s = shellState();
    if (const cameras::CameraLister* lister = cameras::cameraLister()) {
        const std::optional<std::size_t> active = lister->activeIndex();
        const CameraBookmark* selected = active ? cameras::savedCamera(*active) : nullptr;
        if (selected && selected->outputWidth && selected->outputHeight) {
            return {selected->outputWidth, selected->outputHeight, true};
        }
    }
    // Each side falls back separately: a stored 1280 by 0 gives 1280 by 1080.
    return {s.outputWidth ? s.outputWidth : 1920u, s.outputHeight ? s.outputHeight : 1080u, false};
}

}  // namespace studio
