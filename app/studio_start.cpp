// The studio road: start-up steps, the empty studio and the studio session in turn until
// the user quits, then the orderly exit.

#include "app/studio_start.h"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/process/exit_sequence.h"
#include "app/updater_hookup.h"
#include "app/process/log_stream.h"
#include "app/process/start_gate.h"
#include "app/process/sun_region.h"
#include "app/process/switches.h"
#include "batch/batch_interrupt.h"
#include "cli/control_commands.h"
#include "cli/control_files.h"
#include "cli/control_server.h"
#include "cli/http_api.h"
#include "denoise/idle_denoise.h"
#include "denoise/viewport_denoiser_choice.h"
#include "gpu/device_lost.h"
#include "gpu/device_recovery.h"
#include "gpu/shader_warmup.h"
#include "live/ingest/direct_mode.h"
#include "live/link/listener.h"
#include "live/link/session.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "services/problem_report_step.h"
#include "services/report/crash_drafts.h"
#include "services/service_config.h"
#include "services/session_log.h"
#include "services/telemetry/recording.h"
#include "services/telemetry/worker.h"
#include "storage/project_file.h"
#include "studio/session/background_release.h"
#include "studio/session/cached_open.h"
#include "studio/direct/session.h"
#include "studio/direct/stream.h"
#include "studio/session/empty_studio.h"
#include "studio/recovery/gpu.h"
#include "studio/session/open_failure.h"
#include "studio/session/loop.h"
#include "studio/session/state.h"
#include "scene/asset.h"
#include "studio/session/shell.h"
#include "studio/shell/http_api_calls.h"
#include "studio/shell/studio_shell.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/live_pending.h"
#include "studio/tools/open_error_box.h"
#include "studio/tools/startup_splash.h"
#include "studio/shell/project_open_save.h"
#include "ui/documents/document_open.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/background_preparation.h"
#include "ui/documents/document_services.h"
#include "ui/documents/open_vrscene.h"
#include "ui/documents/preparation_run.h"
#include "ui/documents/scene_refresh.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/updater/update_controller.h"
#include "ui/updater/updater_entry.h"

namespace {

// A decimal 1..65535 that reads completely; 0 otherwise.
std::uint16_t portNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return 0;
    return static_cast<std::uint16_t>(value);
}

void logDefaultSunRegion() {
    const SunRegion region = defaultSunRegion();
    setDefaultSunLocation({static_cast<float>(region.latitude), static_cast<float>(region.longitude),
                           static_cast<float>(region.utcOffsetHours)});
    log_stream::writeLine("SUN REGION DEFAULT lat=" + log_stream::formatDefault(region.latitude) +
                          " lon=" + log_stream::formatDefault(region.longitude) +
                          " tz=" + log_stream::formatDefault(region.utcOffsetHours));
}

// The first project of a command-line path; none when the start continues empty.
std::optional<StudioProject> firstProject(const std::string& pathText, bool fallbackAllowed) {
    std::filesystem::path path = std::filesystem::absolute(pathText);
    // An export is converted first, with its progress dialog in place of the splash; a
    // failure has been shown by then, and a cancel opens nothing.
    if (documents::isVrscenePath(path)) {
        studio::closeLiveSplash();
        std::optional<std::filesystem::path> prepared = documents::openSceneFromCommandLine(path);
        if (!prepared || prepared->empty()) return std::nullopt;
        path = *prepared;
    } else if (documents::isPackagePath(path)) {
        // A scene document becomes the project inside its unpacked copy; a settings document
        // opens with the scene it was saved with. Either has told the user why when it cannot.
        std::optional<StudioProject> settings;
        std::optional<std::filesystem::path> extracted = documents::openDocumentFromCommandLine(path, &settings);
        if (settings) return settings;
        if (!extracted || extracted->empty()) return std::nullopt;
        path = *extracted;
    }
    try {
        if (path.extension() == ".pstudio") return storage::loadStudioProject(path);
        StudioProject project;
        project.scenePath = path;
        return project;
    } catch (const std::exception& e) {
        if (!fallbackAllowed) throw;
        std::cerr << "SCENE OPEN REJECTED: " << e.what() << std::endl;
        reportStartupFailure(0, e.what(), "Open scene");
        return std::nullopt;
    }
}

