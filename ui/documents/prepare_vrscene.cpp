/*
 * Takes a converter run from its start to an answer: a project path, a cancel flag or an error
 * message. A run can be started ahead and kept in g_earlyRun; the next prepareVrsceneWith with a
 * usable helper takes it out, and goes on with it if scene and helper match or ends it if not.
 * After the dialog, a preview hands the running helper to the background code, while every other
 * end passes through finishRun. g_earlyRun has no lock, so the functions that use it belong on one
 * thread.
 */
#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "ui/documents/background_preparation.h"
#include "ui/documents/document_services.h"
#include "ui/documents/preparation_dialog.h"
#include "ui/documents/preparation_run.h"
#include "ui/documents/scene_cache.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace documents {
namespace {

constexpr int kFinalWaitMs = 30000;
constexpr const char* kCaption = "Open scene";

void reportOpenError(wl::WindowHandle owner, const std::string& text, const std::filesystem::path& scenePath) {
    if (const auto report = documentHooks().reportError) {
        report(owner, text, kCaption, scenePath.filename().string(), false);
        return;
    }
    // Before the shell exists (a scene named on the command line) there is no error box yet.
    themedMessageBox(owner, text.c_str(), kCaption, wl::MB_OK | wl::MB_ICONERROR);
}

// For the log only; the helper is started from the argument array itself.
std::string joinedForLog(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += log_stream::escapeValue(a);
    }
    return text;
}

// The helper's end: waits for it (30 s at most, then ends its group), reads what is left and
// closes the pipe. Its exit code, 3 when it was ended here.
int finishRun(PreparationRun& run) {
    // The dialog's tick has usually reaped the helper and set the code already. The wait serves
    // runs whose end no tick has seen, such as a discarded early run.
    if (!run.exitCode) {
        std::optional<int> code = os_process::waitExit(run.child.pid, kFinalWaitMs, true);
        if (!code) {
            endPreparationGroup(run);
            code = os_process::waitExit(run.child.pid, -1, true);
        }
        // A helper ended here counts as 3 whatever the system reports; 1 stands in when no code
        // could be had.
        run.exitCode = run.endedByUs ? 3 : code.value_or(1);
    }
    run.pumpOutput();
    os_process::closeOutput(run.child);
    return *run.exitCode;
}

// The run startPreparationEarly started, with the helper it runs.
struct EarlyRun {
    os_process::HelperScript helper;
    PreparationRun run;
    std::filesystem::path cacheRoot;
};
std::optional<EarlyRun> g_earlyRun;

// The early run of `helper` on `scenePath`, as the early start left it; any other early run
// ends here, unread.
std::optional<PreparationRun> takeEarlyRun(const os_process::HelperScript& helper, const std::filesystem::path& scenePath) {
    std::optional<EarlyRun> early = std::move(g_earlyRun);
    // Moving from an optional leaves it engaged, so it has to be reset. Otherwise a later early
    // start would be refused because of an emptied run.
    g_earlyRun.reset();
    if (!early) return std::nullopt;
    // Paths are compared as written, not as files: "x/../a.vrscene" does not match "a.vrscene",
    // and the early run is then ended and a new one started.
    if (early->run.scenePath == scenePath && early->helper.script == helper.script &&
        early->helper.interpreter == helper.interpreter)
        return std::move(early->run);
    // Ended before finishRun, which would otherwise give a working helper up to 30 s to end by
    // itself.
    endPreparationGroup(early->run);
    finishRun(early->run);
    return std::nullopt;
}

void spawnRun(PreparationRun& run, const os_process::HelperScript& helper, const std::vector<std::string>& argv) {
    os_process::SpawnOptions options;
    options.workingFolder = helper.script.parent_path();
    run.child = os_process::spawnWithPipe(argv, options);
    // A failed start leaves no start line in the log; callers recognize it by the negative pid.
    if (run.child.pid < 0) return;
    run.startTick = wl::clockMs();
    log_stream::writeLine("OPEN VRSCENE START " + joinedForLog(argv));
}

// The cache root and arguments of a run of `helper` on `scenePath`; the root exists.
std::vector<std::string> runArguments(const os_process::HelperScript& helper, const std::filesystem::path& scenePath,
                                      std::filesystem::path* root = nullptr) {
    bool keep = false;
    const std::filesystem::path cacheRoot = sceneCacheRoot(scenePath, keep);
    if (root) *root = cacheRoot;
    std::error_code ec;
    std::filesystem::create_directories(cacheRoot, ec);
    return preparationArguments(helper, scenePath, cacheRoot, keep);
}

}  // namespace

void startPreparationEarly(const std::filesystem::path& scenePath) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(scenePath, ec)) startPreparationEarlyWith(locatePrepareOpenScript(), scenePath);
}

