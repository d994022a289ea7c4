/*
 * Records the live camera as timed samples and turns the recording into a new shot on the
 * timeline. setFlightRecording starts and stops it; in between, a window timer calls
 * recordFlightSample, which appends to the shared FlightRecorderState. On stop the raw samples are
 * converted with the current viewer settings, inserted as a shot and played back. The raw samples
 * of the last good flight are kept, so reapplyFlightOptions can convert them again after the
 * options menu has changed a setting.
 */
#include "ui/timeline/flight_recorder.h"

#include "animation/shot_layout.h"
#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "platform/wl/message_queue.h"
#include "storage/viewer_settings.h"
#include "ui/cameras/camera_link.h"
#include "ui/states/undo_brackets.h"
#include "platform/wl/menu.h"
#include "ui/themed_menu.h"
#include "ui/timeline/animation_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace timeline {
namespace {

void flightRecorderStatus(const std::string& text) {
    if (animationPanelHost().setStatus) animationPanelHost().setStatus(text);
}

// Gives an empty handle when the host has no window callback, which is why callers test the result
// before using timers or messages.
wl::WindowHandle shellWindow() {
    return animationPanelHost().mainWindow ? animationPanelHost().mainWindow() : wl::WindowHandle{};
}

CameraState* liveCamera() {
    return animationPanelHost().liveCamera ? animationPanelHost().liveCamera() : nullptr;
}

// Falls back to 45 when the host offers no live settings.
float liveFieldOfView() {
    LightingSettings* l = animationPanelHost().liveLighting ? animationPanelHost().liveLighting() : nullptr;
    return l ? (*l)[10] : 45.0f;
}

void flightTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { recordFlightSample(); }

bool hasShotNamed(const AnimationTimeline& t, const std::string& name) {
    return std::any_of(t.shots.begin(), t.shots.end(), [&](const CameraShot& s) { return s.name == name; });
}

// Out-of-range settings are clamped to the nearest level, so 7 gives 0.5 seconds and -1 gives no
// smoothing.
double smoothingSeconds(int setting) {
    constexpr double kSeconds[] = {0.0, 0.1, 0.25, 0.5};
    return kSeconds[std::clamp(setting, 0, 3)];
}

// Expects panel.editor to be set, which setFlightRecording checks before calling.
void stopRecording() {
    AnimationPanelState& panel = animationPanelState();
    FlightRecorderState& r = flightRecorderState();
    // The last sample must be taken while the recording flag is still on, since recordFlightSample
    // ignores calls once it is off.
    recordFlightSample();
    if (const wl::WindowHandle main = shellWindow()) wl::killTimer(main, kFlightTimerId);
    r.recording = false;
    // Paired with endUnrecordedChange at the end of the function. The catch block returns to the
    // normal path, so a failed conversion still closes the bracket.
    beginUnrecordedChange();
    panel.editor->setRecording(false);
    std::vector<anim::FlightSample> samples = std::move(r.samples);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly for the next
    // recording.
    r.samples.clear();
    try {
        const anim::FlightOptions options = readFlightOptions();
        const anim::FlightPath path = anim::flightRecordingToPath(samples, options);
        std::string name;
        // The counter moves on with each try, so names already on the timeline are skipped: with
        // the counter at 3 and a shot "Flight 3" present, the result is "Flight 4" and the counter
        // stands at 5.
        do {
            name = "Flight " + std::to_string(r.flightCounter++);
        } while (hasShotNamed(panel.timeline, name));
        // Stored only after the conversion has succeeded, so a recording that fails leaves the
        // previous flight available for re-processing.
        r.lastFlightSamples = std::move(samples);
        r.lastFlightName = name;
        showAnimationBar();
        // The shot count before the insertion is both the append position and the new shot's
        // index, used again below to find its start time.
        const std::size_t index = panel.timeline.shots.size();
        panel.editor->insertShot(index, shotFromFlight(path, name));
        anim::fitFrameRangeToShots(panel.timeline);
        panel.editor->timelineReloaded();
        logFlightRecord("stop", path, name);
        char text[320];
        std::snprintf(text, sizeof text,
                      "%s recorded: %.1f s, %zu frames at %g fps (smoothing %g s%s). Playing it; right-click the "
                      "shot to send it to %s.",
                      name.c_str(), path.duration, path.samples.size(), path.fps, options.smoothing,
                      options.evenSpeed ? ", even speed" : "", cameras::currentHostDisplayName().c_str());
        flightRecorderStatus(text);
        // The schedule is computed after the insertion so that it includes the new shot, and
        // playback then begins at that shot instead of at the start of the timeline.
        const std::vector<anim::ShotSpan> spans = anim::shotSchedule(panel.timeline);
        if (index < spans.size()) panel.editor->setTime(spans[index].start, true);
        panel.editor->startPlayback();
    } catch (const std::exception& e) {
        flightRecorderStatus(std::string("Flight not recorded: ") + e.what() + " (move the camera while recording).");
        log_stream::writeLine(std::string("FLIGHT RECORD failed ") + e.what());
    }
    endUnrecordedChange();
}

}  // namespace

