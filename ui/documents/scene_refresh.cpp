/*
 * Detects a scene prepared by an older version, offers to update it, and runs the converter's
 * refresh script as a child process. Control moves by timers on the main window:
 * checkPreparedSceneVersion arms the offer, promptSceneUpdate asks, startSceneRefresh spawns the
 * helper, and pollSceneRefresh follows it until finishSceneRefresh opens the result. The offer and
 * the running refresh are two file-wide states, so there is at most one of each. abortSceneRefresh
 * drops both.
 */
#include "ui/documents/scene_refresh.h"

#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/prepare_version.h"
#include "ui/documents/document_services.h"
#include "ui/documents/preparation_run.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace documents {
namespace {

constexpr std::uint16_t kPromptNote = 4101;

// The one running helper. `output` holds the tail of what it printed, and the two flags record
// what was stale at the start, because g_offer may change while the helper runs.
struct SceneRefresh {
    bool running = false;
    os_process::ChildProcess child;
    std::uint64_t startTick = 0;
    std::string output;
    bool materialsStale = false;
    bool lightsStale = false;
};

// An empty folder means that no offer is pending; the other fields count only while it is set.
struct PendingOffer {
    std::filesystem::path folder;
    std::string prompt;
    bool materialsStale = false;
    bool lightsStale = false;
};

SceneRefresh g_refresh;
PendingOffer g_offer;

const DocumentHooks& hooks() { return documentHooks(); }
wl::WindowHandle mainWindow() { return hooks().mainWindow ? hooks().mainWindow() : 0; }
// Dialogs are owned by the top-level window; the main window itself is used when it has no such
// ancestor.
wl::WindowHandle rootWindow() {
    const wl::WindowHandle main = mainWindow();
    const wl::WindowHandle root = main ? wl::getAncestor(main, wl::GA_ROOT) : 0;
    return root ? root : main;
}
void sceneRefreshStatus(const std::string& text) {
    if (hooks().statusMessage) hooks().statusMessage(text);
}

void onOfferTimer(wl::WindowHandle window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // Timers repeat, so this one is stopped before the prompt opens. Otherwise it could fire again
    // while the modal dialog is handling messages.
    wl::killTimer(window, id);
    promptSceneUpdate();
}
void onRefreshTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { pollSceneRefresh(); }

void stopTimer(std::uintptr_t id) {
    if (const wl::WindowHandle main = mainWindow()) wl::killTimer(main, id);
}

// Reads what the helper wrote since the last call, keeping only the output's tail.
void readOutput() {
    if (g_refresh.child.outputFd < 0) return;
    os_process::readAvailable(g_refresh.child.outputFd, g_refresh.output);
    if (g_refresh.output.size() > kRefreshOutputCap)
        g_refresh.output.erase(0, g_refresh.output.size() - kRefreshOutputCap);
}

// Returns 1 from the dialog for the update button and 2 for any other command or for closing the
// window, so dismissing the dialog never starts an update.
std::intptr_t promptProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (message == wl::WM_INITDIALOG) {
        wl::setDlgItemText(dialog, kPromptNote, g_offer.prompt);
        return 1;
    }
    if (message == wl::WM_COMMAND) {
        const int id = static_cast<int>(wl::loWord(wParam));
        wl::endDialog(dialog, id == 1 ? 1 : 2);
        return 1;
    }
    if (message == wl::WM_CLOSE) {
        wl::endDialog(dialog, 2);
        return 1;
    }
    return 0;
}

// The updated scene named by the last "REFRESH RESULT " line; empty when none can be read.
std::filesystem::path refreshedScene(const std::string& output) {
    const std::size_t at = output.rfind("REFRESH RESULT ");
    if (at == std::string::npos) return {};
    // 15 is the length of "REFRESH RESULT " with its trailing space; it must change with the
    // marker.
    const std::size_t begin = at + 15;
    const std::size_t end = output.find('\n', begin);
    // The JSON runs to the end of its line, or of the output if no line feed follows. Text that
    // does not parse gives a value that is not an object, not an exception.
    const nlohmann::json result =
        nlohmann::json::parse(output.substr(begin, end == std::string::npos ? std::string::npos : end - begin), nullptr, false);
    if (!result.is_object()) return {};
    const auto scene = result.find("scene");
    if (scene == result.end() || !scene->is_string()) return {};
    return std::filesystem::path(scene->get<std::string>());
}

}  // namespace

// Trailing line ends are stripped first, or output ending in a line feed would give an empty line:
// "a\nb\r\n" gives "b". Empty output gives an empty string.
std::string lastOutputLine(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
    const std::size_t feed = output.rfind('\n');
    return std::string(feed == std::string_view::npos ? output : output.substr(feed + 1));
}

