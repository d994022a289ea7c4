#include "app/entry.h"

#include "app/command_line.h"
#include "app/process/executable_path.h"
#include "app/process/failure_note.h"
#include "app/process/log_stream.h"
#include "app/studio_start.h"
#include "app/warm_shaders.h"
#include "batch/batch_render.h"
#include "cli/cli_main.h"
#include "denoise/oidn_prestart.h"
#include "gpu/device_lost.h"
#include "gpu/gpu_preference.h"
#include "output/panorama_metadata.h"
#include "package/export/export_options.h"
#include "platform/os/ini_file.h"
#include "renderer/post/snapshot_encoding.h"
#include "services/crash_capture.h"
#include "services/problem_report_step.h"
#include "services/service_config.h"
#include "storage/document_files.h"
#include "storage/user_folders.h"
#include "storage/viewer_settings.h"

#include <atomic>
#include <charconv>
#include <deque>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kMinimumBatchArguments = 5;  // program, --render, scene, output, samples
constexpr std::size_t kGpuPreferenceBuffer = 512;   // the key holds at most 511 characters

std::atomic<bool> queueServerProcess{false};

// Argument lists rewritten by the studio option parser. Later consumers keep pointers
// into them, so they live as long as the process.
struct KeptArguments {
    std::vector<std::string> texts;
    std::vector<char*> pointers;  // ends with a null pointer
};

char** keepArguments(std::vector<std::string> texts) {
    static std::mutex mutex;
    static std::deque<KeptArguments> kept;
    std::lock_guard<std::mutex> lock(mutex);
    KeptArguments& entry = kept.emplace_back();
    entry.texts = std::move(texts);
    for (std::string& t : entry.texts) entry.pointers.push_back(t.data());
    entry.pointers.push_back(nullptr);
    return entry.pointers.data();
}

void applyGpuPreference() {
    auto ini = viewerIniPath();
    if (!ini) return;
    if (auto gpu = readGpuPreference(*ini)) setPreferredGpuSpec(*gpu);
}

// The scene file of an unpacked scene document: the listed file the manifest's source scene
// names (as documents of earlier versions name it), else the first listed file of role
// "scene", which the export lists first.
std::filesystem::path documentScenePath(const k4pkg::OpenedPackage& opened) {
    const k4pkg::PackageManifest& manifest = opened.manifest;
    if (!manifest.sourceScene.empty() && manifest.findFile(manifest.sourceScene)) return opened.folder / manifest.sourceScene;
    for (const k4pkg::PackageEntry& item : manifest.files) {
        if (item.role == "scene") return opened.folder / item.path;
    }
    return opened.folder / manifest.sourceScene;
}

// A scene document (".halcyte", ".k4pkg") is unpacked first; the render then reads the
// scene file the manifest names inside the unpacked folder. Any failure on this road is
// reported as a file problem and counted as a failed render.
int renderSceneDocument(const std::vector<std::string>& args, const BatchOptions& options,
                        const BatchUsageRecord& usage) {
    try {
        k4pkg::OpenedPackage opened = storage::openSceneDocument(args[2], {}, {}, true);
        log_stream::Line("HALCYTE OPEN SCENE ok")
            .field("cache_hit", opened.reusedCache ? 1 : 0)
            .field("seconds", log_stream::formatDefault(opened.seconds))
            .text("root", opened.folder.string())
            .write();
        const std::string scene = documentScenePath(opened).string();
        return usage.recordBatchRenderEvent(
            runBatchRender(executablePath(args[0]).string(), scene, args[3], args[4], options));
    } catch (const std::exception& e) {
        std::cerr << "Halcyte file: " << e.what() << std::endl;
        failure_note::record(e.what());
        return usage.recordBatchRenderEvent(1);
    }
}

// The batch road: everything after the option checks up to the batch renderer.
int runBatchRoad(const std::vector<std::string>& args, const BatchOptions& options) {
    if (options.oidn && oidnPrestartEnabled(options.progress)) launchOidnPrestart();
    BatchUsageRecord usage{std::chrono::steady_clock::now(), options};
    problem_report::setStep("rendering (batch)");
    // The OIDN exit guard runs once, on the way out of the process (main), never per render:
    // the queue server and the scripting command line run several renders in one process.
    if (storage::hasDocumentPackageExtension(args[2])) return renderSceneDocument(args, options, usage);
    int code = runBatchRender(executablePath(args[0]).string(), args[2], args[3], args[4], options);
    return usage.recordBatchRenderEvent(code);
}

}  // namespace

void setQueueServerProcess() { queueServerProcess = true; }

bool isQueueServerProcess() { return queueServerProcess; }

std::optional<std::filesystem::path> viewerIniPath() {
    std::filesystem::path ini = storage::viewerIniLocation();
    if (ini.empty()) return std::nullopt;
    return ini;
}

std::optional<std::string> readGpuPreference(const std::filesystem::path& viewerIni) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(viewerIni, error)) return std::nullopt;
    return ini_file::readString(viewerIni, "viewer", "gpu", "auto", kGpuPreferenceBuffer);
}

