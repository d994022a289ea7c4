// The transform gizmo in the real studio on a private X server, driven by xdotool on the
// sample room: the tool keys reach it (their status texts), and Ctrl+click selects the
// object under the cursor, which the Move tool then names.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/live_process.h"
#include "support/process_driver.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior";

}  // namespace

TEST(StudioGizmoProcess, ToolKeysReachTheGizmoAndCtrlClickSelectsTheObjectUnderTheCursor) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-gizmo");
    ProcessOptions options;
    isolateUserFolders(options, home.string());
    options.setEnv["DISPLAY"] = x.display();
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "Halcyte"}, &found);
    std::istringstream windows(found);
    std::string window;
    windows >> window;
    ASSERT_FALSE(window.empty());
    // The viewport's middle on the screen (the window's client at 0, 50; the viewport at 343, 216 of it).
    const int cx = 343 + 457, cy = 50 + 216 + 257;
    x.run("xdotool", {"mousemove", std::to_string(cx), std::to_string(cy)});
    const struct { const char* key; const char* status; } keys[] = {
        {"g", "STATUS MESSAGE text=Move (World): click an object or a light gizmo to select it."},
        {"r", "STATUS MESSAGE text=Rotate (World): click an object or a light gizmo to select it."},
        {"y", "STATUS MESSAGE text=Scale (World): click an object or a light gizmo to select it."},
        {"p", "STATUS MESSAGE text=Place (World): click an object or a light gizmo to select it."},
        {"x", "STATUS MESSAGE text=Transform axes: Local (the object's own axes)."},
        {"g", "STATUS MESSAGE text=Move (Local): click an object or a light gizmo to select it."},
    };
    for (const auto& k : keys) {
        x.run("xdotool", {"key", "--window", window, k.key});
        EXPECT_TRUE(studio.waitForLine(k.status, std::chrono::seconds(10))) << k.key;
    }
    x.run("xdotool", {"keydown", "ctrl"});
    x.run("xdotool", {"click", "1"});
    x.run("xdotool", {"keyup", "ctrl"});
    const auto selected = studio.waitForLine("GIZMO SELECT object=", std::chrono::seconds(10));
    ASSERT_TRUE(selected);
    EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Move (Local): drag a handle of ", std::chrono::seconds(10)));
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-gizmo.png").string()});
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}
