// Undo and redo in the real studio on the sample room, as a new user meets them: the exposure
// row of the viewport bar dragged with the mouse while a Live Link host changes the sun, Ctrl+Z
// and Ctrl+Y, quick arrow steps on the row, the Edit menu on a screenshot, and a lighting edit
// of the control channel. The log's UNDO lines and `halcyte cli studio lighting get` tell what
// the history recorded and what an undo put back.
#include "shared_look_sample.h"
#include "sample_project.h"
#include "studio_session.h"

#include <sstream>

#include "platform/wl/dc.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// A linked host that sends the sun's intensity each time the test writes a line, and leaves
// when its input closes.
const char* kHostScript = R"(
import sys
sys.path.insert(0, sys.argv[2])
from live_host import linked_host
host = linked_host(int(sys.argv[1]))
print('LINKED', flush=True)
for line in sys.stdin:
    seq = host.request('update', environment={'sunIntensity': float(line)})
    host.expect(seq, 'rendered')
    print('SENT', line.strip(), flush=True)
)";

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The screen position of a window's top-left corner.
std::pair<int, int> windowOrigin(XvfbServer& x, const std::string& window) {
    std::string out;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    int left = 0, top = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) left = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) top = std::stoi(line.substr(2));
    }
    return {left, top};
}

// Grey pixels of a box of a screenshot whose level lies in [low, high] (text on the menu's
// dark ground: light for an enabled item, dim for a greyed one).
int greyPixels(const fs::path& png, int low, int high, int left, int top, int right, int bottom) {
    const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
    if (!image) return -1;
    int n = 0;
    for (int y = std::max(top, 0); y < bottom && y < image->height; ++y)
        for (int x = std::max(left, 0); x < right && x < image->width; ++x) {
            const std::uint32_t v = image->pixel(x, y);
            const int r = static_cast<int>((v >> 16) & 0xFF), g = static_cast<int>((v >> 8) & 0xFF), b = static_cast<int>(v & 0xFF);
            n += r == g && g == b && r >= low && r <= high ? 1 : 0;
        }
    return n;
}

}  // namespace

