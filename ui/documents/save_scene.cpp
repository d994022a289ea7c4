/*
 * Saves the prepared scene through a child process and keeps the window responsive meanwhile.
 * saveScene checks the state, asks for a target and calls startSave, which writes a project file,
 * spawns the child and fills g_job. From then on pollSaveScene drains the child's output into a
 * log, reads progress from it and handles a cancel, driven by the dialog's job, by a closing loop
 * or by a background timer. finishSaveScene empties g_job and reports the result. None of this is
 * locked, so it belongs on one thread.
 */
#include "ui/documents/save_scene.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "platform/wl/message_queue.h"
#include "storage/host_settings.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "storage/safe_replace.h"
#include "storage/session_marker.h"
#include "ui/documents/child_stop.h"
#include "ui/documents/child_text.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_errors.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/document_file_dialog.h"
#include "ui/documents/progress_job.h"
#include "ui/documents/scene_extraction.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/progress_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace pui {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCaption = "Save scene with 3D content";
constexpr std::uintptr_t kBackgroundTimer = 0x5353;

struct SaveSceneJob {
    os_process::ChildProcess child;  // its output pipe; closing the pipe empties the record
    // Held apart from the child record because closing the pipe empties that record, while
    // polling, killing and the pending file's name still need the number.
    int pid = -1;                     // the child, also its process group
    // The scene path is remembered because the user may open another scene while a background save
    // runs.
    fs::path logPath, target, workFolder, cancelFile, scenePathAtStart;
    storage::HostBindings bindings;
    std::shared_ptr<ProgressJob> progress;
    bool cancelRequested = false;
    std::uint64_t cancelTick = 0;
    // Set when the grace time ran out. It prevents a second kill and tells the clean-up that a
    // pending file may be left over.
    bool groupEnded = false;
    std::optional<int> exitCode;
};

// The single slot for a save: not null means one is running. finishSaveScene takes the job out, so
// callers must test it again after each poll.
std::unique_ptr<SaveSceneJob> g_job;

wl::WindowHandle mainWindow() {
    const documents::DocumentHooks& hooks = documents::documentHooks();
    return hooks.mainWindow ? hooks.mainWindow() : 0;
}

void saveSceneStatus(const std::string& text) {
    if (documents::documentHooks().statusMessage) documents::documentHooks().statusMessage(text);
}

// The child's output so far, appended to its log file.
void drainOutput(SaveSceneJob& job) {
    if (job.child.outputFd < 0) return;
    std::string text;
    bool open = true;
    // Reads until a pass adds nothing or the pipe reports its end. Comparing the size with the one
    // before the pass keeps an open but silent pipe from looping forever.
    for (std::size_t before = 0; open; before = text.size()) {
        open = os_process::readAvailable(job.child.outputFd, text);
        if (text.size() == before) break;
    }
    // Appending matters, as each poll adds its piece to the log that the progress and failure
    // lines are read from.
    if (!text.empty()) std::ofstream(job.logPath, std::ios::binary | std::ios::app) << text;
    if (!open) os_process::closeOutput(job.child);
}

void requestCancel(SaveSceneJob& job) {
    if (job.cancelRequested) return;
    job.cancelRequested = true;
    job.cancelTick = ProgressJob::nowMs();
    // Creates an empty file; its presence alone is the request, and the tick above starts the
    // grace time.
    std::ofstream(job.cancelFile, std::ios::binary | std::ios::trunc);
}

// The pending file a child that was ended midway left in the work folder or beside the target.
void removePending(const SaveSceneJob& job) {
    // For a target room.halcyte and pid 4242 the name is room.halcyte.pending-4242. Removing a
    // file that does not exist is no error, so both places can simply be tried.
    const std::string name = job.target.filename().string() + ".pending-" + std::to_string(job.pid);
    std::error_code error;
    fs::remove(job.workFolder / name, error);
    fs::remove(job.target.parent_path() / name, error);
}

