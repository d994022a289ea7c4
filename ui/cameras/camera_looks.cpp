/*
 * Swaps a camera's own or group look in and out of the one live set of lighting and sun values.
 * While a camera look is on screen, the shared values it displaced are held in the file-wide
 * state, environment and post separately, and leaving writes them back. Edits arrive as a
 * difference from a baseline and either go into the camera's overrides or become the shared look.
 * Two flags, set when a camera or scene state is switched, tell the next edit check that the
 * change did not come from the user, so they must be set before that check runs.
 */
#include "ui/cameras/camera_looks.h"

#include <cstring>

#include "app/process/log_stream.h"
#include "batch/scene_state_resolution.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/saved_cameras.h"

namespace cameras {
namespace {

// A held part means that the live settings currently show a camera's values for that part, and the
// held copy is the only record here of the shared ones. A part that is not held is already shared
// in the live settings.
struct LookState {
    ActiveViewLook shown;  // perCameraLooks, the look camera and the held shared parts
    bool suppressNextCapture = false;
    bool switchSeen = false;
};
LookState g_state;

const SavedCamerasBinding& b() { return savedCamerasBinding(); }

// The live sun, or a stand-in while the studio has none.
SunLocation& liveSun() {
    static SunLocation none;
    return b().sun ? *b().sun : none;
}

// Works on a copy, so the conversion hook never alters the live settings. Without a hook the live
// values are returned as they are.
LightingSettings savedFormOfLive() {
    LightingSettings copy = *b().lighting;
    if (b().savedLighting) b().savedLighting(copy);
    return copy;
}

const std::vector<CameraGroup>& groups() {
    static const std::vector<CameraGroup> none;
    return b().groups ? *b().groups : none;
}

void setStatus(const std::string& text) {
    if (b().setStatus) b().setStatus(text);
}

bool hostDrives() { return b().hostDrivesEnvironment && b().hostDrivesEnvironment(); }

// Compares bytes, not numbers: a NaN equals the same NaN, so it does not read as an edit on every
// check, while 0.0 and -0.0 count as different.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameSun(const SunLocation& a, const SunLocation& b) {
    return a.geolocation == b.geolocation && sameBits(a.latitude, b.latitude) && sameBits(a.longitude, b.longitude) &&
           sameBits(a.timeZone, b.timeZone) && sameBits(a.northOffset, b.northOffset) && sameBits(a.year, b.year) &&
           sameBits(a.month, b.month) && sameBits(a.day, b.day) && sameBits(a.hour, b.hour);
}

// Drops the held shared parts without writing them back, so whatever is on screen becomes the
// shared look. Call restoreSharedLook() instead when the old shared values must return. The
// perCameraLooks switch is kept.
void clearShown() {
    g_state.shown.look = ViewOverrides{};
    g_state.shown.cameraName.clear();
    g_state.shown.cameraIndex = -1;
}

void enableColorCorrection() {
    if (b().colorCorrectionOff && b().colorCorrectionOff() && b().enableColorCorrection) b().enableColorCorrection();
}

// "VIEW ENVIRONMENT <words> camera=<name>" and the live values.
void logLook(const std::string& words, const std::string& camera) {
    // Callers check b().lighting first, since it is dereferenced here without a test. Exposure and
    // white balance are logged in saved form, the other values live.
    const LightingSettings& live = *b().lighting;
    const LightingSettings saved = savedFormOfLive();
    using log_stream::formatDefault;
    namespace w = lighting::word;
    log_stream::Line("VIEW ENVIRONMENT " + words)
        .text("camera", camera)
        .field("sunElevation", formatDefault(live[w::sunElevation]))
        .field("sunAzimuth", formatDefault(live[w::sunAzimuth]))
        .field("sunIntensity", formatDefault(live[w::sunIntensity]))
        .field("envIntensity", formatDefault(live[w::environmentIntensity]))
        .field("envRotation", formatDefault(live[w::environmentRotation]))
        .field("skyMode", formatDefault(live[w::skyMode]))
        .field("hour", formatDefault(liveSun().hour))
        .field("exposure", formatDefault(saved[w::exposure]))
        .field("wb", formatDefault(saved[w::whiteBalanceTemperature]))
        .field("shared", g_state.shown.look.environment ? "1" : "0")
        .field("sharedPost", g_state.shown.look.post ? "1" : "0")
        .write();
}

// Also false when no camera list is bound, so a true result allows (*b().cameras)[index].
bool inRange(std::size_t index) { return b().cameras && index < b().cameras->size(); }

}  // namespace

