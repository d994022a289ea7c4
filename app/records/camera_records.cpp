/*
 * Moves cameras between their stored forms and brings a stored camera into the allowed ranges. A
 * CameraState holds two descriptions of one view, orbit values and an explicit eye, forward and
 * up. sanitizeCameraState prefers a usable explicit view, otherwise takes the orbit values, and
 * repairs values out of range by deriving them again from a view through orbitFromView. The lens
 * functions copy words by position, pairing kCameraLensWords with the member list.
 */
#include "app/records/camera_records.h"

#include <algorithm>
#include <cmath>

#include "app/process/switches.h"
#include "app/records/camera_basis.h"
#include "app/records/usable_point.h"
#include "platform/os/utf8_text.h"

namespace lw = lighting::word;

const std::array<int, 18> kCameraLensWords = {
    lw::lensShiftX,       lw::lensShiftY,     lw::clipNear,         lw::clipFar,        lw::cameraProjection,
    lw::orthoWidth,       lw::autoVertical,   lw::exposureMode,     lw::physicalIso,    lw::physicalShutter,
    lw::physicalFNumber,  lw::panoramaMode,   lw::stereoLayout,     lw::stereoEyeDistance, lw::stereoTopMerge,
    lw::stereoBottomMerge, lw::stereoPoleMethod, lw::horizontalTilt};

