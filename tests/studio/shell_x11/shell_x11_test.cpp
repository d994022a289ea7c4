// The studio shell on a real X server: the harness program under Xvfb, driven by
// xdotool (the accelerator table, the chrome's popups), checked by screenshots, log lines
// and viewer.ini, with a file dropped on it through XDND and a fake zenity for File > Open.

#include "studio_display.h"
#include "xdnd_source.h"
#include "xvfb_server.h"

#include "storage/project_file.h"
#include "support/live_process.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Holds the values of the harness's READY line. The window rectangle is in root pixels, while vx
// and vy count from the window's corner, so a viewport pixel on the screen is x + vx, y + vy.
// window stays 0 when the line never came, and the tests assert on that first.
struct Ready {
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int vx = 0, vy = 0, vw = 0, vh = 0;
};

// Cuts off the prefix, splits the rest at blanks and each field at its "=", so no value may hold a
// blank. "viewport=300,80,900,700" would give vx 300, vy 80, vw 900 and vh 700; keys it does not
// know are passed over.
Ready parseReady(const std::string& line) {
    Ready r;
    // substr throws when the line is shorter than the prefix, so only a line found by that prefix
    // may come here.
    std::istringstream in(line.substr(std::string("HARNESS READY ").size()));
    for (std::string field; in >> field;) {
        auto eq = field.find('=');
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "window") r.window = std::stoul(value);
        else if (key == "x") r.x = std::stoi(value);
        else if (key == "y") r.y = std::stoi(value);
        else if (key == "width") r.width = std::stoi(value);
        else if (key == "height") r.height = std::stoi(value);
        else if (key == "viewport") std::sscanf(value.c_str(), "%d,%d,%d,%d", &r.vx, &r.vy, &r.vw, &r.vh);
    }
    return r;
}