// Asks the child to stop, ending its group when it does not; waits for it.
void stopChild(SaveSceneJob& job) {
    if (job.exitCode) return;
    job.cancelRequested = true;
    const std::uint64_t started = ProgressJob::nowMs();
    // The callback keeps emptying the pipe during the wait; a child blocked on a full pipe could
    // not get as far as noticing the cancel file.
    job.exitCode = documents::stopChildThroughCancelFile(job.pid, job.cancelFile, documents::kCancelGraceMs,
                                                         [&job] { drainOutput(job); });
    // Judged by the time spent: a wait that lasted the whole grace time counts as a group that was
    // ended.
    job.groupEnded = ProgressJob::nowMs() - started >= documents::kCancelGraceMs;
    // Fetches what the child wrote between the last callback and its end.
    drainOutput(job);
    if (job.groupEnded) removePending(job);
}

void removeWorkFolder(const SaveSceneJob& job) {
    std::error_code error;
    fs::remove_all(job.workFolder, error);
}

void finishSaveScene() {
    // Emptying the slot first makes a second call return at once, also one from a timer tick while
    // the error box below is open. The local owner frees the job on every return.
    std::unique_ptr<SaveSceneJob> job = std::move(g_job);
    if (!job) return;
    // Must come before the log is searched, or the child's last lines, the failure reason among
    // them, could be missing.
    drainOutput(*job);
    os_process::closeOutput(job->child);
    // A missing exit code counts as failure. Only the code decides: a child that returned 0
    // despite a cancel request is treated as a completed save.
    const int code = job->exitCode.value_or(1);
    const std::uint64_t elapsed = ProgressJob::nowMs() - job->progress->startTick;
    if (code != 0) {
        if (job->groupEnded) removePending(*job);
        std::string message = documents::lastLineStartingWith(job->logPath, "EXPORT FAILED");
        log_stream::writeLine(std::string("HALCYTE SAVE SCENE ") + (job->cancelRequested ? "cancelled" : "failed") +
                              " exit=" + std::to_string(code) + " " + log_stream::escapeValue(message) +
                              " log=" + log_stream::escapeValue(job->logPath.string()));
        // A cancel needs no log, so the work folder goes. After a failure it stays, because the
        // box names the log inside it.
        if (job->cancelRequested) {
            saveSceneStatus("Saving the scene was canceled; nothing was replaced.");
            removeWorkFolder(*job);
            return;
        }
        if (message.empty()) message = "The save process ended with code " + std::to_string(code) + ".";
        saveSceneStatus("Saving the scene failed; nothing was replaced.");
        documents::showSaveError(kCaption, "The scene was not saved (the previous file, if any, is unchanged):\n\n" + message +
                                               "\n\nsee " + job->logPath.string());
        return;
    }
    std::error_code error;
    // On an error file_size returns the largest possible value, hence the tests of error that put
    // 0 in its place.
    const std::uintmax_t size = fs::file_size(job->target, error);
    log_stream::Line("HALCYTE SAVE SCENE ok").text("file", job->target.string()).field("bytes", error ? 0 : size)
        .field("ms", elapsed).write();
    const documents::DocumentHooks& hooks = documents::documentHooks();
    const fs::path openScene = hooks.openScenePath ? hooks.openScenePath() : fs::path();
    try {
        // The new file becomes the current document only while the scene it was made from is still
        // open; otherwise it just joins the recent files.
        if (documents::sameFile(openScene, job->scenePathAtStart))
            documents::setCurrentDocument(job->target, storage::DocumentKind::Scene, job->scenePathAtStart);
        else
            documents::addRecentFile(job->target);
    } catch (const std::exception& e) {
        log_stream::writeLine("HALCYTE SAVE SCENE document failed: " + log_stream::escapeValue(e.what()));
    }
    // The scene file is already in place here, so an index that cannot be written is logged and
    // the save still counts as done.
    try {
        storage::recordHostSettingsFile(job->bindings, job->target, "scene");
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("HALCYTE HOST INDEX failed: ") + log_stream::escapeValue(e.what()));
    }
    // Rounds to whole seconds: 12600 ms shows as 13 s. The size is cut instead, so 7900000 bytes
    // show as 7 MB.
    const long long seconds = std::llround(static_cast<double>(elapsed) / 1000.0);
    saveSceneStatus("Scene saved with 3D content: " + job->target.filename().string() + " (" +
           std::to_string((error ? 0 : size) / 1048576) + " MB, " + std::to_string(seconds) + " s)");
    removeWorkFolder(*job);
}