std::vector<std::pair<std::string, std::string>> batchRenderEventProperties(int exitCode, double seconds,
                                                                            bool queueServer, bool progress) {
    char secondsText[64];
    auto end = std::to_chars(secondsText, secondsText + sizeof secondsText, seconds, std::chars_format::fixed, 1).ptr;
    std::string fixed(secondsText, end);
    return {
        {"mode", "batch"},
        {"origin", queueServer ? "studio" : progress ? "host" : "cli"},
        {"result", exitCode == 0 ? "ok" : "failed"},
        {"seconds", fixed},
        {"exit_code", std::to_string(exitCode)},
    };
}

int BatchUsageRecord::recordBatchRenderEvent(int exitCode) const {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    loadServiceConfig("batch").queueTelemetryEvent(
        "render", batchRenderEventProperties(exitCode, seconds, isQueueServerProcess(), options.progress));
    return exitCode;
}

int runViewerCommand(int argc, char** argv) {
    // Common prologue of every mode.
    installCrashCapture(storage::logsFolder());
    pthread_setname_np(pthread_self(), "Halcyte UI");
    // The snapshot files' panorama metadata step (the renderer sits below the output folder).
    setSnapshotMetadataWriter(&render_output::addPanoramaMetadata);
    const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    const bool batch = first == "--render";
    failure_note::clear();
    // Linux has no system error boxes, COM apartments or DPI modes to set up here.

    if (first == "cli") {
        int code = cli_main::run(argc, argv, runViewerCommand);
        std::cout.flush();
        std::cerr.flush();
        return code;
    }

    std::vector<std::string> args(argv, argv + argc);
    if (isHelpRequest(args)) {
        // In one piece: a background thread's log line must not land inside it.
        std::ostringstream usage;
        printHelp(usage);
        log_stream::writeBlock(usage.str());
        return 0;
    }

    const bool studio = !batch && first != "--warm-shaders" && first != "--export-player-package";
    if (studio && argc >= 2) {
        ViewerOptionsResult parsed = parseViewerOptions(args);
        if (parsed.status == 2) {
            failure_note::record(parsed.error);
            std::cerr << "Halcyte command line error: " << parsed.error << '\n' << kShortUsageLine << '\n';
            std::cerr.flush();
            return 2;
        }
        args = parsed.arguments;
        argc = static_cast<int>(args.size());
        argv = keepArguments(args);
    }

    if (studio || batch || first == "--warm-shaders") applyGpuPreference();
    if (first == "--warm-shaders") return warmShadersCommand(argc, argv);
    if (first == "--export-player-package") return parsePlayerExportOptions(argc, argv);

    BatchOptions options;
    std::string outputOptionsText;
    std::string error;  // the sentence that names what is wrong
    bool valid = true;
    if (batch) {
        // Every run starts from the process's own render switches, so a job run by the
        // queue server or the scripting command line renders like it does in a fresh process.
        resetProcessRenderSwitches();
        if (args.size() < kMinimumBatchArguments) {
            valid = false;
            error = "--render needs a scene or project, an output and a sample count";
        } else {
            valid = parseBatchOptions(args, kMinimumBatchArguments, options, outputOptionsText, &error);
        }
    }
    if (valid) {
        // The output options' own "Output options: " lines are the sentence when they fail.
        std::ostringstream outputOptionsErrors;
        valid = finishOptionChecks(options, outputOptionsText, batch ? &args[3] : nullptr, outputOptionsErrors, &error);
        std::cerr << outputOptionsErrors.str();
        if (error.empty() && !outputOptionsErrors.str().empty()) {
            std::string line = outputOptionsErrors.str();
            line.pop_back();
            failure_note::record(line);
        }
    }
    const bool liveCapture = !batch && args.size() == 4 && args[2].starts_with("--live-port=") &&
                             args[3].starts_with("--live-capture=") && args[3].size() > 15;
    if (valid && studio && args.size() >= 4 && !liveCapture) {
        valid = false;
        error = "the studio takes one project or scene path and one option, or --live-port=N with --live-capture=<folder>";
    }
    if (!valid) {
        if (!error.empty()) {
            std::cerr << "Halcyte command line error: " << error << '\n';
            failure_note::record(error);
        }
        printUsage(std::cerr);
        std::cerr.flush();
        return 2;
    }

    // Outermost handler of the batch and studio roads.
    try {
        if (batch) return runBatchRoad(args, options);
        return startStudio(argc, argv, liveCapture);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        failure_note::record(e.what());
        if (!batch) {
            const auto* lost = dynamic_cast<const gpu::DeviceLost*>(&e);
            const std::uint32_t reason = lost ? lost->reason() : 0;
            reportStudioFailure(e.what(), lost ? &reason : nullptr, liveCapture);
        }
    } catch (...) {
        const char* message = "Halcyte stopped on an error without a message.";
        std::cerr << message << std::endl;
        failure_note::record(message);
        if (!batch) reportStudioFailure(message, nullptr, liveCapture);
    }
    return 1;
}
