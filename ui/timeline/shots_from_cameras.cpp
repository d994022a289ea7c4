/*
 * Builds camera shots from the live view or from saved cameras and puts them on the panel's one
 * shared timeline. New shots get a view and a lens, go in through the editor's insertShot, and the
 * resulting camera order is shown in the status. Later changes of a saved camera are instead
 * written straight into the shots with its name, after which the editor reloads. The host's
 * callbacks and the editor may be absent, so they are tested before use.
 */
#include "ui/timeline/shots_from_cameras.h"

#include "animation/shot_layout.h"
#include "app/process/log_stream.h"
#include "app/records/lighting_settings.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/timeline_apply.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace timeline {
namespace {

void shotsFromCamerasStatus(const std::string& text) {
    if (animationPanelHost().setStatus) animationPanelHost().setStatus(text);
}

const LightingSettings* liveLighting() {
    return animationPanelHost().liveLighting ? animationPanelHost().liveLighting() : nullptr;
}

float liveWord(int word, float fallback) {
    const LightingSettings* l = liveLighting();
    return l ? (*l)[word] : fallback;
}

std::string formatSeconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", t);
    return text;
}

CameraView viewOfCamera(const CameraBookmark& camera) {
    return cameraViewOf(camera.camera, camera.fieldOfView);
}

bool pathFollowsCamera() {
    static const bool on = pathFollowsCameraFromValue(std::getenv("HALCYTE_PATH_FOLLOWS_CAMERA"));
    return on;
}

}  // namespace

bool pathFollowsCameraFromValue(const char* value) { return !value || std::string(value) != "0"; }

// Each half of the lens has its own source: a camera with depth of field but no post override
// brings its focus and f-stop, while the shifts come from the live lighting. A null camera takes
// both from there. Without live lighting, focus and f-stop keep ShotLens's defaults and the shifts
// are 0. A shift of 3.5 is clamped to 2.
ShotLens shotLensFromCamera(const CameraBookmark* camera) {
    ShotLens lens;
    lens.present = true;
    if (camera && camera->hasDepthOfField) {
        lens.dofFocusDistance = camera->depthOfField.dofFocusDistance;
        lens.dofFStop = camera->depthOfField.dofFStop;
    } else {
        lens.dofFocusDistance = liveWord(lighting::word::dofFocusDistance, lens.dofFocusDistance);
        lens.dofFStop = liveWord(lighting::word::dofFStop, lens.dofFStop);
    }
    if (camera && camera->viewOverrides.post) {
        lens.lensShiftX = (*camera->viewOverrides.post)[lighting::word::lensShiftX];
        lens.lensShiftY = (*camera->viewOverrides.post)[lighting::word::lensShiftY];
    } else {
        lens.lensShiftX = liveWord(lighting::word::lensShiftX, 0.0f);
        lens.lensShiftY = liveWord(lighting::word::lensShiftY, 0.0f);
    }
    lens.lensShiftX = std::clamp(lens.lensShiftX, -2.0f, 2.0f);
    lens.lensShiftY = std::clamp(lens.lensShiftY, -2.0f, 2.0f);
    return lens;
}

// The name is copied unchanged because cameraPathFollowCard finds the shot by it later.
CameraShot shotFromSavedCamera(const CameraBookmark& camera) {
    CameraShot shot;
    shot.name = camera.name;
    shot.view = viewOfCamera(camera);
    shot.duration = 0.0;
    shot.lens = shotLensFromCamera(&camera);
    return shot;
}

void showCameraPathStatus() {
    const AnimationTimeline& t = animationPanelState().timeline;
    if (t.shots.empty()) return;
    std::string text = "Cameras track: ";
    for (std::size_t i = 0; i < t.shots.size() && i < 6; ++i) text += (i ? " → " : "") + t.shots[i].name;
    if (t.shots.size() > 6) text += " → …";
    const double fps = t.fps > 0.0 ? t.fps : 30.0;
    // The path's end counts from time 0, so the start is taken off: an end at 6 s with startFrame
    // 30 at 30 fps shows 5.00 s. An fps of 0 or less counts as 30 to keep the division valid.
    text += "  (" + formatSeconds(anim::cameraPathDuration(t) - static_cast<double>(t.startFrame) / fps) + ")";
    shotsFromCamerasStatus(text);
}

void addShotFromCurrentView(std::size_t position) {
    AnimationPanelState& s = animationPanelState();
    const CameraState* camera = animationPanelHost().liveCamera ? animationPanelHost().liveCamera() : nullptr;
    if (!s.editor || !camera) return;
    CameraShot shot;
    shot.name = "View " + std::to_string(s.timeline.shots.size() + 1);
    shot.view = cameraViewOf(*camera, liveWord(lighting::word::fieldOfView, 45.0f));
    shot.lens = shotLensFromCamera(nullptr);
    s.editor->insertShot(position, shot);
    showCameraPathStatus();
}

void addAllCamerasAsShots() {
    AnimationPanelState& s = animationPanelState();
    const std::vector<CameraBookmark>& cameras = cameras::savedCameras();
    // Tested before the editor, so the hint appears even when there is no editor.
    if (cameras.empty()) {
        shotsFromCamerasStatus("Save cameras in the Camera lister first.");
        return;
    }
    if (!s.editor) return;
    // The size is read again for each camera, so each goes behind the one just inserted and the
    // list's order is kept.
    for (const CameraBookmark& c : cameras) s.editor->insertShot(s.timeline.shots.size(), shotFromSavedCamera(c));
    showCameraPathStatus();
}

