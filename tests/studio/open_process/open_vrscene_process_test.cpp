// Opening a V-Ray export in the real studio on a private X server, with the converter's
// stand-in installed as the helper: cancel from the dialog, a preview that goes on in the
// background and is asked to stop by the next export, quitting that ends the helper's
// group, and an export named on the command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "open_install.h"
#include "studio_session.h"
#include "support/live_process.h"

using namespace open_test;
using namespace std::chrono_literals;

namespace {

bool waitForFile(const fs::path& path) {
    for (int i = 0; i < 600 && !fs::exists(path); ++i) std::this_thread::sleep_for(50ms);
    return fs::exists(path);
}


// The process whose command line holds `text` (0 when none).
pid_t processWith(const std::string& text) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos && line.find("prepare_open.py") != std::string::npos) return std::stoi(name);
    }
    return 0;
}

struct OpenStudio {
    studio_test::StudioSession session;
    Install install = makeInstall("open-install");
    fs::path cache = install.root / "cache";
    std::unique_ptr<test_support::LiveProcess> studio;

    OpenStudio() {
        std::ifstream standIn(fs::path(HALCYTE_SOURCE_DIR) / "tests" / "support" / "prepare_standin.py");
        install.addScript("prepare_open.py", std::string((std::istreambuf_iterator<char>(standIn)), std::istreambuf_iterator<char>()));
        session.env["HALCYTE_SCENE_CACHE"] = cache.string();
    }
    ~OpenStudio() {
        if (studio && ::kill(studio->pid(), 0) == 0) studio->finish(SIGKILL);
    }
    void start(const std::vector<std::string>& args) {
        test_support::ProcessOptions options;
        options.setEnv = session.env;
        studio = std::make_unique<test_support::LiveProcess>(install.program().string(), args, options);
        session.pid = studio->pid();
    }
    // An export whose stand-in follows `plan`, with the prepared folder it names already in
    // place (the sample scene, its project and preview project; `progressive`: still loading).
    fs::path exportFor(const std::string& name, const std::string& plan, bool progressive = false) {
        const fs::path file = install.root / (name + ".vrscene");
        std::ofstream(file) << plan;
        const fs::path folder = cache / name;
        writePreparedSample(folder, file, kCurrentStamp);
        for (const char* project : {"project.pstudio", "preview.pstudio"})
            fs::copy_file(kSampleFolder / "interior.pstudio", folder / project);
        if (progressive) std::ofstream(folder / "progressive.json") << "{}";
        return file;
    }
    std::string window(const std::string& name) { return open_test::visibleWindow(session, name); }
    bool openThroughDialog(const fs::path& file) { return open_test::openThroughDialog(session, file); }
    std::optional<std::string> line(const std::string& prefix, std::chrono::seconds limit = 60s) {
        return studio->waitForLine(prefix, limit);
    }
};

}  // namespace

TEST(OpenVrsceneProcess, CancelInTheDialogAsksTheHelperToStopAndOpensNothing) {
    OpenStudio s;
    ASSERT_TRUE(s.session.x.running());
    // A progress line right after the folder line: once the bar shows it, the dialog has read
    // the folder too.
    const fs::path file = s.exportFor(
        "house",
        R"({"name": "house", "until": "cancel", "argv": true,
            "raw": ["HALCYTE_PREPARE {\"stage\": \"geometry\", \"progress\": 0.5, \"elapsed\": 0.1}\n"]})");
    s.start({"--offline"});
    ASSERT_TRUE(s.line("EMPTY READY offline ms="));
    ASSERT_TRUE(s.openThroughDialog(file));
    ASSERT_TRUE(s.line("OPEN VRSCENE START "));
    const std::string dialog = s.window("^Open scene$");
    ASSERT_FALSE(dialog.empty());
    bool shown = false;
    for (int i = 0; i < 300 && !shown; ++i)
        shown = barFillPixels(s.session.x.display(), dialog, s.install.root / "dialog.png") > 0;
    ASSERT_TRUE(shown) << "the dialog never showed the helper's progress";
    // Escape again until the request is written: a second one while cancelling does nothing.
    const fs::path request = s.cache / "house" / "cancel.request";
    for (int i = 0; i < 20 && !fs::exists(request); ++i) {
        s.session.x.run("xdotool", {"key", "--window", dialog, "Escape"});
        for (int j = 0; j < 20 && !fs::exists(request); ++j) std::this_thread::sleep_for(100ms);
    }
    // The helper stopped on the request (the stand-in's code 5), not ended from outside.
    EXPECT_TRUE(s.line("OPEN VRSCENE CANCELLED code=5 "));
    EXPECT_TRUE(fs::exists(s.cache / "house" / "cancel.request"));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=Opening the scene was canceled."));
    if (::testing::Test::HasFailure()) for (const auto& l : s.studio->lines()) std::cerr << "DBG " << l << "\n";
}