FlightRecorderState& flightRecorderState() {
    static FlightRecorderState state;
    return state;
}

// Read afresh for every conversion, so a menu change made during a recording still counts when it
// stops. Without stored values the result is 0.25 s smoothing, no even speed, and trimming on.
// Text that is not a number makes atoi return 0, which means no smoothing.
anim::FlightOptions readFlightOptions() {
    anim::FlightOptions o;
    o.fps = animationPanelState().timeline.fps;
    o.smoothing = smoothingSeconds(std::atoi(storage::readViewerSetting("flightSmoothing", "2").c_str()));
    o.evenSpeed = storage::readViewerSetting("flightEvenSpeed", "0") == "1";
    o.trimIdle = storage::readViewerSetting("flightTrimIdle", "1") != "0";
    o.easeSeconds = 0.5;
    return o;
}

void recordFlightSample() {
    FlightRecorderState& r = flightRecorderState();
    const CameraState* camera = liveCamera();
    if (!r.recording || !camera) return;
    const double t = std::chrono::duration<double>(process_clock::now() - r.start).count();
    const float fov = liveFieldOfView();
    const anim::CameraFrame frame = anim::cameraKeyToView(cameraViewOf(*camera, fov));
    anim::FlightSample s;
    s.time = t;
    s.position = frame.position;
    // The sample keeps a direction, not a target point, so the position is subtracted from the
    // target; the result is not normalized here.
    for (int i = 0; i < 3; ++i) s.forward[i] = frame.target[i] - frame.position[i];
    s.up = frame.up;
    s.fieldOfView = fov;
    r.samples.push_back(s);
    // Reaching the limit posts the record command instead of stopping from inside the sampling
    // call. The limitPosted flag keeps later samples from posting it again while the message
    // waits.
    if (t >= kFlightLimitSeconds && !r.limitPosted) {
        r.limitPosted = true;
        if (const wl::WindowHandle main = shellWindow())
            wl::postMessage(main, wl::WM_COMMAND, kFlightRecordCommand, 0);
    }
}

void setFlightRecording(bool on) {
    AnimationPanelState& panel = animationPanelState();
    FlightRecorderState& r = flightRecorderState();
    // Asking for the state already in force does nothing, so a repeated start cannot discard
    // samples recorded so far.
    if (on == r.recording || !panel.editor) return;
    if (!on) {
        stopRecording();
        return;
    }
    if (!liveCamera()) return;
    panel.editor->stopPlayback();
    r.samples.clear();
    // The start time and the cleared flag must be in place before recording is switched on,
    // because the sample taken right after measures its time from r.start. That direct call
    // records the starting pose without waiting for the first timer tick.
    r.start = process_clock::now();
    r.limitPosted = false;
    r.recording = true;
    recordFlightSample();
    if (const wl::WindowHandle main = shellWindow()) wl::setTimer(main, kFlightTimerId, 8, flightTimer);
    panel.editor->setRecording(true);
    flightRecorderStatus("Recording the camera: fly (WASD / arrows, Q / E, right-drag to look) or walk (C). Ctrl+Shift+R or the "
           "red button stops.");
    char fps[32];
    std::snprintf(fps, sizeof fps, "%g", panel.timeline.fps);
    log_stream::writeLine(std::string("FLIGHT RECORD start fps=") + fps);
}

