// A prepared scene that an older converter made, opened in the real studio on a private X
// server: the version line and status text, the offer, and the refresh helper's run (its
// exact argument, its result, its failures and the studio closing while it works).

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "open_install.h"
#include "studio_session.h"
#include "support/live_process.h"

using namespace open_test;
using namespace std::chrono_literals;

namespace {

// Stands in for prepare_refresh.py: records its arguments beside itself, then acts as the
// file "refresh-mode" in the folder says: ok (a copy with a current stamp beside the folder),
// current (exit 2), fail (exit 1 with a reason), hang (starts a grandchild and waits).
constexpr const char* kRefreshStandIn = R"PY(import json, os, shutil, subprocess, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "refresh-argv.json"), "w") as f:
    json.dump(sys.argv[1:], f)
folder = sys.argv[1]
mode_file = os.path.join(folder, "refresh-mode")
mode = open(mode_file).read().strip() if os.path.exists(mode_file) else "ok"
print("refresh: materials", flush=True)
if mode == "current":
    print("nothing to update", flush=True)
    sys.exit(2)
if mode == "fail":
    print("The export house.vrscene was not found.", flush=True)
    sys.exit(1)
if mode == "hang":
    child = subprocess.Popen(["sleep", "600"])
    with open(os.path.join(here, "refresh-pids.part"), "w") as f:
        f.write("%d %d\n" % (os.getpid(), child.pid))
    os.replace(os.path.join(here, "refresh-pids.part"), os.path.join(here, "refresh-pids"))
    time.sleep(600)
target = folder + " updated"
shutil.copytree(folder, target)
with open(os.path.join(here, "current-stamp.json")) as f:
    stamp = f.read()
with open(os.path.join(target, "prepare-version.json"), "w") as f:
    f.write(stamp)
print("refresh: writing", flush=True)
print("REFRESH RESULT " + json.dumps({"scene": os.path.join(target, "scene.pgr")}), flush=True)
)PY";

constexpr const char* kProject = R"({"format": "TulvoStudio", "version": 2, "scene": %SCENE%,
 "camera": {"azimuth": 0.5, "elevation": 0.2, "distance": 3.5, "roll": 0, "focus": [3.0, -1.8, 1.1]},
 "lighting": {"fieldOfView": 65, "exposure": -2.5}, "width": 960, "height": 540,
 "materials": [{"layer": 1, "ior": 1.6}],
 "transforms": {"objects": [{"key": "house-wall", "delta": [1, 0, 0, 0.25, 0, 1, 0, 0, 0, 0, 1, 0]}]}})";


struct RefreshStudio {
    studio_test::StudioSession session;
    Install install = makeInstall("refresh-install");
    // A name with blanks, quotes and a dollar: in one quoted command line (or through a shell)
    // these would split or change the helper's argument.
    fs::path folder = install.root / "scenes" / "house \"v1\" $HOME";
    fs::path project = install.root / "house.pstudio";
    std::unique_ptr<test_support::LiveProcess> studio;

    explicit RefreshStudio(const std::string& mode) {
        install.addScript("prepare_refresh.py", kRefreshStandIn);
        install.addScript("current-stamp.json", kCurrentStamp);
        writePreparedSample(folder, install.root / "house.vrscene", kStaleStamp);
        if (!mode.empty()) std::ofstream(folder / "refresh-mode") << mode;
        std::string text = kProject;
        text.replace(text.find("%SCENE%"), 7, studio_test::json((folder / "scene.pgr").string()).dump());
        std::ofstream(project) << text;
        test_support::ProcessOptions options;
        options.setEnv = session.env;
        studio = std::make_unique<test_support::LiveProcess>(install.program().string(),
                                                             std::vector<std::string>{project.string(), "--offline"}, options);
        session.pid = studio->pid();
    }
    ~RefreshStudio() {
        if (studio && ::kill(studio->pid(), 0) == 0) studio->finish(SIGKILL);
    }
    std::string window(const std::string& name) { return open_test::visibleWindow(session, name); }
    // The studio's project as the settings document it saves holds it (null when not saved).
    studio_test::json savedProject() {
        const fs::path saved = install.root / "saved.halcyte";
        const std::string answer = session.raw("save", studio_test::json({{"file", saved.string()}}).dump());
        if (answer.find("\"ok\":true") == std::string::npos) return nullptr;
        return studio_test::json::parse(
            peers::python("import sys, zipfile\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio').decode())",
                          {saved.string()}),
            nullptr, false);
    }
    // Waits for a top-level window of the studio other than `main` (a box it shows).
    bool windowBesides(const std::string& main) {
        for (int i = 0; i < 300; ++i) {
            std::string out;
            session.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte"}, &out);
            std::istringstream ids(out);
            for (std::string id; ids >> id;)
                if (id != main) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Presses a key in the offer dialog once it is shown.
    bool answerOffer(const std::string& key) {
        const std::string dialog = window("^Update scene$");
        // The key's release may find the dialog already gone (xdotool then answers 1): the
        // lines that follow tell whether it was taken.
        if (!dialog.empty()) session.x.run("xdotool", {"key", "--window", dialog, key});
        return !dialog.empty();
    }
    // The studio's last lines, for a failure's message.
    std::string tail() const {
        std::string text;
        const auto& all = studio->lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (i + 15 >= all.size() || all[i].find("READY") != std::string::npos || all[i].starts_with("PREPARE") ||
                all[i].starts_with("STATUS MESSAGE"))
                text += all[i] + "\n";
        return text;
    }
    std::optional<std::string> line(const std::string& prefix, std::chrono::seconds limit = 60s) {
        return studio->waitForLine(prefix, limit);
    }
};

}  // namespace

TEST(SceneRefreshProcess, AStaleSceneIsUpdatedAndReopensWithTheCameraAndWithoutTheStaleOverrides) {
    RefreshStudio s("");
    ASSERT_TRUE(s.session.x.running());
    const auto version = s.line("PREPARE VERSION ");
    ASSERT_TRUE(version) << s.tail();
    EXPECT_EQ(*version, "PREPARE VERSION stale stamped=1 stages=materials v2 -> 4, lights v1 -> 4, environment v1 -> 2 "
                        "texture_size=2048 rgba8_dropped=0");
    EXPECT_TRUE(s.line("STATUS MESSAGE text=This scene was prepared by an older Halcyte (materials, lights, environment): it "
                       "may render incorrectly. Update the scene to fix it."));
    ASSERT_TRUE(s.answerOffer("Return")) << s.tail();
    const auto start = s.line("PREPARE REFRESH START ");
    ASSERT_TRUE(start);
    // The folder reached the helper as one argument, byte for byte.
    EXPECT_TRUE(s.line("PREPARE REFRESH exit=0 ms="));
    std::ifstream argvFile(s.install.scripts() / "refresh-argv.json");
    const studio_test::json argv = studio_test::json::parse(argvFile, nullptr, false);
    EXPECT_EQ(argv, studio_test::json::array({s.folder.string()})) << *start;
    EXPECT_TRUE(s.line("STATUS MESSAGE text=Scene updated: opening the updated scene."));
    const fs::path updated = s.folder.string() + " updated";
    ASSERT_TRUE(s.line("READY DXR 1.1, 1920x1080, offline scene=" + (updated / "scene.pgr").string()));
    const auto again = s.line("PREPARE VERSION ");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->starts_with("PREPARE VERSION current stamped=1 stages=- ")) << *again;

