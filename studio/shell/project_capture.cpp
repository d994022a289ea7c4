/*
 * Builds the project that is saved or handed to the render queue from the studio's live state. It
 * starts from a copy of the panels' project, lays the shell's own values over it, and then
 * collects what the queue, cameras, materials, objects and timeline hold. The order of the steps
 * matters where a later call writes into members that were set earlier.
 */
#include "studio/shell/shell_state.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/queue_run.h"
#include "ui/render/output_controls.h"
#include "ui/queue/render_workspace.h"
#include "ui/queue/queue_panel.h"
#include "studio/shell/studio_shell.h"
#include "ui/cameras/camera_looks.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/viewer_materials.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_visibility.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/render/viewport_settings.h"
#include "ui/states/state_transition.h"
#include "ui/timeline/animation_panel.h"

namespace studio {

StudioProject captureStudioProject() {
    const StudioShellState& s = shellState();
    // What the panels hold comes from the project they were given; the shell's own live
    // copies overwrite their members.
    StudioProject p = s.panelProject;
    // p is a copy, so nothing here changes panelProject, and a member that no step below writes
    // keeps the panels' value.
    p.scenePath = s.scenePath;
    // Without a live camera the one from the panels' project stays.
    if (s.camera) p.camera = *s.camera;
    p.lighting = s.lighting;
    p.cameras = s.cameras;
    p.renderQueue = render_queue::renderRunState().queue;
    for (RenderQueueEntry& e : p.renderQueue) e.status.clear();  // a run's status is not the project's
    // Read once, so that the element mask and the options belong to the same moment.
    const render_queue::PanelOutputSettings output = render_queue::panelOutputSettings();
    p.hqElements = render_output::elementsOfMask(output.elementMask);
    p.renderOutput = output.options;
    p.viewportDenoiser = s.viewportDenoiser;
    p.viewportPerformance = s.viewportPerformance;
    p.viewportVsync = s.vsync;
    p.viewportUpscalerFsr = s.fsrUpscaler;
    p.finalDenoiserOidn = s.oidnDenoiser;
    p.autoExposure = s.autoExposure;
    p.hostExposure = s.hostExposure;
    p.useHostExposure = s.useHostExposure;
    p.interiorScene = s.interiorScene;
    // This and the lighting must be set before the shared look is put in: that call receives both
    // members to write into, and a later assignment would undo its work.
    p.sunLocation = s.sunLocation;
    p.environmentSource = environmentSourceChoiceWord();
    p.environmentFile = environment_tab::currentHdriPath();
    p.outputWidth = s.outputWidth;
    p.outputHeight = s.outputHeight;
    p.cameraGroups = s.cameraGroups;
    // Writes into p directly, so moving an assignment across this call can change which value
    // wins.
    render_queue::captureFinalRenderSettings(p);
    // The project's lighting is the shared look, never the look of the camera on screen.
    cameras::putSharedLookInto(p.lighting, &p.sunLocation);
    p.cameraEnvironments = cameras::perCameraLooksEnabled();
    p.transforms = currentTransformOverrides();
    p.materials = materials::materialEditor().overrides;
    p.stateTransition = captureStateTransitionSetting();
    materials::storeViewerMaterialsIntoProject(p);
    p.hiddenObjects = hiddenObjectKeys();
    p.objectNames = objectRenameList();
    p.deletedObjects = deletedObjectKeyList();
    render_settings::captureViewportSettings(p);
    p.animation = timeline::animationPanelState().timeline;
    return p;
}

}  // namespace studio
