// The studio window as a user meets it: the real program on a private X server, started
// without a scene, a project opened through File > Open (a fake zenity answers the dialog),
// checked by its log lines, xdotool, a screenshot and viewer.ini after the end.

#include <memory>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "support/live_process.h"
#include "sample_project.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// viewer.ini as ASCII (it is UTF-16 with a byte-order mark).
std::string viewerIni(const fs::path& home) {
    std::ifstream in(home / "config" / "halcyte" / "viewer.ini", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    return text;
}

// "X=… Y=… WIDTH=… HEIGHT=…" of xdotool's geometry as one "x,y,w,h".
std::string geometryOf(XvfbServer& x, const std::string& window) {
    std::string out;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    std::istringstream in(out);
    std::string xs, ys, ws, hs;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) xs = line.substr(2);
        if (line.starts_with("Y=")) ys = line.substr(2);
        if (line.starts_with("WIDTH=")) ws = line.substr(6);
        if (line.starts_with("HEIGHT=")) hs = line.substr(7);
    }
    return xs + "," + ys + "," + ws + "," + hs;
}

}  // namespace

TEST(StudioShellProcess, TheEmptyStudioOpensTheSampleProjectThroughFileOpen) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-shell");
    ProcessOptions options = studioOnDisplay(x, home.string());
    keepEndlessViewport(home.string());  // the test reads the room in the view's picture
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    writeFakeProgram(home / "bin", "zenity", "echo '" + project.string() + "'\n");
    options.setEnv["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
    LiveProcess studio(halcyteBinary(), {"--offline"}, options);

    // The empty studio's resources, the shell's build with every stage in its order (a new
    // window has nothing to clear), then the empty screen.
    EXPECT_TRUE(studio.waitForLine("RESOURCES empty-start handles=", std::chrono::seconds(30)));
    const auto build = studio.waitForLine("SHELL BUILD ", std::chrono::seconds(30));
    ASSERT_TRUE(build);
    const std::vector<std::string> stages = {"menus", "bar", "states", "objects", "transform", "lights",
                                             "materials", "queue", "cameras", "sliders", "environment",
                                             "camera_options", "color", "render_settings", "bar_extras",
                                             "animation", "status", "audit", "layout", "placement", "darken",
                                             "focus", "paint"};
    std::smatch head;
    ASSERT_TRUE(std::regex_search(*build, head, std::regex("^SHELL BUILD ms=[0-9]+ reuse=0 windows=[0-9]+ answered=[0-9]+ "
                                                           "max_gap_ms=[0-9]+ ")))
        << *build;
    std::vector<std::string> seen;
    std::istringstream marks(build->substr(static_cast<std::size_t>(head.length())));
    for (std::string mark; marks >> mark;) {
        ASSERT_TRUE(std::regex_match(mark, std::regex("[a-z_]+=-?[0-9]+"))) << mark << " in " << *build;
        seen.push_back(mark.substr(0, mark.find('=')));
    }
    EXPECT_EQ(seen, stages) << *build;
    ASSERT_TRUE(studio.waitForLine("EMPTY READY offline ms="));

    // The window: 1600 x 900, centred in the 1600 x 1000 screen.
    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &found);
    std::istringstream windows(found);
    std::string window;
    windows >> window;
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(geometryOf(x, window), "0,50,1600,900");

    // File > Open (Ctrl+O) asks the dialog, which answers the sample project.
    ASSERT_EQ(x.run("xdotool", {"key", "--window", window, "ctrl+o"}), 0);
    const std::string scene = (project.parent_path() / "scene.pgr").string();
    ASSERT_TRUE(studio.waitForLine("EMPTY OPEN source=user scene=" + scene));
    EXPECT_TRUE(studio.waitForLine("RESOURCES empty-end-open handles="));
    EXPECT_TRUE(studio.waitForLine("SHELL REBOUND "));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=" + scene, std::chrono::seconds(60)));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(studio.waitForLine("VIEWER STATUS "));

    // A screenshot: the chrome along the top, the status bar along the bottom, the left
    // panel strip, and the rendered room in the viewport (914 x 514 at 343, 216 of the client).
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-shell.png").string()});
    EXPECT_EQ(x.rootPixel(800, 50 + 15), 0x1C1C1Cu) << "chrome upper row";
    EXPECT_EQ(x.rootPixel(700, 50 + 899), 0x1C1C1Cu) << "status bar";
    EXPECT_EQ(x.rootPixel(300, 50 + 345), 0x272727u) << "left panel strip, beside the camera options' exposure readout";
    std::set<std::uint32_t> colours;
    for (int py = 50 + 216 + 20; py < 50 + 216 + 514; py += 40)
        for (int px = 343 + 20; px < 343 + 914; px += 60) colours.insert(x.rootPixel(px, py));
    EXPECT_GT(colours.size(), 20u) << "the viewport shows the room, not a flat fill";

    // The window made smaller from outside (as a window manager does): the shell lays out
    // again and, once the size has settled, the viewport traces at its new size.
    ASSERT_EQ(x.run("xdotool", {"windowsize", window, "1400", "850"}), 0);
    const auto resized = studio.waitForLine("INTERACTIVE RESIZE 914x514 -> ", std::chrono::seconds(30));
    ASSERT_TRUE(resized);
    const std::string newSize = resized->substr(resized->find("-> ") + 3, resized->find(" ms=") - resized->find("-> ") - 3);
    EXPECT_NE(newSize, "914x514");
    EXPECT_TRUE(studio.waitForLine("VRAM adapter="));
    bool traced = false;
    for (int i = 0; i < 10 && !traced; ++i) {
        const auto status = studio.waitForLine("VIEWER STATUS ");
        if (!status) break;
        traced = status->find(" render_size=" + newSize + " ") != std::string::npos;
    }
    EXPECT_TRUE(traced) << "a status line with render_size=" << newSize;

    // SIGTERM: the orderly exit, and the window's placement kept for the next start.
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT STEP session-released"));
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
    EXPECT_NE(viewerIni(home).find("windowPlacement=0,50,1400,900,0"), std::string::npos) << viewerIni(home);
}

