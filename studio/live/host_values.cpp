#include "studio/live/host_values.h"

#include <nlohmann/json.hpp>

#include "app/records/clipper_json.h"
#include "app/records/frame_rules.h"
#include "live/host_environment.h"
#include "live/edit_records.h"
#include "renderer/renderer.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "ui/cameras/host_cameras.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/lighting/sun_section.h"
#include "ui/scope_guards.h"
#include "ui/lighting/environment_source_state.h"

CheckedHostValues checkHostValues(const LiveDelta& delta) {
    CheckedHostValues checked;
    if (!delta.environment.empty()) (void)lightingWithHostDelta(delta.environment, session_state::liveLightingSettings());
    if (!delta.cameras.empty()) checked.cameras = cameras::mergeHostCameraList(delta.cameras);
    if (!delta.clippers.empty()) checked.clippers = parseClippers(nlohmann::json::parse(delta.clippers));
    return checked;
}

void applyHostEnvironment(const std::string& delta, StudioShell& shell) {
    // The host's values are noted; while the studio owns the sky only the rest applies.
    const std::string rest = dropHostPostKeys(bufferHostEnvironmentDelta(delta));
    if (rest.empty() || rest == "{}") return;
    beginUnrecordedChange();
    PreChangeSnapshotGuard unrecorded;
    LightingSettings& live = session_state::liveLightingSettings();
    const LightingSettings before = live;
    // The active camera's own look gives way to the host's environment.
    if (hostDrivesEnvironment()) cameras::hideCameraLookForHost("host delta");
    const LightingSettings next = lightingWithHostDelta(rest, live);
    // A sun the host placed by hand no longer follows place and time.
    if (hostDeltaPlacesSun(rest)) environment_tab::setSunFromGeolocation(false);
    live = next;
    shell.showLiveLightingChange(before, live);
}

void applyHostCameraList(std::vector<CameraBookmark> list, StudioShell& shell) {
    // Without a scene's cards (a plain shell) the cameras are read and logged, and kept nowhere.
    std::vector<CameraBookmark> unbound;
    std::vector<CameraBookmark>* cards = cameras::boundSavedCameras();
    cameras::HostCameraTargets targets;
    targets.cards = cards ? cards : &unbound;
    targets.view = &session_state::liveCamera();
    LightingSettings& live = session_state::liveLightingSettings();
    targets.lighting = &live;
    if (const cameras::CameraLister* lister = cameras::cameraLister(); lister && lister->activeIndex() && *lister->activeIndex() < targets.cards->size())
        targets.activeCard = *lister->activeIndex();
    const LightingSettings before = live;
    const cameras::HostCamerasTaken taken = cameras::applyHostCameras(std::move(list), targets);
    if (taken.viewFollowed) {
        session_state::stopDemoOrbit();
        shell.showLiveLightingChange(before, live);
        cameras::refreshCameraOptionsLabels();
        shell.updateRenderFrame();
    }
    // The lister and the render queue's camera texts show the host's cards.
    if (const cameras::SavedCamerasBinding& b = cameras::savedCamerasBinding(); cards && b.camerasChanged) b.camerasChanged();
    shell.setStatusMessage("Live Link: " + std::to_string(taken.hostCameras) + " host camera(s) updated");
}

void applyHostClippers(Renderer& renderer, const std::vector<Clipper>& fromHost) {
    renderer.setClipperList(mergeClipperList(renderer.clipperList(), fromHost), false);
}
