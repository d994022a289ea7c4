/*
 * Carries the studio over a lost GPU device, by reopening the scene in this process or by starting
 * the program again. captureForGpuRecovery runs while the session's exception unwinds and leaves
 * its state in the shared StudioRecovery. Once the session is gone, reopenAfterSessionFailure
 * calls recoverFromDeviceLoss, which frees the GPU state, probes for a device and puts the state
 * in `next` for the following session. When that cannot work, relaunchAfterDeviceLoss writes the
 * state to disk and starts a child process. The capture and `next` are taken by exchange, so
 * neither is replayed by a second session.
 */
#include "studio/recovery/gpu.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

#include "app/process/exit_sequence.h"
#include "app/process/log_stream.h"
#include "denoise/viewport_denoiser_choice.h"
#include "gpu/device_recovery.h"
#include "gpu/gpu_result.h"
#include "live/edit_journal.h"
#include "renderer/renderer.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "storage/text_output.h"
#include "studio/session/background_release.h"
#include "studio/live/journal.h"
#include "studio/session/open_failure.h"
#include "studio/recovery/render.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/tools/startup_splash.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace {

using Clock = std::chrono::steady_clock;

// The relaunch log line spells this number out in its text, so the two have to change together.
constexpr int kRelaunchExitCode = 75;

// Loss times and the ten-minute window both come from here, so a clock hook moves them together.
Clock::time_point now() { return recoveryHooks().clock ? recoveryHooks().clock() : Clock::now(); }

std::string cameraText(const CameraState& c) {
    return log_stream::formatDefault(c.azimuth) + "," + log_stream::formatDefault(c.elevation) + "," +
           log_stream::formatDefault(c.distance);
}

// The captured project and the live-edit journal beside the process, for a look after a crash.
void writeRecoverySnapshot(const StudioProject& project, const std::string& journal) {
    // This file is an extra copy: a std::exception while writing it ends in a log line and the
    // capture in memory goes on.
    try {
        const std::filesystem::path folder = storage::createProcessTempFolder() / "recovery";
        std::filesystem::create_directories(folder);
        const std::filesystem::path path = folder / ("gpu-recovery-" + std::to_string(::getpid()) + ".pstudio");
        storage::writeStudioProjectFile(path, project);
        // Works on a copy of the path, so `path` still names the project for the log line:
        // gpu-recovery-812.pstudio gets gpu-recovery-812.live.json beside it.
        if (!journal.empty()) storage::writeTextFile(std::filesystem::path(path).replace_extension(".live.json"), journal);
        log_stream::writeLine("GPU RECOVERY snapshot=" + path.string());
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("GPU RECOVERY snapshot failed: ") + e.what());
    }
}

// Background releases are waited for before the shared state goes, and both come before the probe,
// which answers 1 while the old device is still held.
void releaseGpuState() {
    joinBackgroundReleases();
    gpu::releaseSharedState();
}

// Returns 6 for a restart in safe mode; the caller treats any other answer as close. The hook is
// asked before the check for suppressed dialogs, so it also answers on a run without a display.
int askBeforeThirdRelaunch() {
    static const char* text =
        "The graphics driver keeps resetting, and Halcyte has already restarted twice in the last few minutes.\n\n"
        "Halcyte can restart in safe mode and reopen your scene: DLSS and frame generation stay off until you close "
        "it. Updating the graphics driver or closing other GPU-heavy programs can also help.";
    if (recoveryHooks().choice) return recoveryHooks().choice(text);
    // Nobody could answer on a run without a display: no restart then.
    if (errorDialogsSuppressed()) return 7;
    return themedChoiceBox(0, text, "Halcyte", wl::MB_ICONWARNING, {{6, "Restart in safe mode"}, {7, "Close"}}, 0);
}

// The child has taken over: the splash goes, the control server stops (its discovery file
// with it), the exit file says 75 and the private temp folder is released before the end.
[[noreturn]] void endForRelaunch() {
    // The streams are flushed by hand because the process then ends at once.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    studio::closeLiveSplash();
    // A hook that returns does not keep the process alive, since the real end follows. That keeps
    // the promise of noreturn.
    if (recoveryHooks().endProcess) recoveryHooks().endProcess(kRelaunchExitCode);
    endProcessAtOnce(kRelaunchExitCode);
}

}  // namespace

// Built on first use and kept until the process ends, so it outlives the sessions that hand state
// to each other through it.
StudioRecovery& studioRecovery() {
    static StudioRecovery state;
    return state;
}

RecoveryHooks& recoveryHooks() {
    static RecoveryHooks hooks;
    return hooks;
}

