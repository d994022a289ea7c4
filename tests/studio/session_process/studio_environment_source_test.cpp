// The environment source against the real studio: the host's file beside a live scene is read
// at the start and whenever it changes, and while the project keeps the sun and sky in the
// studio the host's sun and sky deltas are kept aside (tests/peers/live_host.py sends them).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/live_process.h"
#include "sample_project.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_folder_copy.h"
#include "studio_display.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The sample scene in a folder of its own, with the host's file beside it.
fs::path sceneWithHostFile(const std::string& name, const std::string& hostFile) {
    const fs::path folder = freshFolder(name);
    test_support::copySceneFiles(kSampleFolder, folder);
    std::ofstream(folder / "host-environment.json") << hostFile;
    return folder;
}

void setWriteTime(const fs::path& file, long second) {
    const timespec times[2] = {{second, 0}, {second, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

int countLines(const LiveProcess& studio, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : studio.lines()) n += line.starts_with(prefix) ? 1 : 0;
    return n;
}

constexpr const char* kSunAndSky =
    R"({"format":"HalcyteHostEnvironment","version":1,"host":"3dsmax","sun":true,"sky":true,"lighting":{"sunAzimuth":123}})";

}  // namespace

TEST(StudioEnvironmentSource, TheHostFileIsReadAtTheStartAndWhenItChanges) {
    const fs::path folder = sceneWithHostFile("env-source-file", kSunAndSky);
    const fs::path file = folder / "host-environment.json";
    setWriteTime(file, 1000);
    const std::uint16_t port = freeLoopbackPort();
    ProcessOptions options = headlessStudio(freshFolder("env-source-file-home"));
    LiveProcess studio(halcyteBinary(), {(folder / "scene.pgr").string(), "--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE session live=1 choice=host"));
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=host owner=host"));
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE host values applied (session) keys=1"));

    // A touch reads the file again without applying its values again.
    setWriteTime(file, 2000);
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=host owner=host"));
    EXPECT_EQ(countLines(studio, "ENVIRONMENT SOURCE host values applied"), 1);

    // A file of another version is refused on every tick of the watch.
    std::ofstream(file) << R"({"format":"HalcyteHostEnvironment","version":2})";
    setWriteTime(file, 3000);
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE file not read: Not a host environment document"));
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE file not read: Not a host environment document"));
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

TEST(StudioEnvironmentSource, TheStudiosChoiceKeepsTheHostsSunAndSkyAside) {
    const fs::path folder = sceneWithHostFile("env-source-kept", kSunAndSky);
    // The project keeps the sun and sky in the studio.
    const std::string project = (folder / "interior.pstudio").string();
    const std::string edited = peers::python(
        "import json, sys; p = sys.argv[1]; d = json.load(open(p)); d['environmentSource'] = 'halcyte'; "
        "json.dump(d, open(p, 'w')); print('written')",
        {project});
    ASSERT_NE(edited.find("written"), std::string::npos) << edited;
    const std::uint16_t port = freeLoopbackPort();
    ProcessOptions options = headlessStudio(freshFolder("env-source-kept-home"));
    LiveProcess studio(halcyteBinary(), {project, "--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE session live=1 choice=halcyte"));
    EXPECT_TRUE(studio.waitForLine("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=halcyte owner=halcyte"));

    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(120);
    const ProcessResult host = runProcess(
        peers::resolve("python3"),
        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "environment", "3"},
        hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_TRUE(studio.waitForLine("LIVE LOCK buffered environment delta count=3 (environment set in Halcyte)"));
    EXPECT_EQ(countLines(studio, "ENVIRONMENT SOURCE host values applied"), 0) << "the studio's choice is kept";
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