// The live-edit journal the previous process wrote for this restart, read whole and deleted;
// empty when none was written. Only a journal of the recovery folder's relaunch files is read.
std::string takeRelaunchJournal(const std::filesystem::path& file) {
    if (file.empty()) return {};
    if (!gpu::isRelaunchHandoffFile(file)) {
        log_stream::writeLine("GPU RELAUNCH journal not read: not a relaunch file of the recovery folder");
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        log_stream::writeLine("GPU RELAUNCH journal not read: " + log_stream::escapeValue(file.string()));
        text.clear();
    }
    in.close();
    std::error_code error;
    std::filesystem::remove(file, error);
    return text;
}

// A restarted process after repeated device losses: its snapshot becomes the first project.
void takeOverRelaunch(const gpu::RecoverySnapshot& record, std::optional<StudioProject>& project) {
    const bool ended = gpu::waitForProcessExit(record.parent, 30000);
    log_stream::writeLine("GPU RELAUNCH started reason=" + log_stream::escapeValue(record.reason) +
                          " attempt=" + std::to_string(record.attempt) + " safe_mode=" + (record.safe ? "1" : "0") +
                          " previous_ended=" + (ended ? "1" : "0") + " snapshot=" + record.snapshot.string());
    if (record.safe) enterGpuSafeMode("restarted after repeated GPU device losses");
    try {
        project = storage::loadStudioProject(record.snapshot);
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("GPU RELAUNCH snapshot not read: ") + e.what());
    }
    // Only the snapshot the relaunch wrote for this process is ours to delete.
    std::error_code error;
    if (gpu::isRelaunchHandoffFile(record.snapshot)) std::filesystem::remove(record.snapshot, error);
    if (gpu::probeDeviceRecovery(20.0) != 0) log_stream::writeLine("GPU RELAUNCH no fresh device yet");
}

// Scripts reach the studio through its control channel from here on; its stop runs on
// every way out, and the exit code is left for clients that wait for the end.
void startControlChannel() {
    if (!control_server::start(control_commands::handleCommand)) return;
    setControlServerStop(control_server::stop);
    setExitCodeNote(control_server::writeExitFile);
}

[[noreturn]] void endNow(const char* line) {
    log_stream::writeLine(line);
    std::cerr.flush();
    endProcessNow("normal", 0);
}

int orderlyExit(bool liveCapture) {
    if (!liveCapture) startExitWatchdog();
    exitStep("loop-ended");
    studioShell().destroy();
    // Whatever a converter started ends with the studio.
    documents::abortSceneRefresh();
    documents::endBackgroundPreparations();
    setInstallingUpdateAtExit(true);
    halcyte_update_ui::installUpdateAtExit();
    setInstallingUpdateAtExit(false);
    exitStep("update-checked");
    for (int i = 0; i < 60 && backgroundReleasePending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (backgroundReleasePending()) endNow("FL2 background release still running at exit; ending the process");
    joinBackgroundReleases();
    exitStep("background-releases");
    exitStep("dlss-released");
    idle_denoise::releaseSharedDevice(2000);
    exitStep("oidn-released");
    const gpu::ShaderWarmupStats warmup = gpu::shaderWarmupStats();
    if (warmup.finished + warmup.failed < warmup.queued)
        endNow("SHADER WARMUP still compiling at exit; ending the process");
    if (!liveCapture && switches::integer("HALCYTE_EXIT_TERMINATE", 1, -(1LL << 62), 1LL << 62) != 0)
        endProcessNow("normal", 0);
    exitStep("return");
    return 0;
}

// Set once the window layer stands: a failure before that has no box to show.
bool g_windowLayerUp = false;

// Drops what the ended studio left queued on this thread, its quit above all: a quit would
// end the box below before anyone read it.
void dropQueuedMessages() {
    wl::Message m;
    while (wl::peekMessage(m, true))
        if (m.message != wl::WM_QUIT) wl::dispatchMessage(m);
}

// The usage worker, then the "app_open" event with the way the studio was started. The
// worker's first cycle comes 20 s after the start; HALCYTE_TELEMETRY_DELAY_S (seconds, 0 to
// 3600) moves it, for a test that watches that cycle and would otherwise wait it out.
void startUsageStatistics(const std::string& path, bool portGiven) {
    telemetry::start("studio", static_cast<int>(switches::integer("HALCYTE_TELEMETRY_DELAY_S", 20, 0, 3600)));
    const std::optional<std::string> pending = switches::text("HALCYTE_LIVE_PENDING");
    const char* start = (pending && !pending->empty()) || portGiven ? "live_link" : !path.empty() ? "file" : "empty";
    telemetry::recordEvent("app_open", {{"client", "studio"}, {"start", start}});
}

// The crash files an earlier studio left behind; reporting them never stops the start.
void offerPreviousCrashes() {
    try {
        problem_report::offerPreviousCrashes(loadServiceConfig("studio"));
    } catch (...) {
    }
}

}  // namespace