// Only the environment words are copied; the rest of look.lighting keeps its defaults. Comparisons
// must therefore stay within kEnvironmentWords, as sameViewLookValues() does.
ViewLook makeViewLook(const LightingSettings& settings, const SunLocation& sun) {
    ViewLook look;
    lighting::copyEnvironment(settings, look.lighting);
    look.sun = sun;
    return look;
}

LightingSettings makePostLook(const LightingSettings& settings) {
    LightingSettings post;
    lighting::copyLook(settings, post);
    return post;
}

bool sameViewLookValues(const ViewLook& a, const ViewLook& b) {
    return lighting::equalWords(a.lighting, b.lighting, lighting::kEnvironmentWords) && sameSun(a.sun, b.sun);
}

bool samePostLook(const LightingSettings& a, const LightingSettings& b) {
    return lighting::equalWords(a, b, lighting::kLookWords);
}

// Whether a part is present is compared before its values, so by the time a part of one side is
// dereferenced, the other side is known to have it too.
bool sameLookSnapshot(const ActiveViewLook& a, const ActiveViewLook& b) {
    if (a.perCameraLooks != b.perCameraLooks || a.cameraName != b.cameraName || a.cameraIndex != b.cameraIndex) return false;
    if (a.look.environment.has_value() != b.look.environment.has_value()) return false;
    if (a.look.environment && !sameViewLookValues(*a.look.environment, *b.look.environment)) return false;
    if (a.look.post.has_value() != b.look.post.has_value()) return false;
    return !a.look.post || samePostLook(*a.look.post, *b.look.post);
}

bool perCameraLooksEnabled() { return g_state.shown.perCameraLooks; }

bool lookOnScreen() { return g_state.shown.look.environment || g_state.shown.look.post; }

// Tells whether overrides exist, own or from the group. It looks neither at the per-camera switch
// nor at the host, so true does not mean that enterCameraLook() will show something.
bool hasEffectiveLook(const CameraBookmark& camera, const std::vector<CameraGroup>& groups) {
    if (camera.viewOverrides.environment || camera.viewOverrides.post) return true;
    const CameraGroup* group = findGroup(camera, groups);
    return group && (group->viewOverrides.environment || group->viewOverrides.post);
}

// Finds the camera by name first, so the look follows it when the list is reordered. If the name
// is gone, the stored index counts only when that card is also the active one: a look camera at
// index 2 renamed while active still gives 2, but with card 0 active the result is -1.
int shownLookCameraIndex() {
    if (!lookOnScreen()) return -1;
    const std::vector<CameraBookmark>& list = savedCameras();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == g_state.shown.cameraName) return static_cast<int>(i);
    const int index = g_state.shown.cameraIndex;
    const std::optional<std::size_t> active = activeCard();
    if (index >= 0 && static_cast<std::size_t>(index) < list.size() && active && *active == static_cast<std::size_t>(index))
        return index;
    return -1;
}

// Tells whether the screen already shows what this camera should look like. With looks switched
// off, that holds for every card in range.
bool cardLookShown(std::size_t index) {
    if (!inRange(index)) return false;
    if (!perCameraLooksEnabled()) return true;
    if (lookOnScreen()) {
        const int shown = shownLookCameraIndex();
        return shown >= 0 && static_cast<std::size_t>(shown) == index;
    }
    // Nothing but the shared look is on screen here. A post override would change it, so the card
    // does not match; an environment override alone still matches while the host drives the
    // environment, because entering would not apply it.
    const CameraBookmark& camera = (*b().cameras)[index];
    const CameraGroup* group = findGroup(camera, groups());
    if (camera.viewOverrides.post || (group && group->viewOverrides.post)) return false;
    if (!camera.viewOverrides.environment && !(group && group->viewOverrides.environment)) return true;
    return hostDrives();
}

// A switch is also needed for a camera without overrides when another look is on screen, because
// that one has to be left first.
bool cameraLookSwitchNeeded(std::size_t index) {
    if (!inRange(index) || !perCameraLooksEnabled()) return false;
    return lookOnScreen() || hasEffectiveLook((*b().cameras)[index], groups());
}