void startPreparationEarlyWith(const os_process::HelperScript& helper, const std::filesystem::path& scenePath) {
    std::error_code ec;
    // A second early start is ignored while one is held; it does not replace the first.
    if (g_earlyRun || !helper.found || !std::filesystem::is_regular_file(scenePath, ec)) return;
    EarlyRun early{helper, {}, {}};
    early.run.scenePath = scenePath;
    spawnRun(early.run, helper, runArguments(helper, scenePath, &early.cacheRoot));
    // A run that did not start is not kept, so prepareVrsceneWith tries again and tells the user
    // if that fails too.
    if (early.run.child.pid >= 0) g_earlyRun = std::move(early);
}

std::filesystem::path earlyPreparationFolder(const std::filesystem::path& scenePath) {
    if (!g_earlyRun || g_earlyRun->run.scenePath != scenePath) return {};
    // The converter takes both paths as absolute, normal ones.
    const std::filesystem::path source = std::filesystem::absolute(scenePath).lexically_normal();
    // With /work as the current folder, "in/../a.vrscene" becomes /work/a.vrscene before the name
    // is derived, and a cache root "cache" gives /work/cache/<name>.
    const std::string name = preparedFolderName(source);
    if (name.empty()) return {};
    return std::filesystem::absolute(g_earlyRun->cacheRoot).lexically_normal() / name;
}

std::optional<std::filesystem::path> prepareVrscene(const std::filesystem::path& scenePath, wl::WindowHandle owner,
                                                    bool& reused, bool& cancelled) {
    reused = false;
    cancelled = false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(scenePath, ec)) {
        reportOpenError(owner, "Scene file not found: " + scenePath.string(), scenePath);
        return std::nullopt;
    }
    return prepareVrsceneWith(locatePrepareOpenScript(), scenePath, owner, reused, cancelled);
}

std::optional<std::filesystem::path> prepareVrsceneWith(const os_process::HelperScript& helper,
                                                        const std::filesystem::path& scenePath, wl::WindowHandle owner,
                                                        bool& reused, bool& cancelled) {
    reused = false;
    cancelled = false;
    if (!helper.found) {
        themedMessageBox(owner, "Halcyte's scene converter is missing. Reinstall Halcyte.", kCaption,
                         wl::MB_OK | wl::MB_ICONERROR);
        return std::nullopt;
    }
    // An early run keeps its own start tick, so the dialog's seconds and the logged milliseconds
    // include the time before the dialog appeared.
    std::optional<PreparationRun> early = takeEarlyRun(helper, scenePath);
    PreparationRun run = early ? std::move(*early) : PreparationRun{};
    if (!early) {
        run.scenePath = scenePath;
        spawnRun(run, helper, runArguments(helper, scenePath));
    }
    if (run.child.pid < 0) {
        themedMessageBox(owner,
                         "The scene could not be opened: the converter did not start. Restart Halcyte and try again.",
                         kCaption, wl::MB_OK | wl::MB_ICONERROR);
        return std::nullopt;
    }

    const std::intptr_t end = runPreparationDialog(owner, run);
    if (end == kPreparationPreviewEnd && !run.previewProject.empty()) {
        // Copied before the run is moved away below, as it is still needed for the log and the
        // answer.
        const std::filesystem::path preview = run.previewProject;
        log_stream::Line("OPEN VRSCENE PREVIEW")
            .field("ms", wl::clockMs() - run.startTick)
            .text("project", preview.string())
            .write();
        // The helper is still working, so finishRun must not be called on this path: it would
        // block, and end the helper after 30 s. The process and its pipe go along with the run.
        continuePreparationInBackground(std::move(run));
        return preview;
    }
    const int code = finishRun(run);
    // Success rests on the dialog's end, which a prepared project decides; the exit code is only
    // logged.
    const bool ok = end == static_cast<std::intptr_t>(wl::IDOK);
    log_stream::Line("OPEN VRSCENE")
        .raw(ok ? " OK" : run.cancelling ? " CANCELLED" : " FAILED")
        .field("code", code)
        .field("reused", run.reused ? 1 : 0)
        .field("ms", wl::clockMs() - run.startTick)
        .text("project", run.preparedProject.string())
        .write();
    // Tested before the failure report, so a failure line printed by a helper that was told to
    // stop does not bring up an error box.
    if (run.cancelling) {
        cancelled = true;
        return std::nullopt;
    }
    if (ok && !run.preparedProject.empty()) {
        // Set only for a finished project; a preview, a cancel or a failure leaves the caller's
        // flag false.
        reused = run.reused;
        return run.preparedProject;
    }
    // The general text covers a helper that ended without printing a failure line.
    reportOpenError(owner, run.failure.empty() ? std::string("The scene could not be prepared.") : run.failure,
                    scenePath);
    return std::nullopt;
}

}  // namespace documents