void captureForGpuRecovery(Renderer& renderer, StudioShell& shell, const StudioProject& shown, bool liveLinked,
                           const RenderJobSpec* highQuality) {
    // Without an exception in flight the session is ending normally and there is nothing to
    // recover.
    if (std::uncaught_exceptions() == 0) return;
    std::int32_t reason = 0;
    try {
        // The exception being unwound cannot be inspected here, so the device itself is asked. A
        // plain return means the session failed for another reason. Nothing may escape from this
        // function either: a second exception leaving a destructor during unwinding would
        // terminate the program.
        renderer.checkDeviceRemoved("studio session");
        return;
    } catch (const gpu::DeviceLost& lost) {
        reason = static_cast<std::int32_t>(lost.reason());
    } catch (...) {
        return;
    }
    try {
        GpuRecoveryState state;
        state.reason = reason;
        state.liveLinked = liveLinked;
        // Falls back to the project last shown when the shell has none to give. The live camera
        // then replaces the stored one, so the scene reopens at the view the user had.
        state.project = shell.captureProject().value_or(shown);
        state.project->camera = session_state::liveCamera();
        state.journal = liveSnapshotText(sessionLiveJournal());
        state.render = gpuRenderRetryOnce(highQuality);
        writeRecoverySnapshot(*state.project, state.journal);
        log_stream::writeLine("GPU RECOVERY captured camera=" + cameraText(state.project->camera) +
                              " hq=" + (highQuality ? "1" : "0") + " background=" +
                              (state.render.backgroundRender ? "1" : "0") +
                              " journal_chars=" + std::to_string(state.journal.size()));
        state.lostAt = now();
        // Assigned as the last step, so a failure above never leaves a half-filled capture behind.
        studioRecovery().captured = std::move(state);
    } catch (...) {
        log_stream::writeLine("GPU RECOVERY capture failed");
    }
}

bool recoverFromDeviceLoss(const std::string& text, bool isDeviceLost, std::optional<StudioProject>& current) {
    StudioRecovery& r = studioRecovery();
    const gpu::DeviceLossRecord record = gpu::takeDeviceLossRecord();
    // Moved out before the first return, so a capture cannot be applied to the failure of a later
    // session.
    std::optional<GpuRecoveryState> captured = std::exchange(r.captured, std::nullopt);
    // One sign of a loss is enough: the loss record, a capture, or the type of the exception.
    if (!record.lost && !captured && !isDeviceLost) return false;
    // The capture's reason wins, then the recorded one; with the exception type alone the general
    // removed code stands in.
    const std::int32_t reason = captured ? captured->reason
                                : record.lost ? static_cast<std::int32_t>(record.reason)
                                              : gpu_recovery::kDeviceRemoved;
    // Entries older than ten minutes drop off the front, which is enough because the deque is in
    // time order. With recoveries at minutes 0 and 4 and a loss at minute 11, the first goes and
    // the second still counts.
    const Clock::time_point t = now();
    while (!r.recent.empty() && t - r.recent.front() > std::chrono::minutes(10)) r.recent.pop_front();
    // With no project there is nothing to reopen or relaunch. The loss is noted so that
    // reopenAfterSessionFailure can tell the user about the device.
    if (!current) {
        std::cerr << "GPU RECOVERY gave up (no scene to reopen): " << text << std::endl;
        if (captured) abandonRecoveredRender(captured->render);
        r.lostReason = reason;
        r.lost = true;
        return false;
    }
    releaseGpuState();
    // A session lost before it could capture falls back to what it had itself reopened, and
    // failing that to an empty state that takes `current` below.
    GpuRecoveryState state = captured ? std::move(*captured) : r.replay ? *r.replay : GpuRecoveryState();
    // The render the running session reopened was already handed back to it.
    if (!captured) state.render = GpuRenderRecovery{};
    r.replay.reset();
    state.reason = reason;
    // Replaces the time of the capture, so the seconds in the ready line count from this point.
    state.lostAt = t;
    if (!state.project) state.project = current;
    std::string giveUp;
    // With three recoveries still in the window, the fourth loss skips the probe and goes to the
    // relaunch.
    if (r.recent.size() >= 3) {
        giveUp = "3 recoveries in 10 minutes";
    } else {
        const int probe = recoveryHooks().probe ? recoveryHooks().probe(10.0) : gpu::probeDeviceRecovery(10.0);
        if (probe == 0) {
            // Counted once a fresh device exists. The first recovery makes the size 1; the second
            // makes it 2 and turns safe mode on.
            r.recent.push_back(t);
            if (r.recent.size() >= 2) enterGpuSafeMode("second GPU device loss in 10 minutes");
            // Set before the state is moved into `next`: the caller opens this project while the
            // state keeps its own copy for the replay.
            current = state.project;
            std::cerr << "GPU RECOVERY reopening reason=" << gpu::hresultName(reason) << " attempt=" << r.recent.size()
                      << " error=" << text << std::endl;
            // Quits the failed session left queued are dropped by the next session's start.
            r.next = std::move(state);
            return true;
        }
        giveUp = probe == 1 ? "the removed device is still referenced in this process"
                            : "no new GPU device could be created";
    }
    std::cerr << "GPU RECOVERY cannot continue in this process (" << giveUp << "): " << text << std::endl;
    // Comes back only when no child took over. The kept render is then ended and the loss recorded
    // for the message to the user.
    relaunchAfterDeviceLoss(state, giveUp.c_str());
    abandonRecoveredRender(state.render);
    r.lostReason = reason;
    r.lost = true;
    return false;
}