namespace {

// The lens members in the order of kCameraLensWords.
std::array<float*, 18> lensMembers(CameraLens& l) {
    // Entry i must belong to word i of kCameraLensWords, or lens values are swapped without an
    // error. The pointers lead into the given lens and last as long as it does.
    return {&l.lensShiftX,   &l.lensShiftY,      &l.clipNear,        &l.clipFar,           &l.cameraProjection,
            &l.orthoWidth,   &l.autoVertical,    &l.exposureMode,    &l.physicalIso,       &l.physicalShutter,
            &l.physicalFNumber, &l.panoramaMode, &l.stereoLayout,    &l.stereoEyeDistance, &l.stereoTopMerge,
            &l.stereoBottomMerge, &l.stereoPoleMethod, &l.horizontalTilt};
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

CameraLens cameraLensFromSettings(const LightingSettings& settings) {
    CameraLens lens;
    const auto members = lensMembers(lens);
    for (std::size_t i = 0; i < members.size(); ++i) *members[i] = settings[kCameraLensWords[i]];
    return lens;
}

void applyCameraLens(const CameraLens& lens, LightingSettings& settings) {
    // The member list hands out writable pointers, so a const lens is read through a copy.
    CameraLens copy = lens;
    const auto members = lensMembers(copy);
    for (std::size_t i = 0; i < members.size(); ++i) settings[kCameraLensWords[i]] = *members[i];
}

bool CameraState::samePose(const CameraState& other) const {
    return azimuth == other.azimuth && elevation == other.elevation && distance == other.distance &&
           focus.x == other.focus.x && focus.y == other.focus.y && focus.z == other.focus.z && roll == other.roll;
}

bool orbitValuesInRange(const CameraState& c) {
    // The elevation limit of 1.45 stays short of a right angle (about 1.571), so an orbit in range
    // does not look straight up or down.
    return finite(c.azimuth) && finite(c.elevation) && finite(c.distance) && finite(c.roll) && c.distance > 0.0f &&
           isUsablePoint(c.focus) && std::fabs(c.roll) <= kCameraPi && std::fabs(c.azimuth) <= 100000.0f &&
           std::fabs(c.elevation) <= 1.45f && c.distance >= 1.0f && c.distance <= 200.0f;
}

bool isUsableCameraView(const CameraState& c) {
    if (!isUsablePoint(c.eye) || !isUsablePoint(c.forward) || !isUsablePoint(c.up)) return false;
    const float forwardLength = vec3::length(c.forward);
    const float upLength = vec3::length(c.up);
    // Written as a negated >= so that a NaN length is refused too.
    if (!(forwardLength >= 1e-6f) || !(upLength >= 1e-6f)) return false;
    // The cross product has length |forward| |up| sin(angle), so scaling by both lengths makes
    // this a test of the angle alone: its sine must reach 1e-4, whatever the vector lengths.
    return vec3::length(vec3::cross(c.forward, c.up)) >= 1e-4f * forwardLength * upLength;
}

void orbitFromView(CameraState& c) {
    // Unit view direction and the right vector it makes with the stored up.
    const Vec3f f = c.forward / vec3::length(c.forward);
    const Vec3f right = vec3::normalize(vec3::cross(f, c.up));

    // Azimuth from the horizontal part of the view; straight up or down, from the right vector.
    const float w = std::hypot(f.x, f.y);
    // The unrolled right vector is (cos a, sin a, 0), so it still yields an azimuth when the view
    // has no horizontal part.
    c.azimuth = w > 1e-5f ? std::atan2(-f.x, f.y) : std::atan2(right.y, right.x);
    c.elevation = std::clamp(std::atan2(-f.z, w), -1.45f, 1.45f);

    // Roll: the angle of the right vector against the unrolled basis of the new angles.
    const float a = c.azimuth;
    const float e = c.elevation;
    const Vec3f r0{std::cos(a), std::sin(a), 0.0f};
    const Vec3f f0 = -Vec3f{std::sin(a) * std::cos(e), -std::cos(a) * std::cos(e), std::sin(e)};
    const Vec3f u0 = vec3::cross(r0, f0);
    float roll = std::atan2(vec3::dot(right, u0), vec3::dot(right, r0));
    // std::clamp passes a NaN through, so it has to be replaced before the limit.
    if (!finite(roll)) roll = 0.0f;
    c.roll = std::clamp(roll, -kCameraPi, kCameraPi);

    c.distance = std::clamp(c.distance, 1.0f, 200.0f);
    // The eye stays and the focus moves. With the eye at the origin, forward (0, 2, 0) and
    // distance 300, the distance becomes 200 and the focus (0, 200, 0).
    c.focus = c.eye + f * c.distance;
}

std::optional<CameraState> sanitizeCameraState(CameraState s) {
    if (s.explicitView) {
        if (isUsableCameraView(s)) {
            if (orbitValuesInRange(s)) return s;
            // The view does not supply a distance, and orbitFromView cannot limit a NaN, so an
            // unusable one is replaced first.
            if (!finite(s.distance) || !(s.distance > 0.0f)) s.distance = 10.0f;
            orbitFromView(s);
            if (orbitValuesInRange(s)) return s;
            return std::nullopt;
        }
        // The orbit values may still be good when the view is not, so they get their turn below.
        s.explicitView = false;
    }

    if (!finite(s.azimuth) || !finite(s.elevation) || !finite(s.distance) || !finite(s.roll) || !(s.distance > 0.0f) ||
        !isUsablePoint(s.focus))
        return std::nullopt;
    if (orbitValuesInRange(s)) return s;

    // Repair through a view: keep the eye where the orbit puts it and derive the
    // orbit values again from that view.
    if (std::fabs(s.azimuth) > 100000.0f) s.azimuth = std::fmod(s.azimuth, 2.0f * 3.14159265358979f);
    const CameraBasis basis = cameraBasisFromAngles(s.azimuth, s.elevation, s.roll);
    s.eye = s.focus + basis.back * s.distance;
    s.forward = basis.forward;
    s.up = basis.up;
    // The repaired camera stays explicit, so a distance of 500 keeps its eye position although the
    // orbit distance is cut to 200 and the focus moves nearer.
    s.explicitView = true;
    if (!isUsableCameraView(s)) return std::nullopt;
    orbitFromView(s);
    if (orbitValuesInRange(s)) return s;
    return std::nullopt;
}

CameraDepthOfField depthOfFieldWords(const LightingSettings& settings) {
    return {settings[lw::dofEnabled], settings[lw::dofFStop], settings[lw::dofFocusDistance], settings[lw::dofBlades],
            settings[lw::dofRotation]};
}

bool hostCameraSyncFromValue(const std::optional<std::string>& value) {
    if (!value) return true;
    const std::size_t units = utf8_text::utf16Length(*value, utf8_text::Repair::eachByte);
    // "0" and "000" switch it off, while "0000" and an empty value leave it on. The lower bound
    // also keeps front() away from an empty string.
    return !(units >= 1 && units <= 3 && value->front() == '0');
}

bool isHostCameraSyncEnabled() {
    static const bool enabled = hostCameraSyncFromValue(switches::text("HALCYTE_HOST_CAMERA_SYNC"));
    return enabled;
}