TEST(OpenVrsceneProcess, APreviewOpensTheNextExportStopsItAndQuittingEndsTheHelpersGroup) {
    OpenStudio s;
    ASSERT_TRUE(s.session.x.running());
    const fs::path first = s.exportFor("first", R"({"name": "first", "preview": true, "until": "cancel"})", true);
    const fs::path second =
        s.exportFor("second", R"({"name": "second", "preview": true, "until": "cancel", "grandchild": true})", true);
    s.start({"--offline"});
    ASSERT_TRUE(s.line("EMPTY READY offline ms="));
    ASSERT_TRUE(s.openThroughDialog(first));
    EXPECT_TRUE(s.line("OPEN VRSCENE PREVIEW ms="));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=Preview of first.vrscene: materials are still loading"));
    ASSERT_TRUE(s.line("READY DXR 1.1, 1920x1080, offline scene=" + (s.cache / "first" / "scene.pgr").string()));

    ASSERT_TRUE(s.openThroughDialog(second));
    EXPECT_TRUE(waitForFile(s.cache / "first" / "cancel.request"));
    EXPECT_TRUE(s.line("OPEN VRSCENE BACKGROUND cancel requested"));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=Preview of second.vrscene: materials are still loading"));
    ASSERT_TRUE(s.line("READY DXR 1.1, 1920x1080, offline scene=" + (s.cache / "second" / "scene.pgr").string()));
    // The first helper ended on its request; the second goes on with its grandchild.
    EXPECT_TRUE(s.line("OPEN VRSCENE BACKGROUND FAILED code=5"));
    const pid_t helper = processWith(second.string());
    pid_t grandchild = 0;
    ASSERT_TRUE(waitForFile(s.cache / "second.grandchild"));
    std::ifstream(s.cache / "second.grandchild") >> grandchild;
    ASSERT_GT(helper, 0);
    ASSERT_GT(grandchild, 0);

    ::kill(s.studio->pid(), SIGTERM);
    EXPECT_TRUE(s.line("EXIT END normal", 30s));
    s.studio->finish();
    EXPECT_TRUE(processGone(helper));
    EXPECT_TRUE(processGone(grandchild));
    if (!processGone(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(OpenVrsceneProcess, AnExportOnTheCommandLineOpensAndOpeningItAgainSaysItIsOpen) {
    OpenStudio s;
    ASSERT_TRUE(s.session.x.running());
    const fs::path file = s.exportFor("house", R"({"name": "house", "argv": true})");
    s.start({file.string(), "--offline"});
    const auto start = s.line("OPEN VRSCENE START ");
    ASSERT_TRUE(start);
    EXPECT_NE(start->find(" -B "), std::string::npos) << *start;
    EXPECT_NE(start->find("--cache-root"), std::string::npos) << *start;
    EXPECT_TRUE(s.line("OPEN VRSCENE OK code=0 reused=0 "));
    ASSERT_TRUE(s.line("READY DXR 1.1, 1920x1080, offline scene=" + (s.cache / "house" / "scene.pgr").string()));
    // No start gate waited for the conversion. The converter ran once, started beside the
    // studio's own start-up (before its control channel listens): the dialog took that run over.
    const std::vector<std::string> lines = s.studio->lines();
    for (const std::string& l : lines) EXPECT_EQ(l.find("START GATE held reason=scene-launch"), std::string::npos) << l;
    const auto first = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }) - lines.begin();
    };
    EXPECT_LT(first("OPEN VRSCENE START "), first("CONTROL SERVER listening "));
    EXPECT_LT(first("CONTROL SERVER listening "), static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("OPEN VRSCENE START "); }), 1);

    ASSERT_TRUE(s.openThroughDialog(file));
    EXPECT_TRUE(s.line("OPEN VRSCENE OK code=0 "));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=This scene is already open."));
    s.studio->finish(SIGTERM);
}
