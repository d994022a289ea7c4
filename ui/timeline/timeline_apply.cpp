/*
 * Brings the live studio to a moment of the timeline. applyTimelineAt samples the timeline and
 * writes camera, sun, lighting and shutter through pointers from the host, while instance
 * transforms and host light edits wait in the panel state until takePendingAnimationUpdates
 * fetches them. The state also remembers what was applied last, which serves to skip unchanged
 * transforms and to notice a camera moved by something else during playback. The functions share
 * that one state without locking.
 */
#include "ui/timeline/timeline_apply.h"

#include "animation/host_animation_model.h"
#include "animation/key_editing.h"
#include "platform/wl/window.h"
#include "ui/timeline/animation_panel.h"  // circle: the panel runs these on its one state, which they read and write

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace timeline {
namespace {

// The tolerance grows with the larger value but does not fall below 0.0001: distances around 500
// may differ by 0.05. A NaN makes the comparison false, so it counts as a difference.
bool close(float a, float b) {
    const float scale = std::max({std::fabs(a), std::fabs(b), 1.0f});
    return std::fabs(a - b) <= 0.0001f * scale;
}

// Exact comparison; a NaN counts as different.
bool sameWords(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    for (std::size_t i = 0; i < 12; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// The result is a reference that applySunDate writes through: to the host's value if it gives one,
// else to the panel's own copy.
SunLocation& studioSunDate(AnimationPanelState& s) {
    const AnimationPanelHost& host = animationPanelHost();
    SunLocation* sun = host.sunDate ? host.sunDate() : nullptr;
    return sun ? *sun : s.sunDate;
}

float& studioShutterTime(AnimationPanelState& s) {
    const AnimationPanelHost& host = animationPanelHost();
    float* shutter = host.shutterTime ? host.shutterTime() : nullptr;
    return shutter ? *shutter : s.shutterTime;
}

Vec3f vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

void applySunDate(AnimationPanelState& s, const TimelineSample& sample) {
    SunLocation& sun = studioSunDate(s);
    const float hour = std::clamp(anim::channelValue(sample.values, kSunHourChannel), 0.0f, 24.0f);
    // std::clamp lets a NaN through, so the isfinite test below turns it into day 1. The year goes
    // along because day 60 is February 29 in a leap year and March 1 in others.
    const double day = std::clamp(std::nearbyint(static_cast<double>(sample.values[kSunDayChannel])), 1.0, 366.0);
    const anim::MonthDay date =
        anim::monthDayOfYear(static_cast<int>(std::lround(sun.year)), static_cast<int>(std::isfinite(day) ? day : 1.0));
    sun.hour = hour;
    sun.month = static_cast<float>(date.month);
    sun.day = static_cast<float>(date.day);
    if (sun.geolocation && animationPanelHost().refreshSunReadout) animationPanelHost().refreshSunReadout();
}

void handOnTransformsAndLights(AnimationPanelState& s, const TimelineSample& sample) {
    if (sample.instances.empty() && sample.hostLights.empty()) return;
    std::vector<anim::InstanceTransform> changes;
    for (const anim::InstanceTransform& t : sample.instances) {
        auto found = s.appliedTransforms.find(t.instance);
        // Skips an instance whose transform equals the one last handed on, so objects standing
        // still cause no updates during playback.
        if (found != s.appliedTransforms.end() && sameWords(found->second, t.worldFromObject)) continue;
        s.appliedTransforms[t.instance] = t.worldFromObject;
        changes.push_back(t);
    }
    std::vector<LiveLightEdit> lights;
    for (const anim::HostLightValue& l : sample.hostLights) lights.push_back(liveLightEditFromSample(l.id, l.sample));
    if (changes.empty() && lights.empty()) return;
    // Transforms not fetched yet must survive: appliedTransforms already lists them, so a dropped
    // one would not be handed on again until it changed. Newer values win; with 1 and 2 waiting
    // and 2 and 3 changed, the result is the new 2 and 3 plus the old 1.
    if (s.pendingFlag) {
        std::unordered_set<std::uint32_t> fresh;
        for (const anim::InstanceTransform& t : changes) fresh.insert(t.instance);
        for (anim::InstanceTransform& t : s.pendingTransforms)
            if (!fresh.count(t.instance)) changes.push_back(std::move(t));
    }
    s.pendingTransforms = std::move(changes);
    s.pendingLights = std::move(lights);
    s.pendingFlag = true;
}

void mergeLightMixRows(const TimelineSample& sample) {
    const AnimationPanelHost& host = animationPanelHost();
    if (sample.lights.empty() || !host.lightMixRows || !host.restoreLightValues) return;
    std::optional<std::vector<LightOverride>> rows = host.lightMixRows();
    if (!rows) return;
    std::vector<LightOverride> merged = *rows;
    mergeLightValuesIntoRows(sample, merged);
    // The host is called only for a real difference, so steady values do not rewrite its rows on
    // each playback step.
    if (merged != *rows) host.restoreLightValues(merged);
}

void repaintStudio(AnimationPanelState& s, bool playing) {
    const AnimationPanelHost& host = animationPanelHost();
    const std::uint64_t now = wl::clockMs();
    // While playing, repaints come at least 150 ms apart; at 60 steps a second that is about one
    // in nine. hasRepainted lets the first one through, and a step outside playback is not held
    // back.
    if (playing && s.hasRepainted && now - s.lastRepaintTick < 150) return;
    s.lastRepaintTick = now;
    s.hasRepainted = true;
    if (host.refreshFrameOverlayFov) host.refreshFrameOverlayFov();
    if (host.repaintPanels) host.repaintPanels();
    if (host.refreshAllLabels) host.refreshAllLabels();
}

}  // namespace

CameraView cameraViewOf(const CameraState& c, float fieldOfView) {
    CameraView v;
    v.azimuth = c.azimuth;
    v.elevation = c.elevation;
    v.distance = c.distance;
    v.focus = {c.focus.x, c.focus.y, c.focus.z};
    v.roll = c.roll;
    v.fieldOfView = fieldOfView;
    v.isExplicit = c.explicitView;
    v.eye = {c.eye.x, c.eye.y, c.eye.z};
    v.forward = {c.forward.x, c.forward.y, c.forward.z};
    v.up = {c.up.x, c.up.y, c.up.z};
    return v;
}

// Eye, forward, up and isExplicit are not compared, so a change to those alone does not count as a
// move.
bool sameCameraPose(const CameraView& a, const CameraView& b) {
    return close(a.azimuth, b.azimuth) && close(a.elevation, b.elevation) && close(a.distance, b.distance) &&
           close(a.focus[0], b.focus[0]) && close(a.focus[1], b.focus[1]) && close(a.focus[2], b.focus[2]) &&
           close(a.roll, b.roll) && close(a.fieldOfView, b.fieldOfView);
}

void applyChannelValuesToLighting(const TimelineSample& sample, LightingSettings& lighting) {
    // Channels outside setMask keep their live value, so settings that are not animated stay as
    // the user left them.
    for (std::size_t c = 0; c < kChannelWords.size(); ++c)
        if (sample.setMask.test(c)) lighting[kChannelWords[c]] = sample.values[c];
}

anim::ChannelValues channelValuesFromLighting(const LightingSettings& lighting) {
    anim::ChannelValues values = anim::defaultChannelValues();
    for (std::size_t c = 0; c < kChannelWords.size(); ++c) values[c] = lighting[kChannelWords[c]];
    return values;
}

void mergeLightValuesIntoRows(const TimelineSample& sample, std::vector<LightOverride>& rows) {
    for (const anim::TimelineLightValue& light : sample.lights) {
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const LightOverride& r) { return r.id == static_cast<std::int32_t>(light.id); });
        if (row == rows.end()) {
            LightOverride added;
            added.id = static_cast<std::int32_t>(light.id);
            added.source = light.source;
            rows.push_back(added);
            // push_back may have moved the rows, which makes the old iterator invalid.
            row = rows.end() - 1;
        }
        if (light.hasMultiplier) row->multiplier = light.multiplier;
        if (light.hasEnabled) row->enabled = light.enabled;
    }
}

// present is a bit mask: 1 for enabled, 2 for color, 4 for intensityScale, 8 for the full record.
// A value of 5 sets enabled and intensityScale and leaves the edit's other fields as constructed.
LiveLightEdit liveLightEditFromSample(std::uint32_t lightId, const HostLightSample& sample) {
    LiveLightEdit edit;
    edit.id = lightId;
    if (sample.present & 1) edit.enabled = sample.enabled;
    if (sample.present & 2) edit.color = vec(sample.color);
    if (sample.present & 4) edit.intensityScale = sample.intensityScale;
    if (sample.present & 8) {
        const std::array<float, 24>& r = sample.record;
        SceneLight light;
        light.position = {r[0], r[1], r[2]};
        // The type arrives as a float, like the flags below; the max is needed because converting
        // a negative float such as -1 to an unsigned integer is undefined.
        light.type = static_cast<std::uint32_t>(std::max(r[3], 0.0f));
        light.color = {r[4], r[5], r[6]};
        light.radiance = r[7];
        light.axisU = {r[8], r[9], r[10]};
        light.radius = r[11];
        light.axisV = {r[12], r[13], r[14]};
        light.area = r[15];
        light.normal = {r[16], r[17], r[18]};
        light.flags = static_cast<std::uint32_t>(std::max(r[19], 0.0f));
        light.directional = r[20];
        light.diffuse = r[21];
        light.specular = r[22];
        light.padding = r[23];
        edit.record = light;
    }
    return edit;
}

// Only place and year are copied; hour, month and day go the other way, from the sun channels in
// applySunDate. Must run before sampling, so that the sample sees the studio's present location.
void syncTimelineSunLocation() {
    AnimationPanelState& s = animationPanelState();
    const SunLocation& sun = studioSunDate(s);
    SunSettings& to = s.timeline.sun;
    to.latitude = sun.latitude;
    to.longitude = sun.longitude;
    to.timeZone = sun.timeZone;
    to.northOffset = sun.northOffset;
    to.year = static_cast<std::int32_t>(std::lround(sun.year));
}

void applyTimelineAt(double t) {
    AnimationPanelState& s = animationPanelState();
    const AnimationPanelHost& host = animationPanelHost();
    CameraState* camera = host.liveCamera ? host.liveCamera() : nullptr;
    LightingSettings* lighting = host.liveLighting ? host.liveLighting() : nullptr;
    if (s.applyGuard || !camera || !lighting || s.timeline.isEmpty()) return;
    syncTimelineSunLocation();
    const bool playing = s.editor && s.editor->playing;
    if (s.timeline.host.onDemand) s.requestedHostFrame = timeToFrame(s.timeline.host, t);
    s.lastTime = t;
    const TimelineSample sample = anim::sample(s.timeline, t);
    bool applyCamera = sample.hasCamera;
    if (sample.cameraFromHost && s.hostTimeSync && host.keepViewOverHostTime && host.keepViewOverHostTime())
        applyCamera = false;
    if (applyCamera) {
        // The live camera is compared with the pose left here last time, before anything is
        // written. A difference means something else moved it, so playback stops and the function
        // returns without overwriting that move. Without cameraAppliedByTimeline there is no
        // earlier pose to compare with.
        if (playing && s.cameraAppliedByTimeline &&
            !sameCameraPose(cameraViewOf(*camera, (*lighting)[10]), s.appliedPose)) {
            s.cameraAppliedByTimeline = false;
            // The guard makes an applyTimelineAt called from within stopPlayback return at once.
            s.applyGuard = true;
            s.editor->stopPlayback();
            s.applyGuard = false;
            if (host.setStatus)
                host.setStatus("Animation playback stopped: the camera was moved (Live Link host or viewport).");
            return;
        }
        const CameraView& v = sample.camera;
        camera->azimuth = v.azimuth;
        camera->elevation = v.elevation;
        camera->distance = v.distance;
        camera->focus = vec(v.focus);
        camera->roll = v.roll;
        camera->eye = vec(v.eye);
        camera->forward = vec(v.forward);
        camera->up = vec(v.up);
        camera->explicitView = false;
        (*lighting)[10] = v.fieldOfView;
        if (host.stopOrbit) host.stopOrbit();
        // Read back from the camera after stopOrbit and through the same conversion as the check
        // above, so the next step compares like with like.
        s.appliedPose = cameraViewOf(*camera, (*lighting)[10]);
        s.cameraAppliedByTimeline = true;
    }
    if (sample.sunComputed) applySunDate(s, sample);
    applyChannelValuesToLighting(sample, *lighting);
    if (sample.hasShutter) studioShutterTime(s) = sample.shutter;
    (*lighting)[93] = static_cast<float>(t);
    // Comes after the channel values, so a focus distance from the host has the last word on this
    // entry; 0 or less leaves it alone.
    if (sample.cameraFromHost && sample.hostFocusDistance > 0) (*lighting)[49] = sample.hostFocusDistance;
    handOnTransformsAndLights(s, sample);
    mergeLightMixRows(sample);
    repaintStudio(s, playing);
}

// Hands the waiting changes over once; out is emptied first, so a reused object holds no old
// entries. The moved-from vectors are cleared because their state is otherwise unspecified.
void takePendingAnimationUpdates(PendingAnimationUpdates& out) {
    AnimationPanelState& s = animationPanelState();
    out.transforms.clear();
    out.lights.clear();
    out.taken = s.pendingFlag;
    if (!s.pendingFlag) return;
    out.transforms = std::move(s.pendingTransforms);
    out.lights = std::move(s.pendingLights);
    s.pendingTransforms.clear();
    s.pendingLights.clear();
    s.pendingFlag = false;
}

// The time is handed out once: a second call gets nullopt until applyTimelineAt stores a new one.
void takeAnimationTime(std::optional<double>& out) {
    AnimationPanelState& s = animationPanelState();
    out = s.lastTime;
    s.lastTime.reset();
}

// Afterwards the next sample that holds these instances hands them on even if their transforms
// have not changed.
void forgetAppliedTransforms(const std::vector<std::uint32_t>& instances) {
    AnimationPanelState& s = animationPanelState();
    for (std::uint32_t id : instances) s.appliedTransforms.erase(id);
}

}  // namespace timeline