// Builds a shot from a converted path, narrowing its double values to the float fields of the
// shot's flight list.
CameraShot shotFromFlight(const anim::FlightPath& path, const std::string& name) {
    CameraShot shot;
    shot.name = name;
    shot.fps = path.fps;
    shot.flight.reserve(path.samples.size());
    auto f3 = [](const anim::Vec3& v) {
        return std::array<float, 3>{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    };
    for (const anim::FlightSample& s : path.samples)
        shot.flight.push_back({f3(s.position), f3(s.forward), f3(s.up), static_cast<float>(s.fieldOfView)});
    shot.duration = 3.0;
    const CameraState* camera = liveCamera();
    // The distance is set before flightPoseAt is called on the same shot, since the assignment
    // that follows replaces the whole view. A live distance of 0.3 becomes 1 and 500 becomes 200;
    // without a camera it is 10.
    shot.view.distance = camera ? std::clamp(camera->distance, 1.0f, 200.0f) : 10.0f;
    shot.view = shot.flightPoseAt(0.0);
    return shot;
}

// Writes one line with the same measures for the raw and the smoothed path, so the effect of the
// options can be compared. The name is escaped before it goes into the line, and snprintf cuts off
// whatever exceeds the buffer.
void logFlightRecord(const char* action, const anim::FlightPath& path, const std::string& name) {
    char line[640];
    const anim::FlightPathStats& a = path.rawStats;
    const anim::FlightPathStats& b = path.smoothStats;
    std::snprintf(line, sizeof line,
                  "FLIGHT RECORD %s name=%s raw_samples=%zu frames=%zu fps=%.3f duration=%.3f trimmed=%.3f,%.3f "
                  "raw_step=%.5f raw_accel_rms=%.6f raw_turn_rms=%.5f smooth_step=%.5f smooth_accel_rms=%.6f "
                  "smooth_turn_rms=%.5f raw_max_step_change=%.6f smooth_max_step_change=%.6f",
                  action, log_stream::escapeValue(name).c_str(), static_cast<std::size_t>(path.rawSampleCount),
                  path.samples.size(), path.fps, path.duration, path.trimmedStart, path.trimmedEnd, a.meanStep,
                  a.accelRms, a.turnRms, b.meanStep, b.accelRms, b.turnRms, a.maxStepChange, b.maxStepChange);
    log_stream::writeLine(line);
}

// Starts again from the raw samples, not from the shot's current path, so smoothing does not add
// up over repeated use.
void reapplyFlightOptions() {
    AnimationPanelState& panel = animationPanelState();
    FlightRecorderState& r = flightRecorderState();
    auto& shots = panel.timeline.shots;
    // The shot is found by the name it was given when recorded; after a rename or deletion there
    // is no match and only the hint is shown.
    const auto it = std::find_if(shots.begin(), shots.end(), [&](const CameraShot& s) {
        return s.flight.size() >= 2 && s.name == r.lastFlightName;
    });
    if (r.lastFlightSamples.empty() || it == shots.end()) {
        flightRecorderStatus("Record a flight first (the last flight of this session is re-processed).");
        return;
    }
    try {
        // Conversion runs before the shot is assigned, so if it throws, the shot on the timeline
        // stays as it was.
        const anim::FlightPath path = anim::flightRecordingToPath(r.lastFlightSamples, readFlightOptions());
        *it = shotFromFlight(path, r.lastFlightName);
        anim::fitFrameRangeToShots(panel.timeline);
        if (panel.editor) {
            panel.editor->timelineReloaded();
            if (panel.editor->onEdited) panel.editor->onEdited();
        }
        logFlightRecord("reapply", path, r.lastFlightName);
        flightRecorderStatus(r.lastFlightName + " re-processed with the new recording options.");
    } catch (const std::exception& e) {
        flightRecorderStatus(std::string("Flight: ") + e.what());
    }
}

void showFlightOptionsMenu(wl::Point screen) {
    FlightRecorderState& r = flightRecorderState();
    const anim::FlightOptions o = readFlightOptions();
    // Turns the smoothing seconds back into the menu level: 0.25 gives 2, 0.1 gives 1 and 0 gives
    // 0. The limits have to follow the values in smoothingSeconds, or the wrong item is ticked.
    const int smoothing = o.smoothing >= 0.5 ? 3 : o.smoothing >= 0.25 ? 2 : o.smoothing > 0.0 ? 1 : 0;
    const wl::MenuHandle menu = wl::createPopupMenu();
    const wl::MenuHandle sub = wl::createPopupMenu();
    const char* levels[] = {"Off", "Light (0.1 s)", "Medium (0.25 s)", "Strong (0.5 s)"};
    // The levels use ids 10 to 13 to stay clear of the main menu's 1 to 4; subtracting 10 from the
    // choice gives the value to store.
    for (int i = 0; i < 4; ++i)
        wl::appendMenu(sub, wl::MF_STRING | (i == smoothing ? wl::MF_CHECKED : 0u), static_cast<std::uintptr_t>(10 + i),
                       levels[i]);
    wl::appendMenu(menu, wl::MF_STRING, 1, r.recording ? "Stop recording\tCtrl+Shift+R" : "Record flight\tCtrl+Shift+R");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_POPUP, static_cast<std::uintptr_t>(sub), "Smoothing (removes hand jitter)");
    wl::appendMenu(menu, wl::MF_STRING | (o.evenSpeed ? wl::MF_CHECKED : 0u), 2,
                   "Even speed (constant pace, eased start / stop)");
    wl::appendMenu(menu, wl::MF_STRING | (o.trimIdle ? wl::MF_CHECKED : 0u), 3, "Trim still time at the start / end");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // Greyed out until a flight has been converted successfully in this session.
    wl::appendMenu(menu, wl::MF_STRING | (r.lastFlightSamples.empty() ? wl::MF_GRAYED : 0u), 4,
                   "Apply these options to " + (r.lastFlightName.empty() ? std::string("the last flight") : r.lastFlightName));
    const std::uint32_t choice = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, screen.x, screen.y, 0, shellWindow());
    wl::destroyMenu(menu);
    // Choices 2 and 3 store the opposite of the value shown in the menu. Changing an option only
    // writes the setting; an existing flight keeps its path until choice 4 applies the options. A
    // result matching no id does nothing.
    if (choice == 1) setFlightRecording(!r.recording);
    else if (choice >= 10 && choice <= 13) storage::writeViewerSetting("flightSmoothing", std::to_string(choice - 10));
    else if (choice == 2) storage::writeViewerSetting("flightEvenSpeed", o.evenSpeed ? "0" : "1");
    else if (choice == 3) storage::writeViewerSetting("flightTrimIdle", o.trimIdle ? "0" : "1");
    else if (choice == 4) reapplyFlightOptions();
}

}  // namespace timeline
