// A required update as a user meets it: the real studio, started from a private 0.8.0 install on
// its own X server, is offered a mandatory 0.9.0 by the update hosts' stand-in and opens the
// blocking "Required update" dialog on its own. "Quit" closes the studio; "Update now" restarts
// it through the installer into the new version.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "studio_session.h"
#include "update_hosts.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace update_hosts;
using namespace std::chrono_literals;

namespace {

// Points of the dialog at scale 1, in its client area: the two buttons at the right of the bar,
// and the box that holds the label of "Update now".
constexpr int kQuitX = 400, kButtonY = 152, kUpdateNowX = 304;
constexpr int kLabelLeft = 262, kLabelRight = 330, kLabelTop = 146, kLabelBottom = 158;
// The first line of the status note.
constexpr int kNoteX = 16, kNoteY = 78, kNoteWidth = 428, kNoteHeight = 18;

struct RequiredUpdateRun {
    studio_test::StudioSession s;
    fs::path served = freshFolder("required-update-served");
    fs::path record = fs::path(s.home) / "installer-argv.json";
    std::unique_ptr<UpdateFiles> hosts;
    std::unique_ptr<LiveProcess> studio;
    FakeInstallTree install;
    std::string skipped;

    // `slowDownload`: an installer of 6 MiB, sent slowly enough for the note to count (the
    // download reports each MiB).
    explicit RequiredUpdateRun(bool slowDownload = false) {
        if (!publish(served, {"stable", "0.9.0", true, slowDownload ? 6291456u : 0u}, record, skipped)) return;
        hosts = std::make_unique<UpdateFiles>(served, fs::path(s.home) / "requests.txt", slowDownload);
        hosts->route(s.env);
        // The offer comes a second after the start instead of four: the test waits for nothing else then.
        s.env["HALCYTE_UPDATE_FIRST_CHECK_MS"] = "1000";
        install = install080("required-update-install");
        ProcessOptions options;
        options.setEnv = s.env;
        studio = std::make_unique<LiveProcess>(install.program().string(), std::vector<std::string>{"--offline"}, options);
        s.pid = studio->pid();
    }
    fs::path updateLog() const { return fs::path(s.home) / "config" / "halcyte" / "update.log"; }
    // The dialog once it is on screen, with where it is.
    std::string waitForDialog(std::optional<Geometry>& at) {
        std::string dialog;
        for (int i = 0; i < 600 && dialog.empty(); ++i, std::this_thread::sleep_for(100ms)) dialog = s.window("^Required update$");
        if (!dialog.empty()) at = windowGeometry(s.x, dialog);
        return dialog;
    }
    // The brightest red level of the label of "Update now": white when enabled, grey when not.
    std::uint32_t brightestOfLabel(const Geometry& at) {
        std::uint32_t best = 0;
        for (int y = kLabelTop; y <= kLabelBottom; y += 2)
            for (int x = kLabelLeft; x <= kLabelRight; x += 2) best = std::max(best, s.x.rootPixel(at.x + x, at.y + y) >> 16);
        return best;
    }
    // The pixels of the note's first line, as the screen shows them now.
    std::string notePixels(const Geometry& at) {
        const fs::path file = fs::path(s.home) / "note.rgb";
        s.x.run("import", {"-window", "root", "-crop",
                           std::to_string(kNoteWidth) + "x" + std::to_string(kNoteHeight) + "+" + std::to_string(at.x + kNoteX) + "+" +
                               std::to_string(at.y + kNoteY),
                           "rgb:" + file.string()});
        return readAll(file);
    }
    void click(const Geometry& at, int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(at.x + x), std::to_string(at.y + y), "click", "1"});
    }
};

}  // namespace