// Text for the log only; the child gets the argument list itself. Arguments that are empty or hold
// a space, tab or quote are put in quotes, so their limits stay visible.
std::string commandLineText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& argument : argv) {
        if (!text.empty()) text += ' ';
        const std::string escaped = log_stream::escapeValue(argument);
        if (escaped.empty() || escaped.find_first_of(" \t\"") != std::string::npos) {
            text += '"';
            for (char c : escaped) text += c == '"' ? std::string("\\\"") : std::string(1, c);
            text += '"';
        } else {
            text += escaped;
        }
    }
    return text;
}

bool sceneRefreshRunning() { return g_refresh.running; }
std::filesystem::path pendingSceneOffer() { return g_offer.folder; }

// Logs the version state of the folder holding the scene and, when stages are stale, warns in the
// status line. With `offerUpdate` false it stops at the warning and no offer is stored.
void checkPreparedSceneVersion(const std::filesystem::path& scenePath, bool offerUpdate) {
    const std::filesystem::path folder = scenePath.parent_path();
    const PrepareVersion version = PrepareVersion::read(folder);
    const bool stale = !version.staleStages.empty();
    log_stream::writeLine(std::string("PREPARE VERSION ") + (stale ? "stale" : "current") +
                          " stamped=" + (version.stamped ? "1" : "0") +
                          " stages=" + (stale ? log_stream::escapeValue(version.describeChanges()) : std::string("-")) +
                          " texture_size=" + std::to_string(version.textureSize) +
                          " rgba8_dropped=" + (version.rgba8Dropped ? "1" : "0"));
    // Drops the offer of the scene opened before. If its timer is still due, promptSceneUpdate
    // finds the folder empty and does nothing.
    g_offer.folder.clear();
    if (!stale) return;
    std::string names;
    // Joins the stages as "materials, lights" for both the status line and the prompt.
    for (const std::string& stage : version.staleStages) names += (names.empty() ? "" : ", ") + stage;
    sceneRefreshStatus("This scene was prepared by an older Halcyte (" + names + "): it may render incorrectly. Update the scene to fix it.");
    if (!offerUpdate) return;
    // Only these two stages are remembered by name, since they decide which of the user's
    // overrides finishSceneRefresh clears.
    const auto holds = [&](const char* stage) {
        return std::find(version.staleStages.begin(), version.staleStages.end(), stage) != version.staleStages.end();
    };
    g_offer.folder = folder;
    g_offer.materialsStale = holds("materials");
    g_offer.lightsStale = holds("lights");
    g_offer.prompt = std::string("This scene was prepared by ") +
                     (version.stamped ? "an older version of Halcyte" : "a version of Halcyte without version information") +
                     ". Materials or textures may render incorrectly (for example albedo and AO maps from before a fix)."
                     "\r\n\r\nStale stages: " + names +
                     ".\r\n\r\nUpdate scene prepares only these stages again from the original export, into a new folder "
                     "beside this one, and opens it with your camera and settings. The original folder is not changed.";
    // The prompt comes 600 ms later from the timer, so this function returns without waiting for
    // an answer. Without a main window the offer stays stored and nothing is shown.
    if (const wl::WindowHandle main = mainWindow()) wl::setTimer(main, kSceneOfferTimer, 600, onOfferTimer);
}

// Also stops the timer itself, so a direct call does not lead to a second prompt. It does nothing
// without a main window or an offer, or while a refresh runs.
void promptSceneUpdate() {
    stopTimer(kSceneOfferTimer);
    if (!mainWindow() || g_offer.folder.empty() || g_refresh.running) return;
    ThemedForm form("Update scene", 520);
    form.addNote(kPromptNote, "", 6).addButton(1, "Update scene", true).addButton(2, "Open anyway");
    const std::intptr_t chosen = form.runModal(rootWindow(), promptProc, 0);
    // The folder is tested again because messages handled during the modal dialog may have cleared
    // the offer, as abortSceneRefresh does.
    if (chosen == 1 && !g_offer.folder.empty()) {
        startSceneRefresh(g_offer.folder, g_offer.materialsStale, g_offer.lightsStale);
        return;
    }
    sceneRefreshStatus("Scene prepared by an older Halcyte: it may render incorrectly. Reopen the project to update it.");
}

// Starts the helper and returns at once; a missing script and a failed spawn give the same status
// message and leave g_refresh as it was.
void startSceneRefresh(const std::filesystem::path& folder, bool materialsStale, bool lightsStale) {
    if (g_refresh.running) {
        sceneRefreshStatus("The scene is already being updated.");
        return;
    }
    const os_process::HelperScript helper = locatePrepareRefreshScript();
    if (!helper.found) {
        sceneRefreshStatus("The scene could not be updated: the converter did not start.");
        return;
    }
    // Each path is one argument: no quoting for a shell, so no path can shift the others.
    const std::vector<std::string> argv{helper.interpreter.string(), "-B", helper.script.string(), folder.string()};
    os_process::SpawnOptions options;
    options.workingFolder = helper.script.parent_path();
    // A raised nice value lowers the helper's priority, which leaves the processor to the
    // interface first.
    options.niceIncrement = 5;
    const os_process::ChildProcess child = os_process::spawnWithPipe(argv, options);
    if (child.pid < 0) {
        sceneRefreshStatus("The scene could not be updated: the converter did not start.");
        return;
    }
    // Replaces the whole state, so no output or flag of an earlier run is carried over.
    g_refresh = SceneRefresh{true, child, wl::clockMs(), {}, materialsStale, lightsStale};
    log_stream::writeLine("PREPARE REFRESH START " + commandLineText(argv));
    if (const wl::WindowHandle main = mainWindow()) wl::setTimer(main, kSceneRefreshTimer, 250, onRefreshTimer);
}