// The X server going away while the studio traces ends the process with code 1 and its
// message, not with an abort from destructors running under the render threads.
TEST(StudioShellProcess, LosingTheDisplayEndsTheStudioWithCodeOne) {
    auto x = std::make_unique<XvfbServer>();
    ASSERT_TRUE(x->running());
    const fs::path home = freshFolder("studio-display-lost");
    const ProcessOptions options = studioOnDisplay(*x, home.string());
    keepEndlessViewport(home.string());  // the test waits for the drawing view's status line
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("VIEWER STATUS "));
    x.reset();
    EXPECT_EQ(studio.finish(), 1);
}

// Tips in the real studio: under a greyed control of the empty studio the "open a scene"
// tip appears at once; over the chrome's High Quality Render button and the status bar's
// log counters their own tips after the pause; each goes when the pointer moves on.
TEST(StudioShellProcess, TipsShowUnderGreyedControlsAndOverChromeButtons) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-shell-tips");
    ProcessOptions options = studioOnDisplay(x, home.string());
    LiveProcess studio(halcyteBinary(), {"--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY offline ms=", std::chrono::seconds(30)));
    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &found);
    ASSERT_FALSE(found.empty());
    // The window's client starts at (0, 50). The dark tips are the only 0x303030 there; the
    // status bar's tip keeps the tooltip's own pale colour.
    using wl_rect = std::array<int, 4>;
    std::uint32_t tipColour = 0x303030u;
    auto tipPixels = [&](int left, int top, int right, int bottom) {
        int n = 0;
        for (int py = top; py < bottom; py += 3)
            for (int px = left; px < right; px += 3) n += x.rootPixel(px, py) == tipColour;
        return n;
    };
    auto pointTo = [&](int px, int py) { x.run("xdotool", {"mousemove", std::to_string(px), std::to_string(py)}); };
    // Polls the screen, for up to 20 s, until a rectangle holds the tip (many more dark
    // pixels than it held before) or holds as many as before (a few of text's edges).
    auto waitTip = [&](wl_rect r, int before, bool shown) {
        for (int i = 0; i < 400; ++i) {
            const int n = tipPixels(r[0], r[1], r[2], r[3]);
            if (shown ? n > before + 50 : n == before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // The window has painted once the chrome's dark band is on the screen.
    for (int i = 0; i < 400 && x.rootPixel(800, 50 + 15) != 0x1C1C1Cu; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The Home camera button: (335, 75, 26 x 25) of the client; its tip at (343, 152).
    const wl_rect underHome{343, 152, 343 + 120, 152 + 16};
    const int homeBefore = tipPixels(underHome[0], underHome[1], underHome[2], underHome[3]);
    pointTo(335 + 13, 50 + 75 + 12);
    EXPECT_TRUE(waitTip(underHome, homeBefore, true)) << "the tip under the greyed button";
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-shell-greyed-tip.png").string()});
    pointTo(800, 50 + 600);
    EXPECT_TRUE(waitTip(underHome, homeBefore, false)) << "gone over the empty screen";
    // High Quality Render: (c - 77, 30, c - 39, 70) of the chrome; its tip below the pointer.
    const wl_rect belowPointer{1400, 50 + 72, 1600, 50 + 90};
    const int chromeBefore = tipPixels(belowPointer[0], belowPointer[1], belowPointer[2], belowPointer[3]);
    pointTo(1600 - 58, 50 + 50);
    EXPECT_TRUE(waitTip(belowPointer, chromeBefore, true)) << "the chrome's tip";
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-shell-chrome-tip.png").string()});
    pointTo(800, 50 + 600);
    EXPECT_TRUE(waitTip(belowPointer, chromeBefore, false));
    // The status bar's log counters (the bar's last 26 rows): their tip near the pointer.
    tipColour = 0xFFFFE1u;
    const wl_rect nearCounters{20, 50 + 780, 420, 1000};
    const int countersBefore = tipPixels(nearCounters[0], nearCounters[1], nearCounters[2], nearCounters[3]);
    pointTo(20, 50 + 900 - 13);
    EXPECT_TRUE(waitTip(nearCounters, countersBefore, true)) << "the log counters' tip";
    pointTo(800, 50 + 600);
    EXPECT_TRUE(waitTip(nearCounters, countersBefore, false));
    ::kill(studio.pid(), SIGTERM);
    EXPECT_EQ(studio.finish(), 0);
}

// The empty screen's Open button lights under the pointer and goes dark again once the
// pointer leaves the window for the desktop, where no window of the studio gets a move.
TEST(StudioShellProcess, TheOpenButtonGoesDarkWhenThePointerLeavesTheWindow) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-shell-leave");
    LiveProcess studio(halcyteBinary(), {"--offline"}, studioOnDisplay(x, home.string()));
    ASSERT_TRUE(studio.waitForLine("EMPTY READY offline ms=", std::chrono::seconds(30)));
    // The button's upper edge: the viewport (914 x 514 at 343, 198 of the client at 0, 50)
    // holds it centred, 193 units down.
    const int bx = 800, by = 50 + 198 + 193 + 3;
    auto waitColour = [&](std::uint32_t colour) {
        for (int i = 0; i < 400; ++i) {
            if (x.rootPixel(bx, by) == colour) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const std::uint32_t dark = 0xA65508, lit = 0xE87D0D;
    ASSERT_TRUE(waitColour(dark)) << std::hex << x.rootPixel(bx, by);
    x.run("xdotool", {"mousemove", std::to_string(bx), std::to_string(by + 10)});
    ASSERT_TRUE(waitColour(lit)) << "hot under the pointer";
    x.run("xdotool", {"mousemove", "800", "990"});  // below the window
    EXPECT_TRUE(waitColour(dark)) << "dark once the pointer left";
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-shell-left.png").string()});
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}