// An index outside the saved list is refused, while a position past the last shot is allowed and
// appends.
bool addSavedCameraAsShot(std::size_t camera, std::size_t position) {
    AnimationPanelState& s = animationPanelState();
    const std::vector<CameraBookmark>& cameras = cameras::savedCameras();
    if (!s.editor || camera >= cameras.size()) return false;
    s.editor->insertShot(std::min(position, s.timeline.shots.size()), shotFromSavedCamera(cameras[camera]));
    log_stream::writeLine("ANIMATION SHOT ADD camera=" + log_stream::escapeValue(cameras[camera].name) +
                          " shots=" + std::to_string(s.timeline.shots.size()));
    showCameraPathStatus();
    return true;
}

// With dropped false, during the drag, only the drop mark moves; with dropped true the shot is
// inserted. The bar is opened while still dragging, before dropIndexAt is asked for the slot under
// the pointer.
void dropSavedCameraOnTimeline(std::size_t camera, wl::Point screen, bool dropped) {
    AnimationPanelState& s = animationPanelState();
    const std::vector<CameraBookmark>& cameras = cameras::savedCameras();
    if (!s.editor || camera >= cameras.size()) return;
    if (!dropped && !s.editor->expanded) showAnimationBar();
    const ShotSlot slot = s.editor->dropIndexAt(screen);
    if (!dropped) {
        s.editor->setDropIndicator(slot);
        return;
    }
    // Cleared before the slot is tested, so a drop on no valid slot removes the mark too.
    s.editor->setDropIndicator({});
    if (!slot.valid) return;
    s.editor->insertShot(slot.index, shotFromSavedCamera(cameras[camera]));
    log_stream::writeLine("ANIMATION SHOT DROP camera=" + log_stream::escapeValue(cameras[camera].name) +
                          " index=" + std::to_string(slot.index) + " shots=" + std::to_string(s.timeline.shots.size()));
    showCameraPathStatus();
}

// Each shot sharing the camera's name changes, and a renamed shot no longer follows. Only view and
// lens are replaced; duration, hold and ease stay. The shots are written directly, not through the
// editor, so it is told once at the end.
void cameraPathFollowCard(const CameraBookmark& camera) {
    if (!pathFollowsCamera()) return;
    AnimationPanelState& s = animationPanelState();
    std::size_t changed = 0;
    for (CameraShot& shot : s.timeline.shots) {
        if (shot.flight.size() >= 2 || shot.name != camera.name) continue;
        shot.view = viewOfCamera(camera);
        shot.lens = shotLensFromCamera(&camera);
        ++changed;
    }
    if (!changed) return;
    log_stream::writeLine("CAMERA PATH FOLLOW card=" + log_stream::escapeValue(camera.name) +
                          " shots=" + std::to_string(changed));
    if (s.editor) s.editor->timelineReloaded();
}

// The cut first leaves room for the tail, then steps back while the byte there is a UTF-8
// continuation byte (10xxxxxx). With limit 6 and tail "]", the 7 bytes of "abcdéf" would be cut at
// 5, inside the é, so the cut moves to 4 and gives "abcd]".
std::string cutPiece(const std::string& piece, std::size_t limit, const std::string& tail) {
    if (piece.size() <= limit) return piece;
    std::size_t cut = limit > tail.size() ? limit - tail.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
    return piece.substr(0, cut) + tail;
}

std::string cameraPathLine() {
    const AnimationPanelState& s = animationPanelState();
    const AnimationTimeline& t = s.timeline;
    char buffer[160];
    std::string line = "CAMERA PATH cameras=" + std::to_string(t.shots.size());
    std::snprintf(buffer, sizeof buffer, " end=%.4f frames=%lld..%lld fps=%g", anim::cameraPathDuration(t),
                  static_cast<long long>(t.startFrame), static_cast<long long>(t.endFrame), t.fps);
    line += buffer;
    for (std::size_t i = 0; i < t.shots.size(); ++i) {
        const CameraShot& shot = t.shots[i];
        const wl::Rect r = s.editor ? s.editor->moveSegmentRect(i) : wl::Rect{};
        std::snprintf(buffer, sizeof buffer, " d=%.4f hold=%.4f cut=%d ease=%d seg=%ld,%ld,%ld,%ld]", shot.duration,
                      shot.hold, shot.cut ? 1 : 0, static_cast<int>(shot.ease), static_cast<long>(r.left),
                      static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
        // The name is joined outside the fixed buffer, so its length cannot cut the numbers off
        // there. It stands before them, though, so with a very long name cutPiece drops numbers
        // from the end.
        const std::string piece = " [" + std::to_string(i) + " " + log_stream::escapeValue(shot.name) + buffer;
        line += cutPiece(piece, 159, "]");
    }
    return line;
}

void logCameraPath() {
    const AnimationPanelState& s = animationPanelState();
    if (!s.editor || s.timeline.shots.empty()) return;
    log_stream::writeLine(cameraPathLine());
}

}  // namespace timeline
