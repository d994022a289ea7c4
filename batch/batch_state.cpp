/*
 * Every accessor hands out a reference to its own function-local static, so a write through one
 * caller is seen by the next until resetBatchState restores the defaults. cropFramedSettings works
 * on a copy and leaves the caller's lighting as it was.
 */
#include "batch/batch_state.h"

#include <cmath>

namespace batch {

namespace lw = lighting::word;

CropRegion& cropRegion() {
    static CropRegion region;
    return region;
}

LightingSettings cropFramedSettings(const LightingSettings& settings, const CropRegion& crop) {
    LightingSettings s = settings;
    // An empty or reversed rectangle returns here, before the unsigned subtractions below could
    // wrap or f could become 0.
    if (!crop.enabled || crop.width == 0 || crop.height == 0 || crop.x1 <= crop.x0 || crop.y1 <= crop.y0) return s;
    constexpr double kPi = 3.14159265358979323846;
    const double W = crop.width, H = crop.height;
    const double rw = static_cast<double>(crop.x1 - crop.x0), rh = static_cast<double>(crop.y1 - crop.y0);
    const double f = rw / W;  // the rectangle's share of the width
    const double fov = s[lw::fieldOfView];
    // Image width follows the tangent of the half angle, not the angle: 90 degrees at f = 0.5
    // gives about 53.1, not 45.
    s[lw::fieldOfView] = static_cast<float>(2.0 * std::atan(std::tan(fov * kPi / 360.0) * f) * 180.0 / kPi);
    // Lens shifts are in units of the image width; the vertical centre offset, measured in
    // heights, is converted with the aspect W / H.
    const double shiftX = s[lw::lensShiftX], shiftY = s[lw::lensShiftY];
    // The right half of a 1920 wide image (x0 960, rw 960, f 0.5) turns shift 0 into 0.5 * 0.5 /
    // 0.5 = 0.5.
    s[lw::lensShiftX] = static_cast<float>((shiftX + 0.5 * ((2.0 * crop.x0 + rw) / W - 1.0)) / f);
    s[lw::lensShiftY] = static_cast<float>((shiftY - ((2.0 * crop.y0 + rh) / H - 1.0) / (2.0 * W / H)) / f);
    s[lw::orthoWidth] = static_cast<float>(static_cast<double>(s[lw::orthoWidth]) * f);
    // The narrower view acts like a focal length 1 / f times longer, so the f-number grows alike
    // to keep the aperture diameter.
    s[lw::dofFStop] = static_cast<float>(static_cast<double>(s[lw::dofFStop]) / f);
    return s;
}

PreviousFrameView& previousFrameView() {
    static PreviousFrameView view;
    return view;
}

void forgetPreviousFrameView() { previousFrameView() = PreviousFrameView{}; }

std::vector<LightOverride>& pendingLightMaterialValues() {
    static std::vector<LightOverride> list;
    return list;
}

std::vector<LightOverride>& appliedLightOverrides() {
    static std::vector<LightOverride> list;
    return list;
}

std::vector<ViewerLight>& appliedViewerLights() {
    static std::vector<ViewerLight> list;
    return list;
}

void resetBatchState(bool keepPreviousView) {
    cropRegion() = CropRegion{};
    if (!keepPreviousView) forgetPreviousFrameView();
    pendingLightMaterialValues().clear();
    appliedLightOverrides().clear();
    appliedViewerLights().clear();
}

}  // namespace batch
