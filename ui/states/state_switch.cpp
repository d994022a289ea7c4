/*
 * Brackets a switch of what is shown and then measures the frames after it. The outermost begin
 * takes the time and a snapshot; the matching end starts the probe and hands the snapshot to the
 * transition as the point to blend from. Drawn frames then feed the probe, which sums their work
 * and collects what was rebuilt until enough samples are in or a minute has passed. Begins and
 * ends must pair up, since the depth alone tells an inner switch from the outermost one.
 */
#include "ui/states/state_switch.h"

#include <chrono>

#include "app/process/log_stream.h"
#include "ui/cameras/camera_looks.h"
#include "ui/states/state_transition.h"
#include "ui/states/undo_brackets.h"

namespace {

// Apart from `depth`, the fields belong to the outermost switch; nested calls leave them as they
// are.
struct Bracket {
    int depth = 0;
    double start = 0;
    std::string kind, name;
    TransitionSnapshot before;
};

struct Probe {
    bool active = false;
    std::uint64_t id = 0;
    double start = 0;
    std::uint32_t frames = 0;
    bool spp16 = false;
    double work = 0;
    std::string changes;
};

Bracket g_bracket;
Probe g_probe;
std::uint64_t g_switches = 0;
int g_verbose = -1;  // -1: as the environment says

// Read again at each call while no override is set, so setStateProbeVerbose takes effect in the
// middle of a probe.
bool verbose() { return g_verbose < 0 ? stateProbeEnabled() : g_verbose == 1; }

// Words stay in order of first appearance: lights in one frame, then lights and post in the next,
// give "lights,post".
void addChange(const char* word) {
    if (g_probe.changes.find(word) != std::string::npos) return;
    if (!g_probe.changes.empty()) g_probe.changes += ",";
    g_probe.changes += word;
}

std::string num(double v) { return log_stream::formatDefault(v); }
const char* bit(bool v) { return v ? "1" : "0"; }

}  // namespace

void beginStateSwitch(const std::string& kind, const std::string& name) {
    // What the switch changes is no edit of the camera on screen: the capture at the end of
    // the undo step leaves the cameras' own looks alone.
    cameras::markStateSwitch();
    if (g_bracket.depth++ != 0) return;
    g_bracket.start = stateSwitchClockSeconds();
    g_bracket.kind = kind;
    g_bracket.name = name;
    // Taken before the caller changes anything. During a running blend it holds the mixed values,
    // so a new switch starts from the picture on screen.
    g_bracket.before = captureTransitionSnapshot();
}

void endStateSwitch() {
    // An end without a begin is ignored, so the depth cannot fall below zero; at depth 2 an end
    // only steps down to 1.
    if (g_bracket.depth <= 0 || --g_bracket.depth != 0) return;
    // Read before the transition is set up, so ui_ms covers the switch alone.
    const double end = stateSwitchClockSeconds();
    // Replaces a probe that is still running; the earlier switch then gets no DONE line.
    g_probe = Probe{};
    g_probe.active = true;
    g_probe.id = ++g_switches;
    // Frame times count from the begin, so t_ms includes the time spent inside the bracket.
    g_probe.start = g_bracket.start;
    // The live values already hold the target here, and the transition compares them with the
    // snapshot.
    const double seconds = startStateTransition(g_bracket.before);
    log_stream::writeLine("STATE SWITCH BEGIN id=" + std::to_string(g_probe.id) +
                          " kind=" + log_stream::escapeValue(g_bracket.kind) +
                          " name=" + log_stream::escapeValue(g_bracket.name) + " ui_ms=" +
                          num((end - g_bracket.start) * 1000.0) + " transition_s=" + num(seconds));
}

int stateSwitchDepth() { return g_bracket.depth; }

void probeStateSwitchFrame(std::uint32_t samples, double frameMs, const FrameWorkStats& s) {
    if (!g_probe.active) return;
    ++g_probe.frames;
    const double tMs = (stateSwitchClockSeconds() - g_probe.start) * 1000.0;
    const double work = s.lights_ms + s.materials_ms + s.env_ms + s.post_ms + s.backplate_ms;
    g_probe.work += work;
    if (s.materialsChanged) addChange("materials");
    if (s.lightsChanged) addChange("lights");
    if (s.sky) addChange(s.skyCached ? "sky-cached" : "sky");
    // Post and backplate count as rebuilt by their time, above 2 ms; the other entries have flags
    // of their own.
    if (s.post_ms > 2) addChange("post");
    if (s.backplate_ms > 2) addChange("backplate");
    if (s.history_reset) addChange("history-reset");
    if (s.fog_pending) addChange("fog-compiling");
    const std::string id = std::to_string(g_probe.id);
    // The first frame is logged for every switch, frames 2 to 12 only when verbose.
    if (g_probe.frames == 1 || (verbose() && g_probe.frames <= 12))
        log_stream::writeLine("STATE SWITCH FRAME id=" + id + " n=" + std::to_string(g_probe.frames) +
                              " t_ms=" + num(tMs) + " frame_ms=" + num(frameMs) +
                              " samples=" + std::to_string(samples) + " work_ms=" + num(work) +
                              " materials_ms=" + num(s.materials_ms) + " lights_ms=" + num(s.lights_ms) +
                              " env_ms=" + num(s.env_ms) + " post_ms=" + num(s.post_ms) +
                              " backplate_ms=" + num(s.backplate_ms) + " sky=" + bit(s.sky) +
                              " history_reset=" + bit(s.history_reset) + " acc_reset=" + bit(s.acc_reset) +
                              " fog_pending=" + bit(s.fog_pending) + " blend=" + num(stateTransitionValue()));
    // Written at most once per switch, even if the sample count starts over and passes 16 again.
    if (!g_probe.spp16 && samples >= 16) {
        g_probe.spp16 = true;
        log_stream::writeLine("STATE SWITCH SPP16 id=" + id + " t_ms=" + num(tMs) +
                              " frames=" + std::to_string(g_probe.frames));
    }
    // A frame arriving with 64 samples can write both this line and the one above. The time limit
    // ends the probe when the sample count keeps starting over.
    if ((g_probe.spp16 && samples >= 64) || tMs > 60000) {
        log_stream::writeLine("STATE SWITCH DONE id=" + id + " t_ms=" + num(tMs) + " frames=" +
                              std::to_string(g_probe.frames) + " samples=" + std::to_string(samples) +
                              " work_ms=" + num(g_probe.work) +
                              " rebuilt=" + (g_probe.changes.empty() ? std::string("none") : g_probe.changes));
        g_probe.active = false;
    }
}

void setStateProbeVerbose(bool v) { g_verbose = v ? 1 : 0; }
bool stateSwitchProbeActive() { return g_probe.active; }

// An open bracket is dropped as well, so ends still to come are ignored.
void resetStateSwitch() {
    g_bracket = Bracket{};
    g_probe = Probe{};
    g_switches = 0;
    g_verbose = -1;
}
