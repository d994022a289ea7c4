#pragma once
// A studio shell on the headless backend for one test: its own user folders, a clock the
// test moves, and helpers that pump, answer message boxes and write projects.

#include "platform/wl/backend.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/project_file.h"
#include "storage/storage_test_support.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "support/log_capture.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace shell_test {

namespace fs = std::filesystem;

// The layer clock runs with the steady clock; a test moves it on by adding to the offset.
inline std::atomic<std::uint64_t> g_offset{1'000'000};
inline std::uint64_t steadyMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
inline std::uint64_t testClock() { return g_offset.load() + steadyMs(); }

// While one lives, the layer clock stands still but for what the test adds to the offset: a
// test that counts a span to the millisecond (a message shown for eight seconds, not one
// millisecond less) must not lose the time a loaded machine takes between two of its steps.
class HeldClock {
public:
    HeldClock() : at_(steadyMs()) {
        wl::setClock([at = at_] { return g_offset.load() + at; });
    }
    ~HeldClock() { wl::setClock(testClock); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

private:
    std::uint64_t at_;
};

inline void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        if (studio::translateStudioAccelerator(m)) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

inline std::string allTexts(wl::WindowHandle w) {
    std::string out = wl::getWindowText(w);
    for (wl::WindowHandle c : wl::descendantWindows(w)) out += "\n" + wl::getWindowText(c);
    return out;
}

// Answers the next message box with Enter; its heading and text are then on the clipboard.
struct BoxAnswer {
    bool shown = false;
    std::string texts() const { return wl::getClipboardText(); }
};
inline BoxAnswer* g_box = nullptr;
inline void boxTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    wl::WindowHandle box = currentMessageBoxWindow();
    if (!box || !wl::isWindowVisible(box)) return;
    wl::killTimer(0, id);
    if (g_box) g_box->shown = true;
    // Ctrl+C copies the box's heading and text; Enter closes it.
    wl::setClipboardText("");
    wl::injectKey(wl::VK_CONTROL, true);
    wl::injectKeyStroke('C');
    wl::injectKey(wl::VK_CONTROL, false);
    wl::injectKeyStroke(wl::VK_RETURN);
}
inline void answerNextBox(BoxAnswer& answer) {
    g_box = &answer;
    wl::setTimer(0, 4242, 1, boxTimer);
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = std::make_unique<storage_test::UserFolders>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        env_ = std::make_unique<storage_test::ScopedEnvironment>(user_->env);
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::setClock(testClock);
        wl::resetInputState();
        resetUndoBracketCounts();
        studio::shellState().placementKnown = false;
        studio::shellState().handlers.clear();
        studio::setShellRenderLocked(false);
    }
    void TearDown() override {
        if (wl::WindowHandle main = studio::shellMainWindow()) studio::destroyShellWindow(main);
        pump();
        wl::clearScriptedFileAnswers();
        wl::setClock({});
    }

    studio::ShellWindows build(const StudioProject& project = StudioProject(), unsigned materials = 64) {
        studio::ShellWindows w = studio::buildStudioShell(nullptr, camera_, project, materials, 0);
        pump();
        return w;
    }
    void command(int id, int high = 0) {
        wl::sendMessage(studio::shellMainWindow(), wl::WM_COMMAND, wl::makeLong(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(high)), 0);
    }
    fs::path folder() const { return user_->base; }

    // A scene file and a project that names it, written under the test's folder.
    fs::path writeScene(const std::string& name) {
        fs::path scene = folder() / name / "scene.vrscene";
        fs::create_directories(scene.parent_path());
        std::ofstream(scene) << "scene";
        return scene;
    }
    fs::path writeProject(const StudioProject& project, const std::string& file) {
        fs::path path = folder() / file;
        storage::writeStudioProjectFile(path, project);
        return path;
    }

    CameraState camera_;
    std::unique_ptr<storage_test::UserFolders> user_;
    std::unique_ptr<storage_test::ScopedEnvironment> env_;
};

}  // namespace shell_test