    // The project the studio switched to.
    const studio_test::json project = s.savedProject();
    ASSERT_TRUE(project.is_object());
    EXPECT_FALSE(project.contains("materials") && !project["materials"].empty()) << project.dump();
    EXPECT_FALSE(project.contains("transforms") && !project["transforms"].value("objects", studio_test::json::array()).empty())
        << project.dump();
    EXPECT_NEAR(project["camera"]["azimuth"].get<double>(), 0.5, 1e-4);
    EXPECT_NEAR(project["camera"]["distance"].get<double>(), 3.5, 1e-4);
    s.studio->finish(SIGTERM);
}

TEST(SceneRefreshProcess, AHelperWithNothingToDoOrAFailureSaysSo) {
    struct Case {
        const char* mode;
        const char* exitLine;
        const char* status;
        bool box;
    };
    for (const Case& c : {Case{"current", "PREPARE REFRESH exit=2 ", "STATUS MESSAGE text=The scene is already up to date.", false},
                          Case{"fail", "PREPARE REFRESH exit=1 ",
                               "STATUS MESSAGE text=Scene update failed: The export house.vrscene was not found.", true}}) {
        RefreshStudio s(c.mode);
        ASSERT_TRUE(s.session.x.running());
        const std::string main = s.window("^Halcyte");
        ASSERT_TRUE(s.answerOffer("Return")) << c.mode;
        EXPECT_TRUE(s.line(c.exitLine)) << c.mode;
        if (c.box) {
            EXPECT_TRUE(s.line("PREPARE REFRESH failed: The export house.vrscene was not found."));
        }
        EXPECT_TRUE(s.line(c.status)) << c.mode;
        // The warning box over the studio, for a failure only.
        if (c.box) {
            EXPECT_TRUE(s.windowBesides(main)) << c.mode;
        }
        s.studio->finish(SIGKILL);
    }
}

TEST(SceneRefreshProcess, DecliningTheOfferKeepsTheScene) {
    RefreshStudio s("");
    ASSERT_TRUE(s.session.x.running());
    ASSERT_TRUE(s.answerOffer("Escape"));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=Scene prepared by an older Halcyte: it may render incorrectly. Reopen the "
                       "project to update it."));
    EXPECT_FALSE(fs::exists(s.install.scripts() / "refresh-argv.json"));
    // The overrides an update would drop are all still there.
    const studio_test::json project = s.savedProject();
    ASSERT_TRUE(project.is_object());
    EXPECT_EQ(project["materials"].size(), 1u) << project.dump();
    EXPECT_EQ(project["transforms"]["objects"].size(), 1u) << project.dump();
    s.studio->finish(SIGKILL);
}

TEST(SceneRefreshProcess, ClosingTheStudioMidwayEndsTheHelperAndWhatItStarted) {
    RefreshStudio s("hang");
    ASSERT_TRUE(s.session.x.running());
    ASSERT_TRUE(s.answerOffer("Return"));
    const fs::path pids = s.install.scripts() / "refresh-pids";
    for (int i = 0; i < 600 && !fs::exists(pids); ++i) std::this_thread::sleep_for(50ms);
    pid_t helper = 0, grandchild = 0;
    std::ifstream(pids) >> helper >> grandchild;
    ASSERT_GT(helper, 0);
    ASSERT_GT(grandchild, 0);
    ::kill(s.studio->pid(), SIGTERM);
    EXPECT_TRUE(s.line("EXIT END normal", 30s));
    s.studio->finish();
    EXPECT_TRUE(processGone(helper));
    EXPECT_TRUE(processGone(grandchild));
    if (!processGone(grandchild)) ::kill(grandchild, SIGKILL);
    // No status text or box followed the end.
    for (const std::string& line : s.studio->lines()) EXPECT_EQ(line.find("PREPARE REFRESH exit="), std::string::npos) << line;
}