TEST(RequiredUpdateProcess, TheBlockingPromptOpensByItselfAndQuitClosesTheStudio) {
    RequiredUpdateRun run;
    ASSERT_TRUE(run.s.x.running());
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_NE(run.hosts->port, 0);
    ASSERT_TRUE(run.studio->waitForLine("UPDATE start studio version=0.8.0 channel=stable enabled=yes", 60s));
    ASSERT_TRUE(run.studio->waitForLine("UPDATE mandatory update 0.9.0: blocking prompt", 60s));
    std::optional<Geometry> at;
    const std::string dialog = run.waitForDialog(at);
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(at);
    EXPECT_EQ(at->width, 460);
    run.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "required-update-prompt.png").string()});

    run.click(*at, kQuitX, kButtonY);
    EXPECT_TRUE(run.studio->waitForLine("UPDATE mandatory update declined: closing", 30s));
    EXPECT_TRUE(run.studio->waitForLine("EXIT END normal", 60s));
    EXPECT_EQ(run.studio->finish(), 0);
}

TEST(RequiredUpdateProcess, UpdateNowRestartsIntoTheNewVersion) {
    RequiredUpdateRun run(true);
    ASSERT_TRUE(run.s.x.running());
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_NE(run.hosts->port, 0);
    std::optional<Geometry> at;
    const std::string dialog = run.waitForDialog(at);
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(at);
    // While the download runs "Update now" is greyed and the note counts.
    const auto verified = [&] { return readAll(run.updateLog()).find("download verified ") != std::string::npos; };
    std::uint32_t label = 0;
    for (int i = 0; i < 300 && (label < 0x40 || label >= 0xE0) && !verified(); ++i, std::this_thread::sleep_for(50ms))
        label = run.brightestOfLabel(*at);
    EXPECT_TRUE(label >= 0x40 && label < 0xE0) << "a greyed label while downloading: " << std::hex << label;
    // Read every 50 ms until it has shown two texts (it counts each MiB, about every 0.8 s), then
    // one picture of the screen while the download still runs.
    std::set<std::string> counted;
    for (int i = 0; i < 1200 && counted.size() < 2 && !verified(); ++i) {
        counted.insert(run.notePixels(*at));
        if (counted.size() < 2) std::this_thread::sleep_for(50ms);
    }
    if (counted.size() >= 2 && !verified())
        run.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "required-update-downloading.png").string()});
    EXPECT_GE(counted.size(), 2u) << "the note changed during the download";
    ASSERT_TRUE(waitForFileText(run.updateLog(), "download verified ", 120s));
    // Once the installer is verified the label is white.
    for (int i = 0; i < 300 && label < 0xE0; ++i, std::this_thread::sleep_for(100ms)) label = run.brightestOfLabel(*at);
    EXPECT_GE(label, 0xE0u) << "the label of an enabled \"Update now\" is white";
    run.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "required-update-ready.png").string()});

    run.click(*at, kUpdateNowX, kButtonY);
    ASSERT_TRUE(run.studio->waitForLine("UPDATE restart requested to install 0.9.0", 30s));
    EXPECT_EQ(run.studio->finish(), 0);
    ASSERT_TRUE(waitForFileText(run.record, "]", 120s));
    const std::vector<std::string> argv = fakeInstallerArguments(run.record);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "/SILENT"), argv.end()) << readAll(run.record);

    // The installer's relaunch starts the new studio, which reads the outcome.
    ASSERT_TRUE(waitForFileText(run.updateLog(), "start studio version=0.9.0", 120s)) << readAll(run.updateLog());
    const fs::path control = fs::path(run.s.runtime) / "halcyte" / "control";
    pid_t relaunched = 0;
    for (int i = 0; i < 300 && !relaunched; ++i, std::this_thread::sleep_for(100ms)) {
        std::error_code error;
        for (const auto& e : fs::directory_iterator(control, error)) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with("studio-") || e.path().extension() != ".json") continue;
            const pid_t pid = std::stoi(name.substr(7));
            if (pid != run.s.pid && ::kill(pid, 0) == 0) relaunched = pid;
        }
    }
    ASSERT_NE(relaunched, 0);
    run.s.pid = relaunched;
    EXPECT_NE(run.s.raw("quit", "{}").find("\"ok\""), std::string::npos);
    for (int i = 0; i < 600 && ::kill(relaunched, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_NE(::kill(relaunched, 0), 0) << "the relaunched studio ended";
}
