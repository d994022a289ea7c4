/*
 * Copies the viewport fields of a StudioProject into the live process-wide settings and reads them
 * back. Applying clamps the denoiser mode and settles the DLSS level first, so a capture made
 * right after it stores the settled level in the project.
 */
#include "ui/render/viewport_settings.h"

#include <algorithm>

#include "denoise/viewport_denoiser_choice.h"
#include "renderer/core/render_switches.h"
#include "renderer/passes/caustic_state.h"
#include "ui/render/denoiser_controls.h"
#include "ui/render/interactive_resolution.h"
#include "ui/render/section_plane.h"

namespace render_settings {

int projectDlssLevel(const StudioProject& project) {
    if (project.viewportDlssQuality >= 0 && project.viewportDlssQuality <= 4) return project.viewportDlssQuality;
    // Reached when the stored level is outside 0..4: performance 0 or less gives level 0, 1 gives
    // 1, and 2 or more gives 3.
    return project.viewportPerformance <= 0 ? 0 : project.viewportPerformance == 1 ? 1 : 3;
}

void applyViewportSettings(const StudioProject& project) {
    const int mode = std::clamp(project.viewportDenoiserMode, 0, 2);
    const int level = projectDlssLevel(project);
    // The stored settings and the denoiser choice get the same checked pair, so they agree after a
    // project is applied.
    viewportDenoiserModeSetting() = mode;
    viewportDlssQualitySetting() = level;
    setViewportDenoiserChoice(mode, level);
    setCameraClippingEnabled(project.cameraClipping);
    applySectionPlane(project.sectionPlane);
    setCausticsSettings(project.caustics);
    interactive_resolution::applyInteractiveResolution(project);
}

void captureViewportSettings(StudioProject& project) {
    project.viewportDenoiserMode = viewportDenoiserModeSetting();
    project.viewportDlssQuality = viewportDlssQualitySetting();
    project.cameraClipping = cameraClippingEnabled();
    project.sectionPlane = captureSectionPlane();
    project.caustics = causticsSettings();
    interactive_resolution::captureInteractiveResolution(project);
}

}  // namespace render_settings
