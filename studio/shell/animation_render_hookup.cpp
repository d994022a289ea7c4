/*
 * Supplies the animation render with what it needs from the studio: the document, cameras, looks,
 * lighting and queue. The record holds functions and not values, so a job started later sees the
 * state of that moment. jobInputs gathers the larger set in one go, and savedLighting is the base
 * for both lighting callbacks.
 */
#include "studio/shell/animation_render_hookup.h"

#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/colour_correction.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_option_rules.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_identity.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/render_job_host.h"
#include "ui/states/state_transition.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/timeline/animation_render.h"

namespace studio {
namespace {

// The document open in the studio: the one last opened or saved, else the project file the
// studio started with.
std::filesystem::path openDocumentPath() {
    const std::filesystem::path& current = documents::currentDocument().path;
    // An unsaved or not yet opened document has an empty path, and the project file stands in for
    // it, with parts such as "a/../b" reduced to "b".
    return current.empty() ? shellState().panelProject.projectFilePath.lexically_normal() : current;
}

// Optional sources are tested one by one, and a missing one leaves its field at the default, so a
// job can be described before every panel has installed its part.
timeline::AnimationJobInputs jobInputs() {
    timeline::AnimationJobInputs in;
    in.projectPath = openDocumentPath().string();
    const StudioShellState& s = shellState();
    // Two things can be absent here: the callback itself and the settings it points to. The
    // shutter time is worked out from those settings together with the live lighting, so it is set
    // only along with them.
    if (const CameraOptionsHost& options = cameras::cameraOptionsHost(); options.motionBlur) {
        if (const MotionBlurSettings* blur = options.motionBlur()) {
            in.motionBlur = *blur;
            in.shutterSeconds = cameras::motionBlurShutterSeconds(*blur, s.lighting);
        }
    }
    in.cameras = cameras::savedCameras();
    const cameras::SavedCamerasBinding& binding = cameras::savedCamerasBinding();
    // Groups and scene states are bound as pointers that may be null; their contents are copied
    // into the inputs.
    if (binding.groups) in.groups = *binding.groups;
    if (binding.sceneStates) in.states = *binding.sceneStates;
    in.perCameraLooks = cameras::perCameraLooksEnabled();
    in.transition = currentStateTransition();
    if (const render_queue::RenderJobHost& jobs = render_queue::renderJobHost(); jobs.liveSnapshotText)
        in.liveSnapshot = jobs.liveSnapshotText();
    return in;
}

LightingSettings savedLighting() {
    // Value-initialised first, so whatever the save copy does not write holds a defined value and
    // not leftover memory.
    LightingSettings out{};
    copyLightingSettingsForSave(out, shellState().lighting);
    return out;
}

}  // namespace

void hookUpAnimationRender() {
    timeline::AnimationRenderHost& host = timeline::animationRenderHost();
    host = timeline::AnimationRenderHost{};
    host.inputs = jobInputs;
    // Without a live camera the render gets a default CameraState.
    host.currentCamera = [] { return shellState().camera ? *shellState().camera : CameraState{}; };
    host.savedLighting = savedLighting;
    // Works on its own copy: the shared look is put over the saved lighting, and the live settings
    // stay as they are.
    host.sharedLighting = [] {
        LightingSettings out = savedLighting();
        cameras::putSharedLookInto(out, nullptr);
        return out;
    };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    // Only Yes counts as agreement; any other result of the box gives false.
    host.askYesNo = [](const std::string& text, const std::string& caption) {
        return themedMessageBox(shellState().main, text.c_str(), caption.c_str(), wl::MB_YESNO | wl::MB_ICONQUESTION) ==
               static_cast<int>(wl::IDYES);
    };
    // The entry is taken by value and moved on, so the queue receives it without another copy.
    host.queueJob = [](RenderQueueEntry entry, bool start) { render_queue::queueAnimationJobs(std::move(entry), start); };
    host.documentPath = openDocumentPath;
    // Falls back to the scene's path while the host has given no document path.
    host.hostDocumentPath = [] {
        const StudioShellState& s = shellState();
        return s.hostDocumentPath.empty() ? s.scenePath : s.hostDocumentPath;
    };
    host.projectName = [] { return documents::projectDisplayName(); };
    host.finalDenoise = [] { return shellState().oidnDenoiser; };
}

}  // namespace studio