// One step of a running save, harmless without one. It collects output first, then deals with a
// cancel, then looks for the exit, so the progress read below comes from a fresh log.
void pollSaveScene() {
    if (!g_job) return;
    SaveSceneJob& job = *g_job;
    drainOutput(job);
    if (job.progress->cancelled && !job.cancelRequested) requestCancel(job);
    // The kill happens once. The exit code it leads to is picked up by the poll below, in this
    // step or a later one.
    if (job.cancelRequested && !job.groupEnded && ProgressJob::nowMs() - job.cancelTick >= documents::kCancelGraceMs) {
        os_process::killGroup(job.pid);
        job.groupEnded = true;
    }
    if (!job.exitCode) job.exitCode = os_process::pollExit(job.pid, true);
    if (!job.exitCode) {
        const std::string line = documents::lastLineStartingWith(job.logPath, "EXPORT PROGRESS ");
        // The prefix is 16 characters long, so a longer line has something after it. "EXPORT
        // PROGRESS 42.5" gives 0.425; text that is no number leaves the former progress standing.
        if (line.size() > 16) {
            double percent = 0;
            const char* begin = line.data() + 16;
            if (std::from_chars(begin, line.data() + line.size(), percent).ec == std::errc()) job.progress->progress = percent / 100.0;
        }
        job.progress->setStatus("Writing the scene");
        if (job.progress->background)
            saveSceneStatus("Saving scene with 3D content: " +
                   std::to_string(static_cast<int>(100.0 * std::max(job.progress->progress.load(), 0.0))) + " %");
        return;
    }
    job.progress->done = true;
    // In the background no loop in saveScene is left to finish the job. The call destroys it, so
    // the reference above must not be used afterwards.
    if (job.progress->background) finishSaveScene();
}

void backgroundTick(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) {
    // Polling may finish the save and empty the slot; the second test then stops the timer within
    // the same tick.
    if (g_job) pollSaveScene();
    if (!g_job) wl::killTimer(0, kBackgroundTimer);
}

void startSave(const fs::path& target) {
    const documents::DocumentHooks& hooks = documents::documentHooks();
    // Comes first so that a target that cannot be replaced raises its error before a folder or a
    // child exists.
    storage::ensureReplaceable(target);
    auto job = std::make_unique<SaveSceneJob>();
    job->target = target;
    job->scenePathAtStart = hooks.openScenePath ? hooks.openScenePath() : fs::path();
    // Read now and recorded after the save, so the entry belongs to the scene that was saved even
    // if another is open by then.
    job->bindings = storage::readHostBindings(job->scenePathAtStart.parent_path());
    job->progress = std::make_shared<ProgressJob>();
    job->progress->setStatus("Starting");
    job->workFolder = storage::createProcessTempFolder() /
                      ("HalcyteSaveScene-" + std::to_string(::getpid()) + "-" + std::to_string(ProgressJob::nowMs()));
    fs::create_directories(job->workFolder);
    // Limits the folder to its owner before the project file and the log are written into it.
    fs::permissions(job->workFolder, fs::perms::owner_all);
    const fs::path projectFile = job->workFolder / "project.pstudio";
    // The saved scene shows what the studio shows: objects the host hid stay hidden in it.
    StudioProject project = hooks.capture();
    if (hooks.hostHiddenObjects) project.mergeNameList(hooks.hostHiddenObjects());
    storage::writeStudioProjectFile(projectFile, project);
    job->cancelFile = job->workFolder / "cancel.request";
    job->logPath = job->workFolder / "save-scene.log";
    // Creates the log empty, so the appends start from nothing and the first poll finds a file. A
    // failure here stops the save before the child starts.
    if (!std::ofstream(job->logPath, std::ios::binary | std::ios::trunc)) throw std::runtime_error("Cannot create the save log");
    os_process::SpawnOptions options;
    options.workingFolder = job->workFolder;
    job->child = os_process::spawnWithPipe({executableFile().string(), "--export-player-package", projectFile.string(),
                                            target.string(), "--save-scene", "--cancel-file", job->cancelFile.string()},
                                           options);
    if (job->child.pid < 0) throw std::runtime_error("Cannot start the save process (" + job->child.error + ")");
    job->pid = job->child.pid;
    (void)storage::writeSessionMarker(job->scenePathAtStart.parent_path(), static_cast<std::uint32_t>(job->pid), "save-scene");
    log_stream::Line("HALCYTE SAVE SCENE start").field("pid", job->pid).text("file", target.string()).write();
    g_job = std::move(job);
    // The step goes through g_job instead of capturing the job, so a tick after the end finds an
    // empty slot and does nothing.
    g_job->progress->tick = [] { pollSaveScene(); };
}

}  // namespace

