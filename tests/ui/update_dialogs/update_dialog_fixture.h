#pragma once
// A started updater controller with a recording engine, a main window, and a script that
// acts inside a modal dialog once the state it waits for has arrived.

#include "platform/wl/controls.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/update/update_log.h"
#include "ui/updater/update_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace update_dialogs_test {

namespace hu = halcyte_update;
namespace ui = halcyte_update_ui;

// Steps run in order from a timer inside the modal loop: each waits for its condition.
struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

struct Script {
    std::vector<Step> steps;
    std::size_t next = 0;
    bool timedOut = false;
    std::chrono::steady_clock::time_point deadline;
};

inline Script& script() {
    static Script s;
    return s;
}

inline void scriptTick(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    Script& s = script();
    if (s.next >= s.steps.size()) {
        wl::killTimer(0, id);
        return;
    }
    if (std::chrono::steady_clock::now() > s.deadline) {
        s.timedOut = true;
        wl::killTimer(0, id);
        for (const wl::WindowHandle open : {ui::uiState().requiredDialog, ui::uiState().updatesPage})
            if (open && wl::isWindow(open)) wl::endDialog(open, 99);
        return;
    }
    if (!s.steps[s.next].ready()) return;
    const std::size_t at = s.next++;
    s.steps[at].act();
}

// Arms the steps; the modal dialog the test then opens runs them.
inline void runInside(std::vector<Step> steps) {
    Script& s = script();
    s = Script{};
    s.steps = std::move(steps);
    s.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    wl::setTimer(0, 0x5157, 5, scriptTick);
}

inline void expectScriptDone() {
    EXPECT_FALSE(script().timedOut) << "timed out waiting at step " << script().next;
    EXPECT_EQ(script().next, script().steps.size());
}

inline std::string itemText(wl::WindowHandle dialog, int id) { return wl::getDlgItemText(dialog, id); }
inline bool itemEnabled(wl::WindowHandle dialog, int id) { return wl::isWindowEnabled(wl::getDlgItem(dialog, id)); }
inline void click(wl::WindowHandle dialog, int id) { wl::sendMessage(wl::getDlgItem(dialog, id), wl::BM_CLICK, 0, 0); }

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline hu::UpdateManifest manifest(const std::string& version, std::uint64_t installerSize, bool notes) {
    hu::UpdateManifest m;
    m.schema = 1;
    m.product = "studio";
    m.channel = "stable";
    m.version = version;
    if (notes) m.releaseNotesEn = "Faster denoising.";
    if (installerSize) m.files.push_back({"installer", "Halcyte-" + version + ".exe", "https://u.example/i.exe", installerSize,
                                          std::string(64, 'a'), false, ""});
    return m;
}

class UpdaterFixture : public ::testing::Test {
protected:
    std::filesystem::path folder;
    wl::WindowHandle main = 0;
    std::vector<hu::CheckJob> checks;
    int downloads = 0, closes = 0;
    std::string busy;  // non-empty: the studio is busy for this reason

    hu::InstallInfo installInfo(bool enabled) {
        hu::InstallInfo info;
        info.installedVersion = enabled ? "0.8.0" : "";
        info.dataFolder = folder.string();
        info.downloadFolder = (folder / "downloads").string();
        info.enabled = enabled;
        if (!enabled) info.disabledReason = "Automatic updates are off in a development build.";
        return info;
    }

    void startUpdater(bool enabled = true) {
        folder = std::filesystem::temp_directory_path() /
                 ("halcyte-update-dialogs-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        wl::registerStandardControls();
        main = wl::createWindowEx(0, "Static", "Halcyte", wl::WS_POPUP | wl::WS_VISIBLE, 0, 0, 800, 600, 0, 0);
        ui::HostHooks hooks;
        hooks.mainWindow = [this] { return main; };
        hooks.busyReason = [this](std::string& reason) {
            reason = busy;
            return !busy.empty();
        };
        hooks.requestClose = [this] { ++closes; };
        ui::UpdaterEngine engine;
        engine.runCheck = [this](std::unique_ptr<hu::CheckJob> job) { checks.push_back(*job); };
        engine.runDownload = [this](std::unique_ptr<ui::DownloadJob>) { ++downloads; };
        engine.findVerifiedDownload = [](const hu::InstallInfo&, const hu::ManifestFile&) { return std::string(); };
        ui::start(installInfo(enabled), std::move(hooks), std::move(engine));
        // The automatic checks stay out of the way of the scripted ones.
        wl::killTimer(ui::uiState().messageWindow, ui::kFirstCheckTimer);
        wl::killTimer(ui::uiState().messageWindow, ui::kPeriodicCheckTimer);
    }

    void TearDown() override {
        ui::resetUpdaterForTests();
        if (main && wl::isWindow(main)) wl::destroyWindow(main);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string updateLog() { return readFile(folder / "update.log"); }

    void postToController(std::uint32_t message, void* payload) {
        wl::postMessage(ui::uiState().messageWindow, message, 0, reinterpret_cast<std::intptr_t>(payload));
    }
    void postDownloadDone(bool ok, const std::string& version, const std::string& error = {}) {
        auto* outcome = new ui::DownloadOutcome{ok, ok ? (folder / "installer.exe").string() : std::string(), error, version};
        postToController(ui::kDownloadDoneMessage, outcome);
    }
    void postProgress(std::uint64_t received) {
        ui::uiState().worker->received = received;
        postToController(ui::kDownloadProgressMessage, nullptr);
    }
    bool popupShown() {
        const ui::UiState& s = ui::uiState();
        return s.popupWindow && wl::isWindow(s.popupWindow) && wl::isWindowVisible(s.popupWindow);
    }
};

}  // namespace update_dialogs_test
