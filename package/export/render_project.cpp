/*
 * Turns one saved camera into a project of its own and stores such projects as files.
 * projectForCamera layers the camera's data over a copy: scene states first, then view, lens and
 * depth of field, then the camera's look. writeRenderProject strips a further copy before storing
 * it, so the caller's project stays unchanged.
 */
#include "package/export/render_project.h"

#include "app/records/lighting_words.h"
#include "batch/camera_operations.h"
#include "batch/scene_state_resolution.h"
#include "storage/project_file.h"

#include <array>

StudioProject projectForCamera(const StudioProject& project, const CameraBookmark& camera) {
    StudioProject copy = project;
    const std::array<std::string, 4> names =
        cameras::resolveCameraSceneStates(camera, project.cameraGroups, project.sceneStates);
    batch::ResolvedSceneState resolved =
        batch::resolveSceneStates(names, project.sceneStates, copy.lighting, copy.lightOverrides, nullptr);
    // Must come before the camera's values, because it replaces the whole lighting record; done
    // later it would wipe the field of view, lens and depth of field set below.
    copy.lighting = resolved.lighting;
    copy.lightOverrides = std::move(resolved.lightOverrides);
    // An absent override keeps the project's own materials or hidden objects; one that is present
    // but empty replaces them with nothing.
    if (resolved.materialOverrides) copy.materials = std::move(*resolved.materialOverrides);
    if (resolved.hiddenObjects) copy.hiddenObjects = std::move(*resolved.hiddenObjects);

    LightingSettings& settings = copy.lighting;
    copy.camera = camera.camera;
    copy.frameSceneOnOpen = false;
    settings[lighting::word::fieldOfView] = camera.fieldOfView;
    // For a camera without a lens or depth-of-field record, the values from the resolved states
    // stand at this point.
    if (camera.hasLens) applyCameraLens(camera.lens, settings);
    if (camera.hasDepthOfField) {
        namespace w = lighting::word;
        settings[w::dofEnabled] = camera.depthOfField.dofEnabled;
        settings[w::dofFStop] = camera.depthOfField.dofFStop;
        settings[w::dofFocusDistance] = camera.depthOfField.dofFocusDistance;
        settings[w::dofBlades] = camera.depthOfField.dofBlades;
        settings[w::dofRotation] = camera.depthOfField.dofRotation;
    }
    if (project.cameraEnvironments) cameras::applyEffectiveLook(camera, project.cameraGroups, settings);
    cameras::physicalCameraExposureEv(settings, project.autoExposure);
    copy.renderQueue.clear();
    return copy;
}

std::filesystem::path writeRenderProject(const std::filesystem::path& folder, const std::string& name,
                                         const StudioProject& project) {
    StudioProject copy = project;
    for (CameraBookmark& camera : copy.cameras) camera.thumbnailPng.clear();
    copy.animation = AnimationTimeline{};
    copy.outputWidth = copy.outputHeight = 0;
    copy.renderQueue.clear();
    const std::filesystem::path file = folder / (name + ".pstudio");
    storage::writeStudioProjectFile(file, copy);
    return file;
}