bool saveSceneRunning() { return g_job != nullptr; }

void saveScene() {
    const documents::DocumentHooks& hooks = documents::documentHooks();
    // Starting another save would overwrite the slot and lose track of the running child.
    if (g_job) {
        themedMessageBox(mainWindow(), "A scene is already being saved. Wait for it to finish.", kCaption, wl::MB_ICONINFORMATION);
        return;
    }
    // startSave calls the capture hook without testing it, so this check has to stay ahead of it.
    if (!hooks.capture || !hooks.sceneOpen || !hooks.sceneOpen()) return;
    if (!render_queue::isSceneComplete()) {
        themedMessageBox(mainWindow(),
                         (render_queue::sceneStillFinishingText() + "\n\nSave scene with 3D content is available then.").c_str(),
                         kCaption, wl::MB_ICONINFORMATION);
        return;
    }
    const std::optional<fs::path> chosen =
        documents::chooseDocumentFile(true, kCaption, documents::defaultDocumentStem() + " scene.halcyte", false);
    if (!chosen) return;
    try {
        startSave(*chosen);
    } catch (const std::exception& e) {
        log_stream::writeLine("HALCYTE SAVE SCENE failed: " + log_stream::escapeValue(e.what()));
        // A child already started could still replace the target: it is stopped first.
        if (g_job) {
            stopChild(*g_job);
            os_process::closeOutput(g_job->child);
            g_job.reset();
        }
        documents::showSaveError(kCaption, "The scene was not saved:\n\n" + documents::packageErrorText(e));
        return;
    }
    // A shared owner of its own: the dialog works on this object, which must outlive a job that is
    // finished and freed while the dialog is open.
    std::shared_ptr<ProgressJob> progress = g_job->progress;
    const std::intptr_t ended = progress_dialog::runProgressDialog(
        mainWindow(), kCaption, chosen->filename().string(),
        "The file holds the whole prepared scene: it opens without 3ds Max / Blender and without any cache. Your scene "
        "folder is not modified.",
        *progress, true);
    if (ended != progress_dialog::kProgressDialogBackground) {
        // The dialog can close before the child has ended, for example after a cancel. Polling
        // goes on every 50 ms until finishSaveScene empties the slot.
        while (g_job) {
            pollSaveScene();
            // The poll may already have finished a job marked as background, hence the new test of
            // g_job.
            if (g_job && g_job->exitCode) finishSaveScene();
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;
    }
    // The save may have ended before this point; a timer is needed only while a job is left.
    if (g_job) {
        saveSceneStatus("Saving scene with 3D content in the background...");
        wl::setTimer(0, kBackgroundTimer, 500, backgroundTick);
    }
}

}  // namespace pui