TEST(StudioUndoProcess, ARowDragArrowStepsAndACommandLineEditAreUndoneAndRedoneButAHostChangeIsNot) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads the lighting, the log and the Edit menu, not the view's picture: each edit
    // wakes a view traced at a quarter of its size.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const std::uint16_t port = test_support::freeLoopbackPort();
    test_support::ProcessOptions options;
    options.setEnv = s.env;
    const fs::path project = sharedLookSample(kSampleFolder, "undo-process");
    test_support::LiveProcess studio(test_support::halcyteBinary(), {project.string(), "--live-port=" + std::to_string(port)},
                                     options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    auto lighting = [&] { return s.result({"studio", "lighting", "get"})["lighting"]; };
    auto waitFor = [&](const std::string& prefix) {
        const auto line = studio.waitForLine(prefix, std::chrono::seconds(30));
        EXPECT_TRUE(line) << prefix;
        return line.value_or("");
    };
    auto undoLines = [&] {
        std::string text;
        for (const std::string& line : studio.lines())
            if (line.starts_with("UNDO ")) text += line + "\n";
        return text;
    };
    const json start = lighting();
    ASSERT_TRUE(start.contains("exposure") && start.contains("sunIntensity")) << start.dump();

    test_support::ProcessOptions hostOptions;
    test_support::LiveProcess host(peers::resolve("python3"),
                                   {"-c", kHostScript, std::to_string(port), std::string(HALCYTE_SOURCE_DIR) + "/tests/peers"},
                                   hostOptions);
    ASSERT_TRUE(host.waitForLine("LINKED", std::chrono::seconds(60)));

    // The exposure row of the viewport bar: it ends at 507, 72 of the window's client (32 high,
    // at least 110 wide). The drag starts on its value; each pixel is one step of 0.1 EV.
    const std::string window = s.window("Halcyte");
    ASSERT_FALSE(window.empty());
    const auto [left, top] = windowOrigin(s.x, window);
    const int rowX = left + 507 - 52, rowY = top + 72 + 10;
    s.x.run("xdotool", {"mousemove", std::to_string(rowX), std::to_string(rowY)});
    s.x.run("xdotool", {"mousedown", "1"});
    for (int dx : {4, 8, 12}) s.x.run("xdotool", {"mousemove", std::to_string(rowX + dx), std::to_string(rowY)});
    // The drag has begun (the row changed the exposure): its gesture is open.
    for (int i = 0; i < 100 && lighting()["exposure"] == start["exposure"]; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_NE(lighting()["exposure"], start["exposure"]);
    // Mid-drag the host sets the sun's intensity: the studio takes it, and no undo step holds it.
    ASSERT_TRUE(host.writeInput("2.5\n"));
    ASSERT_TRUE(host.waitForLine("SENT 2.5", std::chrono::seconds(60)));
    for (int dx : {16, 20}) s.x.run("xdotool", {"mousemove", std::to_string(rowX + dx), std::to_string(rowY)});
    s.x.run("xdotool", {"mouseup", "1"});
    waitFor("UNDO RECORD \"Exposure change\" keys=1 depth=1");
    const json dragged = lighting();
    EXPECT_NE(dragged["exposure"], start["exposure"]);
    EXPECT_EQ(dragged["sunIntensity"], 2.5);
    EXPECT_EQ(count(undoLines(), "UNDO RECORD"), 1) << undoLines();

    // Ctrl+Z gives the exposure back exactly; the host's sun stays. Ctrl+Y brings the drag back.
    s.x.run("xdotool", {"key", "ctrl+z"});
    waitFor("UNDO APPLY \"Exposure change\" depth=0");
    const json undone = lighting();
    EXPECT_EQ(undone["exposure"], start["exposure"]);
    EXPECT_EQ(undone["sunIntensity"], 2.5);
    s.x.run("xdotool", {"key", "ctrl+y"});
    waitFor("UNDO REDO \"Exposure change\" depth=0");
    EXPECT_EQ(lighting()["exposure"], dragged["exposure"]);

    // Two arrow steps on the row (it has the focus since the drag) within 700 ms: one record
    // that one Ctrl+Z takes back whole. The first step adds the record, the second merges,
    // even when the resting view woke for the first and drew a whole frame (over a second on
    // two loaded cores) before it read the second: steps are timed by their keys.
    s.x.run("xdotool", {"key", "--delay", "150", "Up", "Up"});
    waitFor("UNDO RECORD \"Exposure change\" keys=1 depth=2");
    waitFor("UNDO RECORD \"Exposure change\" keys=1 depth=2");
    const json stepped = lighting();
    EXPECT_NE(stepped["exposure"], dragged["exposure"]);

    // The Edit menu names the step with its key; Redo is greyed (nothing undone since).
    s.x.run("xdotool", {"key", "alt+e"});
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-undo-edit-menu.png";
    // The menu opens under the Edit title (50 right of the window and 30 below its top): Undo in
    // light text on its first row, Redo dim on the second. The screenshot stays beside the test
    // binary.
    int undoLight = 0, redoLight = 0, redoDim = 0;
    for (int attempt = 0; attempt < 50 && (undoLight < 20 || redoDim < 20); ++attempt) {
        std::this_thread::sleep_for(200ms);
        s.x.run("import", {"-window", "root", shot.string()});
        undoLight = greyPixels(shot, 180, 255, left + 50, top + 35, left + 310, top + 60);
        redoLight = greyPixels(shot, 180, 255, left + 50, top + 62, left + 310, top + 85);
        redoDim = greyPixels(shot, 66, 100, left + 50, top + 62, left + 310, top + 85);
    }
    EXPECT_GE(undoLight, 20) << shot;
    EXPECT_EQ(redoLight, 0) << shot;
    EXPECT_GE(redoDim, 20) << shot;
    s.x.run("xdotool", {"key", "Escape"});

    s.x.run("xdotool", {"key", "ctrl+z"});
    waitFor("UNDO APPLY \"Exposure change\" depth=1");
    EXPECT_EQ(lighting()["exposure"], dragged["exposure"]);

    // A command-line edit of two keys is one step, undone whole, here with the keyboard in the
    // viewport (a click there gives it the focus).
    const json beforeSet = lighting();
    s.result({"studio", "lighting", "set", "exposure=0.5", "sunIntensity=3"});
    waitFor("UNDO RECORD \"Lighting (command line)\" keys=2 depth=2");
    s.x.run("xdotool", {"mousemove", std::to_string(left + 800), std::to_string(top + 473), "click", "1"});
    s.x.run("xdotool", {"key", "ctrl+z"});
    waitFor("UNDO APPLY \"Lighting (command line)\" depth=1");
    const json afterUndo = lighting();
    EXPECT_EQ(afterUndo["exposure"], beforeSet["exposure"]);
    EXPECT_EQ(afterUndo["sunIntensity"], beforeSet["sunIntensity"]);
    EXPECT_EQ(count(undoLines(), "UNDO RECORD"), 4) << undoLines();

    host.closeInput();
    EXPECT_EQ(host.finish(), 0);
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
