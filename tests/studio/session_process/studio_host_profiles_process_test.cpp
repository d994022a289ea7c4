// A new Blender version appears after the install: the real studio, started from a private
// install on its own X server, finds the new Blender profile, runs the installer script for it
// and tells the user in the status line.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/fake_install.h"
#include "support/live_process.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The stand-in installer script: writes its arguments, one a line, into args.txt beside itself.
const char* kInstallerScript =
    "dir=$(dirname \"$0\")\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args.part\"\n"
    "echo \"installing host integrations: $*\"\n"
    "mv \"$dir/args.part\" \"$dir/args.txt\"\n";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(StudioHostProfilesProcess, ANewBlenderProfileGetsTheAddOnAndTheStatusLineSaysSo) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const FakeInstallTree install = makeFakeInstall("host-profiles-install", R"({"version":"1.0.0"})");
    install.write("host-integrations.json", R"({"blenderAddon":[],"maxProfiles":[],"files":[]})");
    install.write("Install-HostIntegrations.sh", kInstallerScript);
    fs::create_directories(install.root / "integrations" / "blender");
    const fs::path home = freshFolder("host-profiles-home");
    ProcessOptions options = studioOnDisplay(x, home.string());
    // Other tests may run stand-in Blender processes at the same time; whether a running host
    // is waited for is the watcher's unit tests' business.
    options.setEnv["HALCYTE_INSTALL_IGNORE_RUNNING_HOSTS"] = "1";
    const fs::path blender = home / "config" / "blender";
    fs::create_directories(blender / "4.2" / "config");
    fs::create_directories(blender / "3.5");

    LiveProcess studio(install.program().string(), {"--offline"}, options);
    const auto watching = studio.waitForLine("HOST PROFILES watch root=", std::chrono::seconds(60));
    ASSERT_TRUE(watching);
    EXPECT_EQ(*watching, "HOST PROFILES watch root=" + install.root.string() + " blender=" + blender.string() +
                             " max=" + (home / "data" / "Autodesk" / "3dsMax").string());
    ASSERT_TRUE(studio.waitForLine("EMPTY READY offline", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("HOST PROFILES installing Blender into 1 new profile(s) 4.2", std::chrono::seconds(90)));
    ASSERT_TRUE(studio.waitForLine("HOST PROFILES Blender exit=0 s=", std::chrono::seconds(60)));
    EXPECT_EQ(readAll(install.root / "args.txt"),
              "-InstallRoot\n" + install.root.string() + "\n-Hosts\nBlender\n-OnlyNewProfiles\n-BlenderRoot\n" +
                  blender.string() + "\n-MaxRoot\n" + (home / "data" / "Autodesk" / "3dsMax").string() + "\n");
    EXPECT_EQ(readAll(install.root / "logs" / "host-profiles.log"),
              "installing host integrations: -InstallRoot " + install.root.string() +
                  " -Hosts Blender -OnlyNewProfiles -BlenderRoot " + blender.string() + " -MaxRoot " +
                  (home / "data" / "Autodesk" / "3dsMax").string() + "\n");
    ASSERT_TRUE(studio.waitForLine(
        "STATUS MESSAGE text=Halcyte added its add-on to Blender 4.2 (new Blender profile).", std::chrono::seconds(30)));
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-host-profiles.png").string()});
}
