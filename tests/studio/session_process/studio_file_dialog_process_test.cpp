// The file dialog child as the user meets it in the real studio on a private X server:
// its warnings stay out of the studio's log, and a quit while it is open ends it and the
// studio in their orderly way.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/live_process.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

constexpr const char* kWarning = "(zenity:4242): dconf-WARNING **: failed to commit changes to dconf";

// The studio with its standard error in its output, as a launched studio's log file takes both.
struct DialogStudio {
    XvfbServer x;
    fs::path home;
    std::unique_ptr<LiveProcess> studio;

    explicit DialogStudio(const std::string& name, const std::string& zenityScript) {
        home = freshFolder(name);
        ProcessOptions options = studioOnDisplay(x, home.string());
        writeFakeProgram(home / "bin", "zenity", zenityScript);
        options.setEnv["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
        studio = std::make_unique<LiveProcess>("/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" --offline 2>&1", halcyteBinary()},
                                               options);
    }
    // Ctrl+O on the empty studio's window.
    bool openFileDialog() {
        if (!studio->waitForLine("EMPTY READY offline ms=", std::chrono::seconds(30))) return false;
        std::string found;
        x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &found);
        std::istringstream windows(found);
        std::string window;
        windows >> window;
        return !window.empty() && x.run("xdotool", {"key", "--window", window, "ctrl+o"}) == 0;
    }
    bool waitForFile(const fs::path& path) {
        for (int i = 0; i < 600 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(path);
    }
    bool logHolds(const std::string& text) const {
        for (const std::string& line : studio->lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(StudioFileDialogProcess, TheDialogsWarningsStayOutOfTheLog) {
    const fs::path marker = fs::path(HALCYTE_TEST_BINARY_DIR) / "dialog-warned";
    fs::remove(marker);
    DialogStudio s("studio-dialog-warning", std::string("echo '") + kWarning + "' >&2\ntouch '" + marker.string() + "'\nexit 1\n");
    ASSERT_TRUE(s.x.running());
    ASSERT_TRUE(s.openFileDialog());
    ASSERT_TRUE(s.waitForFile(marker)) << "the dialog ran";
    ::kill(s.studio->pid(), SIGTERM);
    EXPECT_TRUE(s.studio->waitForLine("EXIT END normal"));
    EXPECT_EQ(s.studio->finish(), 0);
    EXPECT_FALSE(s.logHolds("dconf-WARNING"));
}

TEST(StudioFileDialogProcess, AQuitWhileTheDialogIsOpenEndsTheDialogAndTheStudio) {
    const fs::path pidFile = fs::path(HALCYTE_TEST_BINARY_DIR) / "dialog-pid";
    fs::remove(pidFile);
    // The dialog waits for the user far longer than the test does.
    DialogStudio s("studio-dialog-quit", "echo $$ > '" + pidFile.string() + ".part'\nmv '" + pidFile.string() + ".part' '" +
                                             pidFile.string() + "'\nexec sleep 600\n");
    ASSERT_TRUE(s.x.running());
    ASSERT_TRUE(s.openFileDialog());
    ASSERT_TRUE(s.waitForFile(pidFile)) << "the dialog is open";
    pid_t dialog = 0;
    std::ifstream(pidFile) >> dialog;
    ASSERT_GT(dialog, 0);
    ::kill(s.studio->pid(), SIGTERM);
    EXPECT_TRUE(s.studio->waitForLine("EXIT STEP session-end", std::chrono::seconds(20)));
    const bool ended = s.studio->waitForLine("EXIT END normal", std::chrono::seconds(20)).has_value();
    EXPECT_TRUE(ended);
    EXPECT_EQ(s.studio->finish(ended ? 0 : SIGKILL), 0);
    // The child was reaped by the studio: nothing of that id runs any more.
    errno = 0;
    EXPECT_EQ(::kill(dialog, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    if (::kill(dialog, 0) == 0) ::kill(dialog, SIGKILL);
}
