// The studio's tools as a user meets them: the real program on a private X server, driven
// by xdotool through its menus, bar buttons and viewport keys, with a recording desktop
// opener and a fake zenity on PATH, read back through xclip, the log, viewer.ini and
// screenshots.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/os/ini_file.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"
#include "support/loopback_port.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior";

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string clipboard(XvfbServer& x) {
    std::string out;
    x.run("xclip", {"-selection", "clipboard", "-o"}, &out);
    return out;
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The visible window whose name matches `pattern` now; empty when there is none.
std::string shownWindow(XvfbServer& x, const std::string& pattern) {
    std::string found, window;
    x.run("xdotool", {"search", "--onlyvisible", "--name", pattern}, &found);
    std::istringstream(found) >> window;
    return window;
}

// The same, once it shows (within five seconds); empty when it does not.
std::string windowNamed(XvfbServer& x, const std::string& pattern) {
    std::string window = shownWindow(x, pattern);
    for (int i = 0; i < 50 && window.empty(); ++i) {
        pause(100);
        window = shownWindow(x, pattern);
    }
    return window;
}

// "X,Y" of a window's top-left corner on the screen.
std::pair<int, int> originOf(XvfbServer& x, const std::string& window) {
    std::string out;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    std::istringstream in(out);
    int px = 0, py = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) px = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) py = std::stoi(line.substr(2));
    }
    return {px, py};
}

void click(XvfbServer& x, int px, int py) {
    x.run("xdotool", {"mousemove", std::to_string(px), std::to_string(py), "click", "1"});
}

}  // namespace