// Writes back only the held parts, since the others are already shared in the live settings. The
// held state is cleared even when no lighting is bound.
void restoreSharedLook() {
    if (b().lighting) {
        LightingSettings& live = *b().lighting;
        if (const std::optional<ViewLook>& environment = g_state.shown.look.environment)
            batch::copyAnimatedLightingFields(environment->lighting, environment->sun, live, &liveSun());
        if (g_state.shown.look.post) {
            enableColorCorrection();
            batch::copyPostSettings(*g_state.shown.look.post, live);
        }
    }
    clearShown();
}

// Picks environment and post independently, the camera's own part before its group's, so one look
// can mix both sources. Returns false without touching the live settings when no part remains,
// which leaves an earlier look on screen; a caller that wants it gone must restore the shared look
// first.
bool enterCameraLook(std::size_t index) {
    if (!perCameraLooksEnabled() || !inRange(index) || !b().lighting) return false;
    const CameraBookmark& camera = (*b().cameras)[index];
    const CameraGroup* group = findGroup(camera, groups());
    const ViewLook* environment = nullptr;
    const LightingSettings* post = nullptr;
    bool fromGroup = false;
    if (camera.viewOverrides.environment) {
        environment = &*camera.viewOverrides.environment;
    } else if (group && group->viewOverrides.environment) {
        environment = &*group->viewOverrides.environment;
        fromGroup = true;
    }
    // The host's environment wins, so only the post part can still be applied. Resetting fromGroup
    // is right here because only the environment has been able to set it so far.
    if (environment && hostDrives()) {
        environment = nullptr;
        fromGroup = false;
        log_stream::Line("VIEW ENVIRONMENT HOST")
            .text("camera", camera.name)
            .raw(" (own environment not shown: the host drives the environment)")
            .write();
        const std::string host = b().hostDisplayName ? b().hostDisplayName() : std::string("the host");
        setStatus(camera.name + " has its own environment; it is not shown while the environment comes from " + host +
                  " (Environment: choose Halcyte to see it). Its exposure and color still apply.");
    }
    if (camera.viewOverrides.post) {
        post = &*camera.viewOverrides.post;
    } else if (group && group->viewOverrides.post) {
        post = &*group->viewOverrides.post;
        fromGroup = true;
    }
    if (!environment && !post) return false;
    // The picked parts are copied first: restoring the shared look may not move them, but
    // the camera list is the caller's and stays as it is.
    const std::optional<ViewLook> pickedEnvironment = environment ? std::optional<ViewLook>(*environment) : std::nullopt;
    const std::optional<LightingSettings> pickedPost = post ? std::optional<LightingSettings>(*post) : std::nullopt;
    const std::string name = camera.name;
    // Must come before the shared parts are held below. With a shared value of 10 and another
    // camera's 40 on screen, skipping this would hold 40 as the shared value and lose the 10.
    if (lookOnScreen()) restoreSharedLook();
    LightingSettings& live = *b().lighting;
    if (pickedEnvironment) {
        g_state.shown.look.environment = makeViewLook(live, liveSun());
        batch::copyAnimatedLightingFields(pickedEnvironment->lighting, pickedEnvironment->sun, live, &liveSun());
    }
    if (pickedPost) {
        // Turned on before the shared post part is held, so any post value this call changes is
        // included in the held copy.
        enableColorCorrection();
        g_state.shown.look.post = makePostLook(live);
        batch::copyPostSettings(*pickedPost, live);
        physicalCameraExposureEv(live, b().autoExposure && b().autoExposure());
    }
    g_state.shown.cameraName = name;
    g_state.shown.cameraIndex = static_cast<std::int32_t>(index);
    logLook(fromGroup ? "ENTER source=group" : "ENTER source=own", name);
    return true;
}

bool leaveCameraLook() {
    if (!lookOnScreen()) return false;
    // Copied because restoreSharedLook() clears the stored name, which the log line still needs.
    const std::string name = g_state.shown.cameraName;
    restoreSharedLook();
    if (b().lighting) logLook("LEAVE", name);
    return true;
}