bool reopenAfterSessionFailure(const std::exception& error, SessionInputs& in, std::optional<StudioProject>& current) {
    const bool lost = dynamic_cast<const gpu::DeviceLost*>(&error) != nullptr;
    if (recoverFromDeviceLoss(error.what(), lost, current)) {
        // Taking `next` leaves it empty, so a later session does not replay the same state again.
        in.recovery = std::exchange(studioRecovery().next, std::nullopt);
        return true;
    }
    // When no unrecovered loss is on record, the failure is handled as an ordinary one, with its
    // own error text.
    if (!studioRecovery().lost) return handleSceneOpenFailure(error.what(), in, current);
    // A loss that could not be recovered: the user reads what happened to the device.
    const std::string text = gpu::deviceLostMessage(static_cast<std::uint32_t>(studioRecovery().lostReason));
    if (!handleSceneOpenFailure(text, in, current)) throw std::runtime_error(text);
    // Cleared once the loss has been dealt with, so the next failure is judged on its own.
    studioRecovery().lost = false;
    return true;
}

// Writes the project and journal first, then the marker that names them, and then starts the child
// with that marker. A false return leaves this process running; on success the function does not
// return.
bool relaunchAfterDeviceLoss(const GpuRecoveryState& state, const char* why) {
    StudioRecovery& r = studioRecovery();
    if (r.liveCapture || !state.project) return false;
    const unsigned recent = gpu::recentRelaunchCount(10);
    // With no recent relaunch the child starts normally unless safe mode is already on. One recent
    // relaunch makes it safe, and two or more ask the user first.
    bool safe = gpuSafeModeOn() || recent > 0;
    log_stream::writeLine(std::string("GPU RELAUNCH needed why=") + why + " recent=" + std::to_string(recent));
    if (recent > 1) {
        studio::closeLiveSplash();
        const int answer = askBeforeThirdRelaunch();
        log_stream::writeLine(std::string("GPU RELAUNCH limit reached answer=") + (answer == 6 ? "safe-mode" : "close"));
        if (answer != 6) return false;
        safe = true;
    }
    gpu::RecoverySnapshot handoff;
    std::filesystem::path base;
    try {
        const std::filesystem::path folder = gpu::recoveryFolder();
        // An empty folder means there is no place for the handoff, so no child is started.
        if (folder.empty()) return false;
        std::filesystem::create_directories(folder);
        base = folder / ("gpu-relaunch-" + std::to_string(::getpid()));
        handoff.snapshot = base.string() + ".pstudio";
        storage::writeStudioProjectFile(handoff.snapshot, *state.project);
        if (!state.journal.empty()) {
            handoff.journal = base.string() + ".live.json";
            storage::writeTextFile(handoff.journal, state.journal);
        }
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("GPU RELAUNCH snapshot failed: ") + e.what());
        return false;
    }
    handoff.project = state.project->projectFilePath;
    handoff.parent = static_cast<std::uint32_t>(::getpid());
    handoff.reason = gpu::hresultName(state.reason);
    handoff.safe = safe;
    // Counts this start too: one recent relaunch gives attempt 2.
    handoff.attempt = static_cast<std::int32_t>(recent + 1);
    const std::filesystem::path marker = base.string() + ".handoff";
    // Written after the files it points to, so a child that reads the marker finds them complete.
    if (!gpu::writeRecoverySnapshot(marker, handoff)) {
        log_stream::writeLine("GPU RELAUNCH handoff not written");
        return false;
    }
    std::string error;
    const gpu::RelaunchResult child = gpu::relaunchProcess(marker, r.arguments, &error);
    if (!child.started) {
        log_stream::writeLine("GPU RELAUNCH failed: " + error);
        return false;
    }
    // Entered after the child has started, so a failed start is not added to the history.
    gpu::appendRelaunchHistory();
    log_stream::writeLine("GPU RELAUNCH child_pid=" + std::to_string(child.processId) + " attempt=" +
                          std::to_string(handoff.attempt) + " safe_mode=" + (safe ? "1" : "0") + " exit_code=75");
    endForRelaunch();
}

std::string recoveryReadyLine(const GpuRecoveryState& state, Clock::time_point t, const CameraState& camera,
                              const std::string& scene) {
    char seconds[32];
    // One decimal is kept: a reopening that took 2.34 seconds is logged as 2.3.
    std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(t - state.lostAt).count());
    return std::string("GPU RECOVERY READY reason=") + gpu::hresultName(state.reason) + " seconds=" + seconds +
           " link_kept=" + (state.liveLinked ? "1" : "0") + " camera=" + cameraText(camera) + " scene=" + scene;
}