TEST(StudioToolsProcess, MenusPopupsClipboardAndDesktopOpens) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-tools");
    ProcessOptions options = studioOnDisplay(x, home.string());
    // The test waits for the drawing view's status lines: the view samples on, traced at a
    // quarter of its size, and is never denoised at rest (nothing here reads its picture but
    // the guides drawn over it).
    keepEndlessViewportWithoutIdleDenoise(home.string());
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    const fs::path opened = home / "opened.txt";
    writeFakeProgram(home / "bin", "zenity", "echo '" + project.string() + "'\n");
    writeFakeProgram(home / "bin", "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    options.setEnv["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
    options.setEnv["HALCYTE_SUPPORT_ADDRESS"] = "help@studio.example";
    const std::string port = std::to_string(test_support::freeLoopbackPort());
    LiveProcess studio(halcyteBinary(), {"--live-port=" + port}, options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY ", std::chrono::seconds(30)));
    const std::string window = windowNamed(x, "^Halcyte$");
    ASSERT_FALSE(window.empty());

    // Help > Hotkey list, Copy: the table on the clipboard.
    x.run("xdotool", {"key", "--window", window, "alt+h"});
    pause(300);
    x.run("xdotool", {"key", "h"});
    const std::string dialog = windowNamed(x, "Hotkey list");
    ASSERT_FALSE(dialog.empty());
    auto [dx, dy] = originOf(x, dialog);
    click(x, dx + 59, dy + 544);
    pause(300);
    EXPECT_EQ(clipboard(x).rfind("CAMERA\r\n  Ctrl+K                    Save the view as a camera\r\n", 0), 0u);
    x.run("xdotool", {"key", "Escape"});
    pause(300);

    // Feedback > Open logs folder and Report a problem..., Help > User guide.
    x.run("xdotool", {"key", "--window", window, "alt+b"});
    pause(300);
    x.run("xdotool", {"key", "o"});
    pause(300);
    x.run("xdotool", {"key", "--window", window, "alt+b"});
    pause(300);
    x.run("xdotool", {"key", "r"});
    // The account names a service: the report dialog, left without sending.
    ASSERT_TRUE(studio.waitForLine("REPORT dialog kind=user"));
    ASSERT_FALSE(windowNamed(x, "Report a problem").empty());
    // Escape once the dialog has the keyboard (pressed again while it is still on its way).
    bool closed = false;
    for (int attempt = 0; attempt < 10 && !closed; ++attempt) {
        x.run("xdotool", {"key", "Escape"});
        closed = studio.waitForLine("REPORT dialog closed without sending", std::chrono::seconds(3)).has_value();
    }
    ASSERT_TRUE(closed);
    x.run("xdotool", {"key", "--window", window, "alt+h"});
    pause(300);
    x.run("xdotool", {"key", "u"});
    ASSERT_TRUE(studio.waitForLine("HELP USER GUIDE file="));
    pause(300);
    x.run("xdotool", {"key", "Return"});  // the "Help" box when no guide is installed
    std::vector<std::string> targets = linesOf(opened);
    ASSERT_GE(targets.size(), 1u);
    EXPECT_EQ(targets[0], (home / "state" / "halcyte" / "logs").string());
    EXPECT_TRUE(fs::is_directory(home / "state" / "halcyte" / "logs"));

    // Open the sample project; Live Link > Copy port puts the listening port on the clipboard.
    x.run("xdotool", {"key", "--window", window, "ctrl+o"});
    const auto ready = studio.waitForLine("READY DXR", std::chrono::seconds(60));
    ASSERT_TRUE(ready);
    const std::size_t at = ready->find("localhost:");
    ASSERT_NE(at, std::string::npos);
    const std::string listening = ready->substr(at + 10, ready->find(' ', at) - at - 10);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("VIEWER STATUS "));
    pause(1200);
    x.run("xdotool", {"key", "--window", window, "alt+l"});
    pause(300);
    x.run("xdotool", {"key", "c"});
    ASSERT_TRUE(studio.waitForLine("STATUS MESSAGE text=Live Link port " + listening + " copied."));
    EXPECT_EQ(clipboard(x), listening);

    // The Guides button's popup: "Golden ratio" joins the thirds, drawn over the viewport.
    auto [wx, wy] = originOf(x, window);
    click(x, wx + 699, wy + 87);  // Guides, after the view mode and CC buttons
    pause(400);
    x.run("xdotool", {"key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(studio.waitForLine("GUIDES on=1 kinds=3 color=0 opacity=75"));
    ASSERT_TRUE(studio.waitForLine("RENDER FRAME visible=0 output=960x540 guides=3 zoom=1"));
    pause(800);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-tools-guides.png").string()});
    // The first third of the 914-pixel viewport at 343: white at 75 % over the picture.
    const std::uint32_t line = x.rootPixel(wx + 343 + 304, wy + 216 + 60);
    for (int shift : {0, 8, 16}) EXPECT_GE((line >> shift) & 0xFF, 0xBFu) << std::hex << line;

    // The view mode button's popup: the third row below Beauty is Lighting.
    click(x, wx + 565, wy + 87);  // the bar's first button
    pause(400);
    x.run("xdotool", {"key", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(studio.waitForLine("VIEW MODE lighting"));

    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}

TEST(StudioToolsProcess, PreferencesRestTheViewportAndItsKeysReachTheirTools) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("viewport-keys");
    const fs::path snapshot = home / "snapshot.png";
    ProcessOptions options = studioOnDisplay(x, home.string());
    // The limit typed stops a view sampling on; the view is traced at a quarter of its size
    // (the focus picks cast their own rays through the clicked pixels) and never denoised at
    // rest, which nothing here reads.
    keepEndlessViewportWithoutIdleDenoise(home.string());
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    writeFakeProgram(home / "bin", "zenity", "echo '" + snapshot.string() + "'\n");
    options.setEnv["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
    LiveProcess studio(halcyteBinary(), {fs::canonical(kSampleFolder / "interior.pstudio").string()}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    ASSERT_TRUE(studio.waitForLine("VIEWER STATUS "));
    const std::string window = windowNamed(x, "^Halcyte");
    ASSERT_FALSE(window.empty());
    pause(800);

    // Edit > Preferences...: "Stop sampling at" 6, OK. The limit is stored and the viewport rests
    // once it holds 6 samples.
    x.run("xdotool", {"key", "--window", window, "alt+e"});
    pause(300);
    x.run("xdotool", {"key", "p"});
    const std::string dialog = windowNamed(x, "^Preferences$");
    ASSERT_FALSE(dialog.empty());
    pause(400);
    x.run("xdotool", {"key", "Tab", "Tab", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "6"});
    pause(300);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "viewport-keys-preferences.png").string()});
    x.run("xdotool", {"key", "Return"});
    ASSERT_TRUE(studio.waitForLine("PRIVACY PREFERENCE usage_stats=1 auto_reports=1"));
    const auto idle = studio.waitForLine("VIEWER IDLE samples=", std::chrono::seconds(60));
    ASSERT_TRUE(idle);
    EXPECT_NE(idle->find(" limit=6"), std::string::npos) << *idle;
    EXPECT_EQ(ini_file::readString(home / "config" / "halcyte" / "viewer.ini", "viewer", "sampleLimit", ""), "6");
    EXPECT_EQ(ini_file::readString(home / "data" / "halcyte" / "account" / "account.ini", "account", "usageStats", ""), "1");

    // T over the viewport arms the focus pick; a click on the table sets the focus distance
    // and wakes the resting viewport.
    auto [wx, wy] = originOf(x, window);
    const std::string cx = std::to_string(wx + 645), cy = std::to_string(wy + 584);
    x.run("xdotool", {"mousemove", cx, cy});
    pause(300);
    x.run("xdotool", {"key", "t"});
    ASSERT_TRUE(studio.waitForLine("STATUS MESSAGE text=Ctrl+click a surface in the viewport to set the focus distance."));
    x.run("xdotool", {"click", "1"});
    const auto focus = studio.waitForLine("FOCUS PICK depth=");
    if (!focus) for (const std::string& l : studio.lines()) std::cerr << l << "\n";
    ASSERT_TRUE(focus);
    EXPECT_GT(std::stof(focus->substr(focus->find('=') + 1)), 0.05f) << *focus;
    EXPECT_TRUE(studio.waitForLine("VIEWER IDLE samples=", std::chrono::seconds(60))) << "rests again at the limit";
    // The back wall beside the window is a surface farther away; the window opening in it
    // shows the sky, which is none.
    const auto focusAt = [&](int px, int py) {
        x.run("xdotool", {"mousemove", std::to_string(wx + px), std::to_string(wy + py)});
        pause(300);
        x.run("xdotool", {"key", "t"});
        EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Ctrl+click a surface in the viewport to set the focus distance."));
        x.run("xdotool", {"click", "1"});
    };
    focusAt(700, 400);
    const auto wall = studio.waitForLine("FOCUS PICK depth=");
    ASSERT_TRUE(wall);
    const float wallDepth = std::stof(wall->substr(wall->find('=') + 1));
    EXPECT_TRUE(wallDepth > 4.0f && wallDepth < 6.0f) << *wall;
    focusAt(910, 353);
    EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Pick focus: no surface there (sky / background)."));

    // L opens the place-light menu at the cursor; its first row adds a point light and arms
    // the Place tool.
    x.run("xdotool", {"key", "l"});
    pause(500);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "viewport-keys-lights.png").string()});
    x.run("xdotool", {"key", "Down", "Return"});
    EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Place"));

    // Ctrl+P asks where to save the viewport; the next frame is saved there as a PNG.
    x.run("xdotool", {"key", "--window", window, "ctrl+p"});
    EXPECT_TRUE(studio.waitForLine("FILE DIALOG OPEN Save current viewport"));
    EXPECT_TRUE(studio.waitForLine("FILE DIALOG CLOSED chosen=1"));
    ASSERT_TRUE(studio.waitForLine("SNAPSHOT SAVED " + snapshot.string()));
    std::string magic(8, '\0');
    std::ifstream(snapshot, std::ios::binary).read(magic.data(), 8);
    EXPECT_EQ(magic, "\x89PNG\r\n\x1A\n");

    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}