// One timer pass: takes in new output, then either shows progress or, once the helper has exited,
// hands over to finishSceneRefresh. A pass with no refresh running just stops the timer.
void pollSceneRefresh() {
    if (!g_refresh.running) {
        stopTimer(kSceneRefreshTimer);
        return;
    }
    readOutput();
    const std::optional<int> exitCode = os_process::pollExit(g_refresh.child.pid);
    if (!exitCode) {
        std::string line = lastOutputLine(g_refresh.output);
        // The prefix is 9 characters long, so "refresh: textures" is shown as "textures".
        if (line.size() > 8 && line.starts_with("refresh: ")) line.erase(0, 9);
        char seconds[32];
        // Whole seconds, rounded: 2600 ms is shown as "3".
        std::snprintf(seconds, sizeof seconds, "%.0f", static_cast<double>(wl::clockMs() - g_refresh.startTick) / 1000.0);
        const std::string text = "Updating scene  \xC2\xB7  " + (line.empty() ? std::string("starting") : line) +
                                 "  \xC2\xB7  " + seconds + " s";
        if (hooks().statusLineText) hooks().statusLineText(text);
        return;
    }
    g_refresh.child.pid = -1;  // reaped: nothing of that id is ours any more
    // The helper may have written between the first read and its exit. Without this second read
    // its last lines, and with them the result, could be lost.
    readOutput();
    finishSceneRefresh(*exitCode);
}

void finishSceneRefresh(int exitCode) {
    stopTimer(kSceneRefreshTimer);
    // The state is moved out and reset before anything is shown or opened. Code that runs from the
    // message box or the hooks then sees no refresh running and may start another.
    SceneRefresh done = std::move(g_refresh);
    g_refresh = SceneRefresh{};
    os_process::closeOutput(done.child);
    log_stream::writeLine("PREPARE REFRESH exit=" + std::to_string(exitCode) +
                          " ms=" + std::to_string(wl::clockMs() - done.startTick));
    if (exitCode != 0) {
        const std::string reason = lastOutputLine(done.output);
        // Exit code 2 is the helper's answer that nothing needed updating, so it gets a status
        // line and no error box.
        if (exitCode == 2) {
            sceneRefreshStatus("The scene is already up to date.");
            return;
        }
        sceneRefreshStatus("Scene update failed: " + reason);
        log_stream::writeLine("PREPARE REFRESH failed: " + log_stream::escapeValue(reason));
        const std::string text = "The scene could not be updated.\n\n" + reason;
        themedMessageBox(rootWindow(), text.c_str(), "Update scene", wl::MB_ICONWARNING);
        return;
    }
    const std::filesystem::path scene = refreshedScene(done.output);
    std::error_code error;
    // Exit code 0 alone is not enough: the named scene must exist, and both hooks are needed to
    // build and open the new project.
    if (scene.empty() || !std::filesystem::exists(scene, error) || !hooks().capture || !hooks().requestProject) {
        sceneRefreshStatus("Scene update finished but its result could not be read.");
        return;
    }
    // Captured now and not at the start, so changes the user made while the helper ran are carried
    // into the updated scene.
    StudioProject project = hooks().capture();
    project.scenePath = scene;
    // Overrides are cleared only for a stage that was prepared again. With only the lights stale,
    // the materials stay, while light overrides, transforms and the host animation go back to
    // their defaults.
    if (done.materialsStale) project.materials.clear();
    if (done.lightsStale) {
        project.lightOverrides.clear();
        project.transforms = TransformOverrides{};
        project.animation.host = HostAnimation{};
    }
    hooks().requestProject(std::move(project));
    sceneRefreshStatus("Scene updated: opening the updated scene.");
}

// Ends a running refresh without a message and without opening a result, and withdraws a pending
// offer. It may be called when neither exists.
void abortSceneRefresh() {
    if (g_refresh.running) {
        stopTimer(kSceneRefreshTimer);
        // The helper's whole group: whatever it started ends with it.
        if (g_refresh.child.pid > 0) {
            os_process::killGroup(g_refresh.child.pid);
            os_process::waitExit(g_refresh.child.pid, 2000);
        }
        os_process::closeOutput(g_refresh.child);
        g_refresh = SceneRefresh{};
    }
    stopTimer(kSceneOfferTimer);
    g_offer.folder.clear();
}

}  // namespace documents