// Replaces a camera's values with the shared ones in settings passed by the caller, for the held
// parts only. The held state is untouched, so the camera look stays on screen.
void putSharedLookInto(LightingSettings& settings, SunLocation* sun) {
    if (const std::optional<ViewLook>& environment = g_state.shown.look.environment)
        batch::copyAnimatedLightingFields(environment->lighting, environment->sun, settings, sun);
    if (g_state.shown.look.post) batch::copyPostSettings(*g_state.shown.look.post, settings);
}

// Decides where a change since the baseline belongs. Returns true only when it was captured into a
// camera; false covers no change, a suppressed change and one that becomes shared.
bool editCameraLook(const LightingSettings& baseline, const SunLocation& baselineSun) {
    const bool switchSeen = g_state.switchSeen, suppressed = g_state.suppressNextCapture;
    // Both flags are used up by this call even when it returns early, so a switch affects one
    // check and cannot swallow a later user edit.
    g_state.switchSeen = g_state.suppressNextCapture = false;
    if (!b().lighting) return false;
    const LightingSettings& live = *b().lighting;
    const LightingSettings saved = savedFormOfLive();
    const bool environmentChanged =
        !lighting::equalWords(baseline, live, lighting::kEnvironmentWords) || !sameSun(baselineSun, liveSun());
    // Post values are compared in saved form, so the baseline must hold them in that form too;
    // otherwise the conversion alone would read as an edit.
    const bool postChanged = !lighting::equalWords(baseline, saved, lighting::kLookWords);
    if ((!environmentChanged && !postChanged) || suppressed) return false;

    if (!switchSeen && perCameraLooksEnabled()) {
        // The environment panel cannot take the environment over from the host here: while
        // the host drives it, only exposure and colour are captured.
        const bool captureEnvironment = environmentChanged && !hostDrives();
        if (!captureEnvironment && !postChanged) return false;
        int target = shownLookCameraIndex();
        if (target < 0 && lookOnScreen()) {
            clearShown();  // stale: the look camera is gone; what is on screen becomes shared
            return false;
        }
        // No look is on screen yet, so the first edit goes to the active card. Without one, the
        // change simply stays in the shared look.
        if (target < 0) {
            const std::optional<std::size_t> active = activeCard();
            if (!active) return false;
            target = static_cast<int>(*active);
        }
        CameraBookmark& camera = (*b().cameras)[static_cast<std::size_t>(target)];
        // Read before the overrides are written below, which would make it false every time.
        const bool first = !camera.viewOverrides.environment && !camera.viewOverrides.post;
        if (captureEnvironment) {
            // The shared part is taken from the baseline because the live values already contain
            // the edit, and only if none is held. With a shared value of 10, an edit to 25 holds
            // 10 and gives the camera 25; a further edit to 30 changes the camera and leaves the
            // held 10 alone.
            if (!g_state.shown.look.environment) g_state.shown.look.environment = makeViewLook(baseline, baselineSun);
            camera.viewOverrides.environment = makeViewLook(live, liveSun());
        }
        if (postChanged) {
            if (!g_state.shown.look.post) g_state.shown.look.post = makePostLook(baseline);
            camera.viewOverrides.post = makePostLook(saved);
        }
        g_state.shown.cameraName = camera.name;
        g_state.shown.cameraIndex = target;
        const char* parts = captureEnvironment && postChanged ? "environment+post" : captureEnvironment ? "environment" : "post";
        logLook(std::string("CAPTURE first=") + (first ? "1" : "0") + " parts=" + parts, camera.name);
        if (first) {
            const char* what = captureEnvironment && postChanged ? "environment + exposure"
                               : captureEnvironment             ? "environment"
                                                                : "exposure / color";
            setStatus(camera.name + " now has its own " + what +
                      "; the other cameras keep theirs. Reset or save it in the Environment tab (Camera \xE2\x96\xBE) or "
                      "on the card's state chip.");
        }
        if (b().armCardThumbnail) b().armCardThumbnail(static_cast<std::size_t>(target), true);
        if (b().camerasChanged) b().camerasChanged();
        return true;
    }
    // Reached after a scene state switch or with looks switched off. The changed values become the
    // shared look, so the held parts are dropped, not restored, while the camera keeps its stored
    // overrides.
    if (!lookOnScreen()) return false;
    log_stream::Line("VIEW ENVIRONMENT HIDDEN")
        .text("camera", g_state.shown.cameraName)
        .field("reason", switchSeen ? "state" : "off")
        .write();
    if (switchSeen) setStatus(g_state.shown.cameraName + " keeps its own look; select the camera again to see it.");
    clearShown();
    return false;
}