namespace {

// The studio run as an unprivileged user (the test runs as root): its own user's other
// studios are then only those the test starts under that user.
constexpr unsigned kOtherUser = 65534;

void giveTreeTo(const fs::path& folder, unsigned uid) {
    ASSERT_EQ(::chown(folder.c_str(), uid, uid), 0);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

std::vector<std::string> asOtherUser(const std::vector<std::string>& args) {
    std::vector<std::string> out = {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                                    "--clear-groups", halcyteBinary()};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// Edit > Preferences..., Tab to Clear cache, Yes: the answer's log line.
std::optional<std::string> clearCacheFromPreferences(XvfbServer& x, LiveProcess& studio, const std::string& window,
                                                     const std::string& shot) {
    x.run("xdotool", {"windowraise", window});
    x.run("xdotool", {"windowfocus", "--sync", window});
    x.run("xdotool", {"key", "--window", window, "alt+e"});
    pause(300);
    x.run("xdotool", {"key", "p"});
    const std::string dialog = windowNamed(x, "^Preferences$");
    if (dialog.empty()) return std::nullopt;
    pause(400);
    for (int i = 0; i < 10; ++i) x.run("xdotool", {"key", "Tab"});
    x.run("xdotool", {"key", "space"});
    pause(500);
    x.run("xdotool", {"key", "Return"});  // Yes
    std::optional<std::string> line = studio.waitForLine("STORAGE CLEAR busy=");
    pause(300);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / (shot + ".png")).string()});
    x.run("xdotool", {"key", "Escape"});
    for (int i = 0; i < 50 && !shownWindow(x, "^Preferences$").empty(); ++i) pause(100);
    return line;
}

}  // namespace