// RGB of a COLORREF.
std::uint32_t rgbOf(std::uint32_t colorref) {
    // A COLORREF keeps red in its low byte, a root pixel in its high one, so the outer bytes swap
    // and green stays: 0x0D7DE8 becomes 0xE87D0D. Greys such as 0x1C1C1C come out unchanged.
    return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// One harness process with its own home folder on a display it only refers to. The server must
// outlive it, so each test declares the XvfbServer first.
struct Harness {
    XvfbServer& x;
    fs::path home;
    test_support::ProcessOptions env;
    std::unique_ptr<test_support::LiveProcess> process;
    Ready ready;

    // Starts the program and blocks until it reports READY or the wait gives up. A failed start
    // does not throw here for want of the line; it leaves ready at zeros.
    Harness(XvfbServer& server, const std::string& name, std::vector<std::string> args) : x(server) {
        home = test_support::freshFolder(name);
        env = studioOnDisplay(x, home.string());
        // File dialogs answer through this fake zenity: the path in "answer", else cancelled.
        const std::string answer = (home / "answer").string();
        // The script looks at the answer file each time it runs, so a test can write the file long
        // after the harness started. A missing or empty file counts as a cancelled dialog.
        writeFakeProgram(home / "bin", "zenity", "if [ -s \"" + answer + "\" ]; then cat \"" + answer + "\"; exit 0; fi\nexit 1\n");
        // Must be set before the process starts, since a child gets its environment at launch. The
        // fake folder comes first so that its zenity is found ahead of an installed one.
        env.setEnv["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
        process = std::make_unique<test_support::LiveProcess>(HALCYTE_SHELL_HARNESS, args, env);
        std::optional<std::string> line = process->waitForLine("HARNESS READY");
        if (line) ready = parseReady(*line);
    }
    // True means that xdotool ran and exited with 0, not that the shell acted on the keys; the
    // tests learn that from the log lines.
    bool keys(const std::vector<std::string>& k) {
        std::vector<std::string> args{"key", "--delay", "40"};
        args.insert(args.end(), k.begin(), k.end());
        return x.run("xdotool", args) == 0;
    }
    // A timeout gives "none", which matches no expected line, so the comparison fails with a
    // readable value.
    std::string line(const std::string& prefix, int seconds = 10) {
        return process->waitForLine(prefix, std::chrono::seconds(seconds)).value_or("none");
    }
    // A root pixel, waiting (bounded) for the server to show it.
    bool pixelIs(int px, int py, std::uint32_t colorref) {
        // Painting reaches the server some time after the log line that announces a change, so a
        // single read could still see the old colour.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (x.rootPixel(px, py) == rgbOf(colorref)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // This reads the pixel afresh and prints it in RGB order, so it looks byte-swapped beside
        // the COLORREF the test passed.
        std::cerr << "pixel " << px << "," << py << " is " << std::hex << x.rootPixel(px, py) << std::dec << std::endl;
        return false;
    }
};

// For "kitchen" it writes kitchen/scene.vrscene and kitchen.pstudio beside that folder, and
// returns the latter. Each name gets a scene path of its own, which lets the tests tell from a
// SWITCH line which project was chosen.
fs::path writeProject(const fs::path& folder, const std::string& name) {
    fs::path scene = folder / name / "scene.vrscene";
    fs::create_directories(scene.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(scene) << "scene";
    StudioProject p;
    p.scenePath = scene;
    fs::path path = folder / (name + ".pstudio");
    storage::writeStudioProjectFile(path, p);
    return path;
}

TEST(ShellX11, AcceleratorsPopupsAndColours) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path projects = test_support::freshFolder("shell-x11-projects");
    Harness h(x, "shell-x11-keys", {"--project", writeProject(projects, "kitchen").string()});
    ASSERT_NE(h.ready.window, 0u);
    EXPECT_EQ(h.ready.width, 1600);
    EXPECT_EQ(h.ready.height, 900);
    EXPECT_EQ(h.ready.x, 0);
    EXPECT_EQ(h.ready.y, 50) << "centred in the 1600 x 1000 screen";

    struct Case {
        std::string keys;
        std::string expected;
    };
    // The commands really run, one after another in the same shell, so order matters: the second
    // Ctrl+R leaves the workspace the first one opened. The high word carries a zero-based index,
    // so Ctrl+1 gives 0 and Ctrl+9 gives 8.
    const Case cases[] = {
        {"ctrl+s", "HARNESS COMMAND id=3602 high=0"},  {"ctrl+o", "HARNESS COMMAND id=111 high=0"},
        {"ctrl+p", "HARNESS COMMAND id=112 high=0"},   {"ctrl+shift+c", "HARNESS COMMAND id=400 high=0"},
        {"ctrl+k", "HARNESS COMMAND id=400 high=0"},   {"ctrl+shift+k", "HARNESS COMMAND id=402 high=0"},
        {"ctrl+r", "HARNESS COMMAND id=118 high=0"},   {"ctrl+r", "HARNESS COMMAND id=118 high=0"},
        {"ctrl+shift+r", "HARNESS COMMAND id=4200 high=0"},
        {"ctrl+z", "HARNESS COMMAND id=930 high=0"},   {"ctrl+y", "HARNESS COMMAND id=931 high=0"},
        {"ctrl+shift+z", "HARNESS COMMAND id=931 high=0"}, {"ctrl+1", "HARNESS COMMAND id=3701 high=0"},
        {"ctrl+9", "HARNESS COMMAND id=3701 high=8"},  {"ctrl+Next", "HARNESS COMMAND id=3702 high=1"},
        {"ctrl+Prior", "HARNESS COMMAND id=3702 high=0"}, {"j", "HARNESS COMMAND id=3200 high=0"},
        {"v", "HARNESS COMMAND id=541 high=0"},
    };
    // Waiting for each command before sending the next keys keeps every line paired with its own
    // case.
    for (const Case& c : cases) {
        ASSERT_TRUE(h.keys({c.keys}));
        EXPECT_EQ(h.line("HARNESS COMMAND"), c.expected) << c.keys;
    }
    // Ctrl+R opens the render workspace; pressed again, it goes back to the studio.
    EXPECT_EQ(h.line("RENDER WORKSPACE"), "RENDER WORKSPACE shown");
    // Both workspace lines were printed during the loop, so this relies on the wait still finding
    // lines passed over while it looked for another prefix.
    EXPECT_EQ(h.line("RENDER WORKSPACE"), "RENDER WORKSPACE left");

    // Alt+letter and F10 open the chrome's popups; Left and Right walk the bar and wrap.
    ASSERT_TRUE(h.keys({"alt+e"}));
    EXPECT_EQ(h.line("HARNESS MENU"), "HARNESS MENU first=Undo");
    // Escape closes the Edit popup first, so that F10 starts from the bar with none open.
    ASSERT_TRUE(h.keys({"Escape", "F10"}));
    EXPECT_EQ(h.line("HARNESS MENU"), "HARNESS MENU first=Open...");
    ASSERT_TRUE(h.keys({"Left"}));
    EXPECT_EQ(h.line("HARNESS MENU"), "HARNESS MENU first=Quick guide") << "Left on File wraps to Help";
    ASSERT_TRUE(h.keys({"Right"}));
    EXPECT_EQ(h.line("HARNESS MENU"), "HARNESS MENU first=Open...") << "Right on Help wraps to File";
    // The popup has to be gone before the pixel checks, or it could cover what they sample.
    ASSERT_TRUE(h.keys({"Escape"}));

    // Colours on the screen: chrome rows, viewport and its frame, the status bar, the
    // selected tab's underline and the Quick guide button.
    int ox = h.ready.x, oy = h.ready.y;
    EXPECT_TRUE(h.pixelIs(ox + 800, oy + 15, 0x1C1C1C)) << "chrome upper row";
    EXPECT_TRUE(h.pixelIs(ox + 600, oy + 50, 0x272727)) << "chrome lower row";
    EXPECT_TRUE(h.pixelIs(ox + 1600 - 59 + 3, oy + 5, 0x22364A)) << "Quick guide button";
    EXPECT_TRUE(h.pixelIs(ox + h.ready.vx + 10, oy + h.ready.vy + 10, 0x808080)) << "the grey viewport";
    // One pixel left of the viewport: the frame is drawn outside the rectangle that READY reports.
    EXPECT_TRUE(h.pixelIs(ox + h.ready.vx - 1, oy + h.ready.vy + 10, 0x0D7DE8)) << "the viewport frame";
    EXPECT_TRUE(h.pixelIs(ox + 700, oy + 900 - 1, 0x1C1C1C)) << "status bar";
    EXPECT_TRUE(h.pixelIs(ox + 40, oy + 104, 0x0D7DE8)) << "the selected Camera tab's underline";
    // The left strip's colour beside the camera options' exposure readout.
    EXPECT_TRUE(h.pixelIs(ox + 300, oy + 345, 0x272727)) << "the left panel strip";

    // The host replaces the studio: the shell closes at once and its placement is kept.
    ASSERT_TRUE(h.process->writeInput("post 55889\n"));
    EXPECT_EQ(h.line("SHELL CLOSE replaced"), "SHELL CLOSE replaced by the host");
    EXPECT_EQ(h.line("HARNESS EXIT"), "HARNESS EXIT");
    // The settings file is read only after the process has ended, when nothing can still be
    // writing it.
    EXPECT_EQ(h.process->finish(), 0);
    std::ifstream ini(h.home / "config" / "halcyte" / "viewer.ini", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    // Keeps one byte per character, which is enough for the plain ASCII key and digits looked for.
    // The loop above skipped the two leading bytes and joined each pair low byte first; a missing
    // file leaves this empty and fails the check.
    std::string ascii(text.begin(), text.end());
    // The numbers are left, top, right and bottom: top 50 plus height 900 gives 950.
    EXPECT_NE(ascii.find("windowPlacement=0,50,1600,950,0"), std::string::npos) << ascii;
}

TEST(ShellX11, TheEmptyStudioOpensAProjectThroughTheFileDialog) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path projects = test_support::freshFolder("shell-x11-empty-projects");
    fs::path project = writeProject(projects, "loft");
    Harness h(x, "shell-x11-empty", {});
    ASSERT_NE(h.ready.window, 0u);
    // The empty screen: its background and the Open button's blue.
    int ox = h.ready.x, oy = h.ready.y;
    EXPECT_TRUE(h.pixelIs(ox + h.ready.vx + 5, oy + h.ready.vy + 5, 0x1C1C1C));
    // A scene command is refused with the explanation; File > Open with the fake dialog's answer
    // chooses the project, which becomes the scene switch.
    ASSERT_TRUE(h.keys({"ctrl+r"}));
    EXPECT_NE(h.line("STATUS MESSAGE").find("Open a scene first"), std::string::npos);
    // Written only now, after the harness started, and closed at once so that the dialog opened by
    // Ctrl+O finds the whole path.
    std::ofstream(h.home / "answer") << project.string() << "\n";
    ASSERT_TRUE(h.keys({"ctrl+o"}));
    // The harness only prints the request, and prints the project's scene, not the .pstudio path
    // that the dialog returned.
    EXPECT_EQ(h.line("HARNESS SWITCH"), "HARNESS SWITCH scene=" + (projects / "loft" / "scene.vrscene").string());
    // The end of its input makes the harness post a close to its window, which ends the message
    // loop; finish then sees exit code 0.
    h.process->closeInput();
    EXPECT_EQ(h.process->finish(), 0);
}

TEST(ShellX11, AFileDroppedOnTheWindowOpensAndTheWindowAsksForItsMinimumSize) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path projects = test_support::freshFolder("shell-x11-drop-projects");
    Harness h(x, "shell-x11-drop", {"--project", writeProject(projects, "hall").string()});
    ASSERT_NE(h.ready.window, 0u);
    std::string hints;
    x.run("xprop", {"-id", std::to_string(h.ready.window), "WM_NORMAL_HINTS", "XdndAware"}, &hints);
    EXPECT_NE(hints.find("program specified minimum size: 1300 by 850"), std::string::npos) << hints;
    EXPECT_NE(hints.find("XdndAware(ATOM) = "), std::string::npos) << hints;
    fs::path other = writeProject(projects, "garden");
    // The drop point is in root pixels, hence the window's corner plus an offset that lies inside
    // its 1600 x 900 area.
    ASSERT_TRUE(dropFile(x.display(), h.ready.window, h.ready.x + 800, h.ready.y + 400, other.string()));
    EXPECT_EQ(h.line("HARNESS SWITCH"), "HARNESS SWITCH scene=" + (projects / "garden" / "scene.vrscene").string());
    h.process->closeInput();
    EXPECT_EQ(h.process->finish(), 0);
}

}  // namespace
