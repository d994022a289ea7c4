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
    if (!run.exitCode) {
        std::optional<int> code = os_process::waitExit(run.child.pid, kFinalWaitMs, true);
        if (!code) {
            endPreparationGroup(run);
            code = os_process::waitExit(run.child.pid, -1, true);
        }
        run.exitCode = run.endedByUs ? 3 : code.value_or(1);
    }
    run.pumpOutput();
    os_process::closeOutput(run.child);
    return *run.exitCode;
}

}  // namespace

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
    bool keep = false;
    const std::filesystem::path cacheRoot = sceneCacheRoot(scenePath, keep);
    std::error_code ec;
    std::filesystem::create_directories(cacheRoot, ec);
    const std::vector<std::string> argv = preparationArguments(helper, scenePath, cacheRoot, keep);
    os_process::SpawnOptions options;
    options.workingFolder = helper.script.parent_path();
    PreparationRun run;
    run.scenePath = scenePath;
    run.child = os_process::spawnWithPipe(argv, options);
    if (run.child.pid < 0) {
        themedMessageBox(owner,
                         "The scene could not be opened: the converter did not start. Restart Halcyte and try again.",
                         kCaption, wl::MB_OK | wl::MB_ICONERROR);
        return std::nullopt;
    }
    run.startTick = wl::clockMs();
    log_stream::writeLine("OPEN VRSCENE START " + joinedForLog(argv));

    const std::intptr_t end = runPreparationDialog(owner, run);
    if (end == kPreparationPreviewEnd && !run.previewProject.empty()) {
        const std::filesystem::path preview = run.previewProject;
        log_stream::Line("OPEN VRSCENE PREVIEW")
            .field("ms", wl::clockMs() - run.startTick)
            .text("project", preview.string())
            .write();
        continuePreparationInBackground(std::move(run));
        return preview;
    }
    const int code = finishRun(run);
    const bool ok = end == static_cast<std::intptr_t>(wl::IDOK);
    log_stream::Line("OPEN VRSCENE")
        .raw(ok ? " OK" : run.cancelling ? " CANCELLED" : " FAILED")
        .field("code", code)
        .field("reused", run.reused ? 1 : 0)
        .field("ms", wl::clockMs() - run.startTick)
        .text("project", run.preparedProject.string())
        .write();
    if (run.cancelling) {
        cancelled = true;
        return std::nullopt;
    }
    if (ok && !run.preparedProject.empty()) {
        reused = run.reused;
        return run.preparedProject;
    }
    reportOpenError(owner, run.failure.empty() ? std::string("The scene could not be prepared.") : run.failure,
                    scenePath);
    return std::nullopt;
}

}  // namespace documents