// A camera created while a look is on screen takes over as the look camera, with copies of the
// parts that differ from the shared look. The held shared parts stay as they are, so leaving the
// new camera still restores them. With looks switched off it gets no overrides.
void giveNewCameraLook(std::size_t index) {
    if (!inRange(index)) return;
    CameraBookmark& camera = (*b().cameras)[index];
    camera.viewOverrides = ViewOverrides{};
    if (!lookOnScreen() || !b().lighting) return;
    if (perCameraLooksEnabled()) {
        if (g_state.shown.look.environment) camera.viewOverrides.environment = makeViewLook(*b().lighting, liveSun());
        if (g_state.shown.look.post) camera.viewOverrides.post = makePostLook(savedFormOfLive());
    }
    g_state.shown.cameraName = camera.name;
    g_state.shown.cameraIndex = static_cast<std::int32_t>(index);
    const bool own = camera.viewOverrides.environment || camera.viewOverrides.post;
    logLook(own ? "NEW CAMERA own" : "NEW CAMERA shared", camera.name);
}

// Gives back only the environment. A held post part stays on screen, and then the camera's name
// and index must stay too, so that part can still be traced to its camera.
void hideCameraLookForHost(const std::string& reason) {
    if (!g_state.shown.look.environment) return;
    const std::string name = g_state.shown.cameraName;
    if (b().lighting) {
        const ViewLook& held = *g_state.shown.look.environment;
        batch::copyAnimatedLightingFields(held.lighting, held.sun, *b().lighting, &liveSun());
    }
    g_state.shown.look.environment.reset();
    if (!g_state.shown.look.post) {
        g_state.shown.cameraName.clear();
        g_state.shown.cameraIndex = -1;
    }
    log_stream::Line("VIEW ENVIRONMENT HOST")
        .text("camera", name)
        .raw(" hidden (" + log_stream::escapeValue(reason) + "): the host's environment shows on every camera")
        .write();
}

void reenterActiveCameraLook(const std::string&) {
    const std::optional<std::size_t> active = activeCard();
    if (!active || !perCameraLooksEnabled()) return;
    if (!lookOnScreen() && !hasEffectiveLook((*b().cameras)[*active], groups())) return;
    // The writes below change the live settings; the flags keep the next editCameraLook() from
    // capturing them as a user edit.
    markStateSwitch();
    noteCameraSwitch();
    // Done here and not left to enterCameraLook(), which returns early without restoring when the
    // active camera no longer has a look to show.
    restoreSharedLook();
    enterCameraLook(*active);
    if (b().refreshAfterStateChange) b().refreshAfterStateChange(kLookEnvironment | kLookPost);
}

// Nothing is written back here, so the live settings must already hold the shared look when this
// is called.
void initCameraLooks(bool enabled) {
    clearShown();
    g_state.shown.perCameraLooks = enabled;
    noteCameraSwitch();
    if (const std::optional<std::size_t> active = activeCard()) enterCameraLook(*active);
}

void invalidateCameraCard(std::size_t index) {
    if (!inRange(index)) return;
    (*b().cameras)[index].thumbnailPng.clear();
    // Only the active card is armed for a new thumbnail; other cards are left with an empty one.
    if (activeCard() == index && b().armCardThumbnail) b().armCardThumbnail(index, true);
    if (b().camerasChanged) b().camerasChanged();
}

// After a camera switch the next edit check ignores the change completely. After a state switch
// alone, it lets the change become the shared look and releases the camera look on screen.
void noteCameraSwitch() { g_state.suppressNextCapture = g_state.switchSeen = true; }
void markStateSwitch() { g_state.switchSeen = true; }
void clearLookSwitchFlags() { g_state.suppressNextCapture = g_state.switchSeen = false; }

ActiveViewLook takeCameraLookSnapshot() { return g_state.shown; }

// Replaces the held parts, the look camera and the per-camera switch, but neither the live
// settings nor the switch flags. The caller has to bring the live values in line with the
// snapshot, or a later restore will write back parts that do not belong to them.
void installCameraLookSnapshot(const ActiveViewLook& snapshot) { g_state.shown = snapshot; }

}  // namespace cameras