// Clear cache waits only for this user's other studios: another user's studio leaves it free
// to clear; a second studio of the same user makes it refuse and touch nothing.
TEST(StudioToolsProcess, ClearCacheWaitsOnlyForThisUsersOtherStudios) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the studio as another user, which needs root";
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("clear-cache");
    const fs::path cached = home / "cache" / "halcyte" / "map-cache" / "tile.bin";
    const auto fillCache = [&] {
        fs::create_directories(cached.parent_path());
        std::ofstream(cached) << std::string(3u << 20, 'x');
        giveTreeTo(home, kOtherUser);
    };
    // The options first: the settings they write in the home are the other user's too.
    const ProcessOptions options = studioOnDisplay(x, home.string());
    fillCache();
    const std::string setpriv = peers::resolve("setpriv");
    LiveProcess studio(setpriv, asOtherUser({"--live-port=" + std::to_string(freeLoopbackPort())}), options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY ", std::chrono::seconds(60)));
    const std::string window = windowNamed(x, "^Halcyte$");
    ASSERT_FALSE(window.empty());

    LiveProcess rootStudio(halcyteBinary(), {"--live-port=" + std::to_string(freeLoopbackPort())},
                           studioOnDisplay(x, freshFolder("clear-cache-root")));
    ASSERT_TRUE(rootStudio.waitForLine("EMPTY READY ", std::chrono::seconds(60)));
    const std::optional<std::string> free = clearCacheFromPreferences(x, studio, window, "clear-cache-free");
    EXPECT_EQ(free.value_or(""), "STORAGE CLEAR busy=0 freed_mb=3");
    EXPECT_FALSE(fs::exists(cached));

    const fs::path secondHome = freshFolder("clear-cache-second");
    fs::create_directories(secondHome);
    const ProcessOptions secondOptions = studioOnDisplay(x, secondHome.string());
    giveTreeTo(secondHome, kOtherUser);
    LiveProcess second(setpriv, asOtherUser({"--live-port=" + std::to_string(freeLoopbackPort())}), secondOptions);
    ASSERT_TRUE(second.waitForLine("EMPTY READY ", std::chrono::seconds(60)));
    fillCache();
    const std::optional<std::string> busy = clearCacheFromPreferences(x, studio, window, "clear-cache-busy");
    EXPECT_EQ(busy.value_or(""), "STORAGE CLEAR busy=1 freed_mb=0");
    EXPECT_TRUE(fs::exists(cached));
    for (LiveProcess* p : {&second, &rootStudio, &studio}) EXPECT_EQ(p->finish(SIGTERM), 0);
}
