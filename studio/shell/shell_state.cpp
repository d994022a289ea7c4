#include "studio/shell/shell_state.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/queue_run.h"
#include "ui/render/output_controls.h"

#include "ui/documents/scene_cache.h"
#include "ui/documents/session_files.h"
#include "studio/shell/material_host.h"
#include "ui/materials/saved_overrides.h"
#include "ui/states/scene_states_edits.h"


namespace studio {

std::filesystem::path hostDocumentOf(const StudioProject& project) {
    if (project.scenePath.empty()) return {};
    if (std::string session = documents::readSessionFile(project.scenePath); !session.empty()) return session;
    return documents::hostDocumentFromBindings(project.scenePath.parent_path());
}

std::string documentIdentityOf(const std::filesystem::path& hostDocument, const StudioProject& project) {
    if (!hostDocument.empty()) return hostDocument.string();
    // A prepared scene goes by the export it was prepared from, not by its cache folder's name.
    if (std::filesystem::path source = documents::preparedSceneSource(project.scenePath); !source.empty()) return source.string();
    return project.scenePath.string();
}

void resetSceneFlags(StudioShellState& s) {
    s.switchRequest.reset();
    s.switchRequestTaken = false;
    s.paused = false;
    s.hqPage = false;
    s.queueRenderRunning = s.hqRenderRunning = false;
    s.statusMessage.clear();
    s.statusActivity.clear();
    s.statusActivityProgress = -1;
}

void takeProject(StudioShellState& s, CameraState& camera, const StudioProject& project, unsigned materialCount) {
    s.scenePath = project.scenePath;
    s.hostDocumentPath = hostDocumentOf(project);
    s.lighting = project.lighting;
    s.viewportDenoiser = project.viewportDenoiser;
    s.fsrUpscaler = project.viewportUpscalerFsr;
    s.oidnDenoiser = project.finalDenoiserOidn;
    s.autoExposure = project.autoExposure;
    s.hostExposure = project.hostExposure;
    s.useHostExposure = project.useHostExposure;
    s.interiorScene = project.interiorScene;
    s.sunLocation = project.sunLocation;
    s.startExposureFromRule = project.startExposureApplied && !project.useHostExposure;
    s.startExposureFromHost = project.startExposureApplied && project.hostExposure.present && !project.useHostExposure;
    s.cameras = project.cameras;
    s.cameraGroups = project.cameraGroups;
    render_queue::takeProjectQueue(project.renderQueue);
    render_queue::setPanelOutputSettings({render_output::elementMaskOf(project.hqElements), project.renderOutput});
    s.vsync = project.viewportVsync;
    s.viewportPerformance = project.viewportPerformance;
    s.panelProject = project;
    noteSceneStatesEdited();
    s.materialCount = materialCount;
    camera = project.camera;
    s.camera = &camera;
    s.fieldOfViewMirror = s.lighting[10];
    if (!project.scenePath.empty() && project.cameras.empty()) {
        CameraBookmark home;
        home.name = "[Home] Original Camera";
        home.camera = camera;
        home.fieldOfView = s.lighting[10];
        s.cameras.push_back(home);
    }
    s.documentIdentity = documentIdentityOf(s.hostDocumentPath, project);
    s.homeCamera = camera;
    s.homeFieldOfView = s.lighting[lighting::word::fieldOfView];
    s.cameraNameCounter = 1;
    // The editor's materials: viewer materials, assignments and the overrides matched to
    // this scene.
    installMaterialEditorHost();
    materials::installProjectMaterials(project, materialCount);
}

std::array<SliderSpec, kSliderRows>& lightingSliderTable() {
    static std::array<SliderSpec, kSliderRows> table{{
        {"Exposure", 0, -160, 160, 0.1f, " EV"},
        {"Sky intensity", 1, 0, 300, 0.01f, nullptr},
        {"Sky rotation", 2, 0, 360, 1, " deg"},
        {"Sun intensity", 3, 0, 300, 0.01f, nullptr},
        {"Sun azimuth", 4, 0, 360, 1, " deg"},
        {"Sun elevation", 5, 1, 89, 1, " deg"},
        {"Sun angular radius", 6, 1, 300, 0.01f, " deg", 0, "Sun size"},
        {"Sun temperature", 9, 30, 90, 100, " K"},
        {"Indirect illumination", 7, 0, 200, 0.01f, nullptr},
        {"Saturation", 8, 0, 150, 0.01f, nullptr},
        {"Field of view", 10, 15, 100, 1, " deg"},
        {"Spatial filter", 11, 0, 1, 1, " (0 off / 1 on)"},
        {"Bump strength", 12, 0, 200, 0.01f, nullptr},
        {"Roughness maps", 13, 0, 100, 0.01f, nullptr},
        {"Path depth", 15, 1, 8, 1, " bounces"},
        {"Background intensity", 17, 0, 1000, 0.01f, nullptr},
        {"Highlight burn", 22, 0, 100, 0.01f, nullptr},
        {"Contrast", 21, -100, 100, 0.01f, nullptr},
        {"WB temperature", 25, 20, 120, 100, " K"},
        {"WB tint", 26, -100, 100, 0.01f, nullptr},
    }};
    return table;
}

StudioShellState& shellState() {
    static StudioShellState state;
    return state;
}

}  // namespace studio
