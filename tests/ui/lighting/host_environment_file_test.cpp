// host-environment.json beside a live scene: read at the session's start and again whenever
// its presence or write time changes (each poll stands for one tick of the watch).
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "environment_source_fixture.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/lighting/host_environment_file.h"

using namespace environment_tab;

namespace {

// Gives each test its own folder with a scene path in it. Tests write the host's file beside that
// path with write times of their choosing, because a change of write time is what triggers a new
// read.
class HostEnvironmentFile : public EnvironmentSourceTest {
protected:
    void SetUp() override {
        EnvironmentSourceTest::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("halcyte-host-env-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Just the path is set and no scene.bin is written here: the host's file is looked for in
        // its folder.
        project.scenePath = folder / "scene.bin";
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        EnvironmentSourceTest::TearDown();
    }
    // Writes the file and gives it the write time `second` (seconds since the epoch).
    void write(const std::string& text, long second) {
        const std::filesystem::path path = folder / "host-environment.json";
        // The stream is a temporary, so the file is closed at the end of this statement. If it
        // were still open, its late flush would overwrite the write time that touch() sets next.
        std::ofstream(path, std::ios::binary) << text;
        touch(second);
    }
    void touch(long second) {
        const std::string path = (folder / "host-environment.json").string();
        // The pair is access time, then write time. Fixed seconds make two writes differ for
        // certain, even when they happen faster than the file system's clock advances.
        const timespec times[2] = {{second, 0}, {second, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::filesystem::path folder;
    StudioProject project;
};

// The extra text goes in just before the closing brace, so it must begin with a comma.
std::string hostFile(bool sun, bool sky, const std::string& extra = "") {
    return std::string(R"({"format":"HalcyteHostEnvironment","version":1,"host":"3dsmax","sun":)") +
           (sun ? "true" : "false") + ",\"sky\":" + (sky ? "true" : "false") + extra + "}";
}

}  // namespace

TEST_F(HostEnvironmentFile, ParsingKeepsNumericEnvironmentValuesAndSixteenSources) {
    // Twenty texts and one number go in. The first sixteen are kept, and as they count from 0 the
    // last of them is "source 15".
    nlohmann::json sources = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) sources.push_back("source " + std::to_string(i));
    sources.push_back(5);
    const HostEnvironmentInfo info = parseHostEnvironment(
        hostFile(true, false, ",\"sources\":" + sources.dump() + R"(,"lighting":{"sunAzimuth":90,"sunStyle":"x","exposure":2})"));
    EXPECT_TRUE(info.known && info.sun && !info.sky);
    EXPECT_EQ(info.host, "3dsmax");
    ASSERT_EQ(info.sources.size(), 16u);
    EXPECT_EQ(info.sources.back(), "source 15");
    // The style is dropped because its value is not a number, and the exposure although it is one,
    // because it is not an environment value.
    EXPECT_EQ(info.lighting, R"({"sunAzimuth":90})");

    // A document of another version, without a version, of another format, or that is no object at
    // all gets the same message, so the log line does not depend on what was wrong.
    for (const char* bad : {R"({"format":"HalcyteHostEnvironment","version":2})", R"({"format":"HalcyteHostEnvironment"})",
                            R"({"format":"Other","version":1})", "[]"}) {
        try {
            parseHostEnvironment(bad);
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Not a host environment document") << bad;
        }
    }
}

TEST_F(HostEnvironmentFile, AWrongVersionIsLoggedOnEveryTick) {
    write(R"({"format":"HalcyteHostEnvironment","version":2,"sun":true})", 1000);
    loadSessionEnvironment(project, true, "");
    pollHostEnvironmentFile();
    pollHostEnvironmentFile();
    // One line comes from the session's start and two from the polls, although the write time
    // stays at 1000. A refused file does not count as read, so it is tried again each time.
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE file not read: Not a host environment document").size(), 3u);
    EXPECT_FALSE(environmentSourceState().hostKnown);
}

TEST_F(HostEnvironmentFile, ATouchRereadsWithoutApplyingAgain) {
    write(hostFile(true, true, R"(,"lighting":{"sunAzimuth":90})"), 1000);
    loadSessionEnvironment(project, true, "");
    // An empty stored choice becomes "host" when the scene is live and the host's file has values
    // to offer.
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE session live=1 choice=host").size(), 1u);
    EXPECT_EQ(live[lighting::word::sunAzimuth], 90.0f);
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host values applied (session) keys=1").size(), 1u);
    pollHostEnvironmentFile();
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=host owner=host").size(), 1u)
        << "an unchanged file is not read again";

    // Stands for a change made in the studio after the session began. The file still says 90, so
    // applying it a second time would show up here.
    live[lighting::word::sunAzimuth] = 10;
    touch(2000);
    pollHostEnvironmentFile();
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host=3dsmax").size(), 2u) << "a new write time reads it again";
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host values applied").size(), 1u);
    EXPECT_EQ(live[lighting::word::sunAzimuth], 10.0f) << "later reads only note the values";
}

TEST_F(HostEnvironmentFile, LosingTheSunAndSkyShowsTheNoteOnce) {
    write(hostFile(true, false), 1000);
    // With a stored choice of "halcyte" the file is still read and its sun and sky noted, but its
    // values are not applied.
    loadSessionEnvironment(project, true, "halcyte");
    EXPECT_TRUE(linesStarting("ENVIRONMENT SOURCE host values applied").empty()) << "the studio's choice is never overridden";
    write(hostFile(false, false), 2000);
    pollHostEnvironmentFile();
    // The same content with a new write time is read again, which gives the second log line below.
    // The note belongs to the change from having a sun to having none, so it is not shown again.
    write(hostFile(false, false), 3000);
    pollHostEnvironmentFile();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "No sun or sky in 3ds Max: Halcyte sets the environment."), 1);
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host=3dsmax sun=0 sky=0 choice=halcyte owner=halcyte").size(), 2u);
}

TEST_F(HostEnvironmentFile, OnlyALiveSceneReadsARegularFile) {
    write(hostFile(true, true), 1000);
    std::ofstream(folder / "environment.bin") << "map";
    loadSessionEnvironment(project, false, "");
    EXPECT_FALSE(environmentSourceState().hostKnown);
    // A scene that is not live ignores the host's file, yet the folder with environment.bin is
    // still remembered as the place of the host's map.
    EXPECT_EQ(environmentSourceState().hostMapFolder, std::optional<std::string>(folder.string()));

    // The link leads to the same sound document in the same folder, so the link itself is the one
    // thing that can make the read fail.
    std::filesystem::rename(folder / "host-environment.json", folder / "real.json");
    std::filesystem::create_symlink(folder / "real.json", folder / "host-environment.json");
    loadSessionEnvironment(project, true, "");
    EXPECT_FALSE(environmentSourceState().hostKnown) << "a symbolic link is not the host's file";
}

// The watch ticks once a second on the studio's clock (here a clock of the test's own), and a
// scene that is not live stops it.
TEST_F(HostEnvironmentFile, TheWatchTicksEverySecondUntilASceneThatIsNotLive) {
    wl::useHeadlessBackend();
    std::uint64_t now = 1000;
    // The clock reads the local variable by reference, so time moves when the test says so. It has
    // to be removed before the variable goes out of scope.
    wl::setClock([&] { return now; });
    const wl::WindowHandle window = wl::createWindow(
        [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); });
    environmentHost().shellWindow = [&] { return window; };
    // Moving the clock does nothing by itself: a due timer is delivered as a message, so the queue
    // is emptied after each step.
    auto advance = [&](std::uint64_t ms) {
        now += ms;
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
    };
    const std::string refused = "ENVIRONMENT SOURCE file not read: Not a host environment document";
    write(R"({"format":"HalcyteHostEnvironment","version":2,"sun":true})", 1000);
    loadSessionEnvironment(project, true, "");
    EXPECT_EQ(linesStarting(refused).size(), 1u);
    // At 999 ms no tick is due and the count stays at the one line from the session's start. The
    // next millisecond completes the first second.
    advance(999);
    EXPECT_EQ(linesStarting(refused).size(), 1u);
    advance(1);
    EXPECT_EQ(linesStarting(refused).size(), 2u);
    advance(1000);
    EXPECT_EQ(linesStarting(refused).size(), 3u);

    write(hostFile(true, true), 2000);
    advance(1000);
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=host owner=host").size(), 1u);

    // A file far larger than a host's is not read.
    std::filesystem::resize_file(folder / "host-environment.json", 16 * 1024 * 1024 + 1);
    // The write time differs from the 2000 of the last successful read, so the next tick looks at
    // the file again and meets the size limit, one byte over.
    touch(3000);
    advance(1000);
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE file not read: The file is larger than 16 MiB.").size(), 1u);

    loadSessionEnvironment(project, false, "");
    touch(4000);
    advance(5000);
    // Three lines came from the wrong version and one from the size. A watch still running would
    // have added more, since a refused file is tried again on every tick.
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE file not read").size(), 4u) << "the watch stopped";
    // The callback refers to the local window handle, so it is cleared before the window is
    // destroyed and the test returns.
    environmentHost().shellWindow = nullptr;
    wl::destroyWindow(window);
    wl::setClock(nullptr);
}