void reportStudioFailure(const std::string& message, const std::uint32_t* lostReason, bool liveCapture) {
    session_state::currentRenderer() = nullptr;
    studio::closeLiveSplash();
    if (liveCapture || !g_windowLayerUp) return;
    dropQueuedMessages();
    if (errorDialogsSuppressed()) return;
    if (lostReason) {
        const std::string text = gpu::deviceLostMessage(*lostReason);
        themedMessageBox(0, text.c_str(), "Halcyte", wl::MB_ICONERROR);
    } else {
        studio::reportOpenOrSaveError(0, message, "Halcyte", "", false);
    }
}

int startStudio(int argc, char** argv, bool liveCapture) {
    const std::string path = argc >= 2 ? argv[1] : "";
    const std::string option = argc >= 3 ? argv[2] : "";
    const bool offline = argc == 3 && option == "--offline";
    std::uint16_t port = defaultLiveLinkPort();
    const bool portGiven = option.starts_with("--live-port=");
    if (portGiven) {
        port = portNumber(std::string_view(option).substr(12));
        if (port == 0) throw std::runtime_error("Live Link port must be 1..65535");
    }
    const bool fallbackAllowed = !liveCapture && !(!path.empty() && portGiven);
    // The session log copies what the studio says into the logs folder for problem reports.
    if (!liveCapture && loadServiceConfig("studio").canSendReports()) session_log::openSessionLog("studio");
    // An export's converter starts now and runs while the studio starts; its dialog takes the
    // run over once the window layer stands.
    const bool exportPath = !liveCapture && !path.empty() && documents::isVrscenePath(std::filesystem::absolute(path));
    if (exportPath) documents::startPreparationEarly(std::filesystem::absolute(path));
    startUsageStatistics(path, portGiven);
    if (!liveCapture) offerPreviousCrashes();
    problem_report::setStep("starting the studio");
    std::optional<gpu::RecoverySnapshot> relaunch = gpu::takeRelaunchRecord();
    // When the converter will find the export's prepared folder in the scene cache, that
    // folder's scene is read meanwhile (not for a relaunch after a lost device).
    if (exportPath && !relaunch) startCachedExportRead(std::filesystem::absolute(path));
    logDefaultSunRegion();
    // An export's conversion shows its own dialog: it opens with no start gate.
    if (!liveCapture && !path.empty() && !documents::isVrscenePath(std::filesystem::absolute(path)))
        holdStartGate("scene-launch");

    // The splash shows while the studio starts and closes once a shell window is on screen
    // (and on every way out of here).
    struct SplashGuard {
        ~SplashGuard() { studio::closeLiveSplash(); }
    } splashGuard;
    if (!liveCapture) {
        std::optional<std::filesystem::path> pending = offline ? std::nullopt : studio::livePendingPathFromEnvironment();
        if (pending) studio::showLiveSplash(*pending);
        else studio::showStartupSplash(path.empty() ? "" : std::filesystem::path(path).filename().string(),
                                       path.empty() ? "Starting Halcyte\xE2\x80\xA6" : "Opening the scene\xE2\x80\xA6");
    }

    // The window layer: the X display when there is one, else the in-memory screen.
    if (!(std::getenv("DISPLAY") && wl::useX11Backend())) wl::useHeadlessBackend();
    // Without a display nobody could close an error box: failures are logged only.
    setErrorDialogsSuppressed(!wl::usingX11());
    g_windowLayerUp = true;
    installStudioShell(makeStudioShellAdaptor());
    // The command line's open of an export reports through the studio's hooks.
    studio::installStudioDocumentHooks();
    // An export whose prepared folder is in the scene cache has its renderer start building
    // while the converter checks that folder.
    if (exportPath && !relaunch) startCachedExportBuild(argc, argv);
    // A failure that ends the studio takes its windows down while the window layer still
    // stands (its own state goes with the process's static objects).
    struct ShellTeardown {
        ~ShellTeardown() {
            if (std::uncaught_exceptions() > 0) studioShell().destroy();
        }
    } shellTeardown;
    if (!liveCapture) startControlChannel();
    // The updater starts without a window of its own; its offers wait for the main window.
    installUpdaterHookup();
    if (!liveCapture) halcyte_update_ui::startUpdaterAtStartup();
    studio::setHttpApiCalls({http_api::startHttpApi, http_api::setHttpApiReady, http_api::setHttpApiViewerState,
                             http_api::setHttpApiLiveLinkState, http_api::raiseLastProcessedTaskId});
    switch_fade::setActivityClear([] { studio::setStatusActivity("", -1.0f); });

    // SIGTERM and SIGINT reach the UI thread as WM_QUIT from here on (a start-up box ends on it).
    batch::InterruptWatch interrupts;
    std::optional<StudioProject> project;
    if (!path.empty()) {
        project = firstProject(path, fallbackAllowed);
        if (!project) cached_open::drop("no-project");
        if (!project && !fallbackAllowed) return 0;
    }
    // A quit asked for while the start-up read the path (or showed its box) ends the start.
    if (batch::interruptArrived(interrupts.descriptor())) return orderlyExit(liveCapture);
    std::optional<GpuRecoveryState> relaunchState;
    if (relaunch) {
        takeOverRelaunch(*relaunch, project);
        // The restarted session replays the live edits the lost one had made.
        const std::string journal = takeRelaunchJournal(relaunch->journal);
        if (project) {
            relaunchState.emplace();
            relaunchState->project = project;
            relaunchState->journal = journal;
        }
    }
    std::filesystem::path captureFolder;
    if (liveCapture) {
        captureFolder = std::filesystem::absolute(std::string(argv[3]).substr(15));
        if (std::filesystem::exists(captureFolder)) throw std::runtime_error("Live capture needs a new directory");
        std::filesystem::create_directories(captureFolder);
    }
    LiveLinkSession liveLink = openLiveLinkListener(offline, portGiven, port);
    setUpdaterLiveLinkSession(&liveLink);
    struct LiveLinkForget {
        ~LiveLinkForget() { setUpdaterLiveLinkSession(nullptr); }
    } liveLinkForget;
    if (liveDirectMode() > 0 && !offline) {
        liveLink.setIngestOpener(openDirectStream);
        log_stream::writeLine("LIVE DIRECT level=" + std::to_string(liveDirectMode()) + " (hello feature ingest1)");
    }

    SessionInputs inputs;
    inputs.argc = argc;
    inputs.argv = argv;
    inputs.offline = offline;
    inputs.livePort = liveLink.port() ? liveLink.port() : port;
    inputs.liveLink = &liveLink;
    inputs.suppressExitWatchdog = liveCapture;
    inputs.liveCaptureFolder = captureFolder;
    inputs.relaunched = relaunch.has_value();
    inputs.recovery = std::move(relaunchState);
    studioRecovery().liveCapture = liveCapture;
    studioRecovery().arguments.assign(argv, argv + argc);
    inputs.emptyStudioFallback = fallbackAllowed;
    for (;;) {
        if (!project) {
            project = startEmptyStudio(inputs);
            if (!project) break;
        }
        std::optional<StudioProject> next;
        try {
            next = studioSession(inputs, *project);
        } catch (const std::exception& error) {
            // A failed Direct session goes back to the empty studio, even after a device loss.
            if (handleDirectSessionFailure(error.what(), inputs, project)) continue;
            if (!reopenAfterSessionFailure(error, inputs, project)) throw;
            continue;
        }
        if (!next) {
            exitStep("session-released");
            break;
        }
        project = std::move(next);
    }
    return orderlyExit(liveCapture);
}
