// The render workspace in the real studio on the sample room: Ctrl+R shows the queue panel,
// Start queue runs the queued jobs (children through one queue server, a project-size PNG in
// the studio, a disabled job skipped, an existing output numbered) and the summary follows;
// the files read back in Pillow and oiiotool.
#include "studio_session.h"
#include "sample_project.h"
#include "window_geometry.h"

#include "platform/os/text_case.h"
#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/settings_project.h"
#include "support/sky_camera.h"
#include "support/visible_windows.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace {

using namespace studio_test;

RenderQueueEntry job(const std::string& name, const fs::path& output, std::uint32_t width = 0, std::uint32_t height = 0) {
    RenderQueueEntry e;
    e.name = name;
    e.job.output = output;
    e.job.samples = 4;
    e.job.width = width;
    e.job.height = height;
    return e;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log without the viewport's periodic figures.
std::string quiet(const std::string& log) {
    std::string kept;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("VIEWER STATUS") && !line.starts_with("IDLE BANDS")) kept += line + "\n";
    }
    return kept;
}

struct Workspace {
    StudioSession s;
    Geometry g;

    void launch(const fs::path& folder, std::vector<RenderQueueEntry> queue,
                const std::function<void(StudioProject&)>& edit = {}) {
        // The view traces at a quarter of its size: no test here reads its picture, only the
        // queue's lines, its panel and files, and a job's thumbnail taken from the view.
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
        room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
        room.finalDenoiserOidn = false;
        // Nor the view's: its denoise at rest ran again after every still, beside the renders.
        room.viewportDenoiser = false;
        for (RenderQueueEntry& e : queue) {
            e.job.camera = room.camera;
            e.job.lighting = room.lighting;
        }
        room.renderQueue = std::move(queue);
        if (edit) edit(room);
        const fs::path project = folder / "room.pstudio";
        storage::writeStudioProjectFile(project, room);
        const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
        g = geometryOf(s.x, s.window("Halcyte"));
    }
    void click(int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", "1"});
    }
    void key(const std::string& keys) { s.x.run("xdotool", {"key", "--window", s.window("Halcyte"), keys}); }
    // Shows the workspace with Ctrl+R and waits for it.
    void enter() {
        const std::size_t from = s.logText().size();
        key("ctrl+r");
        ASSERT_TRUE(s.waitForLog("RENDER WORKSPACE shown", 20s, from)) << quiet(s.logText());
    }
    // The Output field of the common settings (right column, 663 wide) gets `path`.
    void typeOutput(const fs::path& path) {
        click(g.width - 663 + 16 + 100, 352 + 12);
        s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
        s.x.run("xdotool", {"type", "--delay", "5", path.string()});
    }
    void typeSamples(const std::string& samples) {
        click(g.width - 663 + 16 + 154 + 20, 192 + 12);
        s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
        s.x.run("xdotool", {"type", samples});
    }
    // The width and height fields right of "Width × height".
    void typeSize(const std::string& width, const std::string& height) {
        for (const auto& [x, text] : {std::pair{491 + 20, width}, {575 + 20, height}}) {
            click(g.width - 663 + x, 224 + 12);
            s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
            s.x.run("xdotool", {"type", text});
        }
    }
    void queueRow(int row) { click(12 + 60, 152 + 30 + 60 * row); }
    void removeJob() { click(12 + 100, g.height - 70 + 14); }
    // The typed aspect ratio field, right of the Aspect button.
    void typeRatio(const std::string& ratio) {
        click(g.width - 663 + 16 + 309 + 12 + 154 + 30, 256 + 12);
        s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
        s.x.run("xdotool", {"type", ratio});
    }
    void start() { click((g.width - 76) / 2 - 104 + 48, 38 + 12); }
    // Waits for the studio's box over the window and answers it with `key`.
    bool answerBox(const std::string& key) {
        std::string box;
        for (const auto end = std::chrono::steady_clock::now() + 60s; box.empty() && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            box = s.window("^Halcyte$");
        if (box.empty()) return false;
        s.x.run("xdotool", {"windowfocus", "--sync", box});
        return s.x.run("xdotool", {"key", key}) == 0;
    }
    void cancel() { click((g.width - 76) / 2 - 2 + 32, 38 + 12); }
    // The progress card's Stop and save, once the card offers it (left of Cancel on its button row).
    void stopAndSave(std::size_t from) {
        ASSERT_TRUE(s.waitForLog("RENDER PROGRESS STOP AND SAVE available", 120s, from)) << quiet(s.logText().substr(from));
        std::string card;
        for (int i = 0; i < 200 && card.empty(); ++i, std::this_thread::sleep_for(50ms)) card = s.window("Rendering high-quality image");
        ASSERT_FALSE(card.empty());
        std::string geometry;
        s.x.run("xdotool", {"getwindowgeometry", "--shell", card}, &geometry);
        std::smatch at;
        ASSERT_TRUE(std::regex_search(geometry, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)"))) << geometry;
        const int x = std::stoi(at[1].str()) + 480 - 18 - 88 - 8 - 62, y = std::stoi(at[2].str()) + 168 - 18 - 14;
        s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    // The "..." button right of the Output field.
    void chooseOutput() { click(g.width - 48 + 16, 350 + 15); }
    void addCurrentView() { click(12 + 70, 116 + 14); }
};

TEST(StudioRenderQueueProcess, StartQueueRunsEveryEnabledJob) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-run");
    const fs::path out = folder / "out";
    fs::create_directories(out);
    std::ofstream(out / "e.png") << "already here";
    // A and B render in children at 320 x 180: their size and files are what is read of them.
    RenderQueueEntry b = job("B", out / "b.exr", 320, 180);
    b.job.elements = {2, 7};
    RenderQueueEntry d = job("D", out / "d.png");
    d.enabled = false;
    // C and E render at the project's 1920 x 1080 in the studio, which is what is read of them:
    // one sample each (a sample of that size takes about 3.5 s on two cores).
    RenderQueueEntry c = job("C", out / "c.png"), e = job("E", out / "e.png");
    c.job.samples = e.job.samples = 1;
    w.launch(folder, {job("A", out / "a.png", 320, 180), b, c, d, e});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    // The page opened on the panel's own first path: the Output field follows the scene's default name.
    const fs::path named = fs::canonical(kSampleProject.parent_path()) / "interior_[Home] Original Camera.png";
    EXPECT_NE(s.logText().find("HQ OUTPUT DEFAULT " + named.string() + " why=hq-page"), std::string::npos)
        << quiet(s.logText());
    EXPECT_TRUE(s.waitForLog("RENDER QUEUE PANEL header=Render queue  (4 of 5 enabled) start=Start queue", 30s))
        << quiet(s.logText());
    w.typeOutput(out / "render.png");
    const std::size_t from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=", 240s, from)) << quiet(s.logText());
    const std::string run = s.logText().substr(from);
    EXPECT_NE(run.find("RENDER QUEUE EXISTS file=" + (out / "e.png").string() + " numbered=" + (out / "e_001.png").string()),
              std::string::npos)
        << run;
    EXPECT_EQ(count(run, "RENDER QUEUE START index="), 4u) << run;
    EXPECT_EQ(count(run, "RENDER QUEUE SERVER started"), 1u) << run;
    EXPECT_NE(run.find("HIGH QUALITY START output=" + (out / "c.png").string()), std::string::npos) << run;
    EXPECT_EQ(count(run, "RENDER QUEUE FOLDERS"), 0u) << run;
    EXPECT_NE(run.find("RENDER QUEUE SUMMARY saved=4 failed=0 fallback=0 last="), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(out / "d.png"));

    const std::string sizes = peers::python(
        "import sys\nfrom PIL import Image\nprint(' '.join('%dx%d' % Image.open(p).size for p in sys.argv[1:]))",
        {(out / "a.png").string(), (out / "c.png").string(), (out / "e_001.png").string()});
    EXPECT_EQ(sizes.substr(0, sizes.find('\n')), "320x180 1920x1080 1920x1080");
    // The queue as saved: Ctrl+S asks where to save the settings (the project opened is no
    // settings file yet), and the file dialog (a fake zenity) names room.halcyte. Every job is read
    // back by Python from the package's project, none with a run's status, and that project
    // passes the validator.
    const fs::path package = folder / "room.halcyte", saved = folder / "saved.pstudio";
    std::ofstream(s.answerFile) << package.string() << "\n";
    const std::size_t saving = s.logText().size();
    w.key("ctrl+s");
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SETTINGS ok file=" + package.string(), 60s, saving))
        << quiet(s.logText().substr(saving));
    const std::string jobs = peers::python(
        "import json, sys, zipfile\ntext = zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio')\n"
        "open(sys.argv[2], 'wb').write(text)\nq = json.loads(text)['renderQueue']\n"
        "print(len(q), sum('status' in j for j in q), ' '.join(j['name'] for j in q))",
        {package.string(), saved.string()});
    EXPECT_EQ(jobs.substr(0, jobs.find('\n')), "5 0 A B C D E");
    const cli_test::CliRun validated = cli_test::runCli({"project", "validate", saved.string()}, s.env);
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;

    const test_support::ProcessResult info =
        test_support::runProcess(peers::resolve("oiiotool"), {"--info", (out / "b.exr").string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("320 x +180"))) << info.out;
}

TEST(StudioRenderQueueProcess, FoldersQuestionAndCurrentViewJobs) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-folders");
    const fs::path out = folder / "out", other = folder / "other";
    fs::create_directories(out);
    fs::create_directories(other);
    std::ofstream(out / "j1.png") << "already here";
    // The panel takes the project's output size: the default 1920 x 1080 renders in the studio.
    // The queued job and the "+ Current view" stills below are only looked for by name: they
    // render at 320 x 180 through the queue's child (a 1920 x 1080 still in the studio takes
    // about 10 s on two cores).
    w.launch(folder, {job("J1", other / "j1.png", 320, 180)}, [](StudioProject& room) {
        room.outputWidth = room.outputHeight = 0;
        test_support::lookUpIntoTheSky(room.camera);
        // A saved camera away from the live view, so that no saved camera looks through it: one
        // that did (the Home card the studio adds to a project without cameras) would lend the
        // "+ Current view" jobs its own thumbnail whenever it had taken one before they were added.
        CameraBookmark aside;
        aside.name = "Aside";
        aside.camera = room.camera;
        aside.camera.azimuth += 1.0f;
        room.cameras.push_back(aside);
    });
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    w.typeOutput(out / "render.png");
    // One sample: of `render.png` only the size is read.
    w.typeSamples("1");

    // The queue saves in another folder than the Output field's: Start asks first.
    std::size_t from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER SAVE MESSAGE queue folders", 60s, from)) << quiet(s.logText().substr(from));
    ASSERT_TRUE(w.answerBox("Escape"));
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE FOLDERS answer=cancel", 60s, from)) << quiet(s.logText().substr(from));
    from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER SAVE MESSAGE queue folders: The render queue saves 1 image in:|" + other.string(),
                             60s, from))
        << quiet(s.logText().substr(from));
    ASSERT_TRUE(w.answerBox("Return"));
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=1 failed=0", 240s, from)) << quiet(s.logText().substr(from));
    std::string run = s.logText().substr(from);
    EXPECT_NE(run.find("RENDER QUEUE FOLDERS answer=output"), std::string::npos) << quiet(run);
    EXPECT_NE(run.find("RENDER QUEUE MOVED job=J1 file=" + (out / "j1 (2).png").string() + " renamed=existing-file"),
              std::string::npos)
        << quiet(run);
    EXPECT_TRUE(fs::exists(out / "j1 (2).png"));

    // Every queued job saved: Start renders one still of the current view in the studio, with
    // the controls greyed meanwhile and given back after.
    from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("HIGH QUALITY SAVED " + (out / "render.png").string(), 240s, from))
        << quiet(s.logText().substr(from));
    ASSERT_TRUE(s.waitForLog("HQ FOREGROUND off", 60s, from)) << quiet(s.logText().substr(from));
    run = s.logText().substr(from);
    EXPECT_LT(run.find("HQ FOREGROUND on"), run.find("HIGH QUALITY START output=" + (out / "render.png").string()));
    EXPECT_EQ(count(run, "RENDER QUEUE START"), 0u) << quiet(run);
    const std::string size = peers::python("import sys\nfrom PIL import Image\nprint('%dx%d' % Image.open(sys.argv[1]).size)",
                                           {(out / "render.png").string()});
    EXPECT_EQ(size.substr(0, size.find('\n')), "1920x1080");

    // "+ Current view" twice: render-1.png and render-2.png beside the Output field's file. The
    // job looks through the live view, so the viewport's next frame becomes its thumbnail.
    w.typeSize("320", "180");
    w.addCurrentView();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE PANEL header=Render queue  (2 of 2 enabled)", 60s, from)) << quiet(s.logText());
    // The queue keeps its thumbnails by the output path in lower case, and names the job so.
    EXPECT_TRUE(s.waitForLog("RENDER QUEUE THUMBNAIL job=" + text_case::lowerCase((out / "render-1.png").string()) + " bytes=",
                             60s, from))
        << quiet(s.logText().substr(from));
    w.addCurrentView();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE PANEL header=Render queue  (3 of 3 enabled)", 60s, from)) << quiet(s.logText());
    from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=2 failed=0", 240s, from)) << quiet(s.logText().substr(from));
    run = s.logText().substr(from);
    EXPECT_EQ(count(run, "RENDER QUEUE FOLDERS"), 0u) << quiet(run);
    EXPECT_TRUE(fs::exists(out / "render-1.png"));
    EXPECT_TRUE(fs::exists(out / "render-2.png"));

    // A new Output chosen through the dialog takes the waiting still along; the saved ones stay.
    w.addCurrentView();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE PANEL header=Render queue  (4 of 4 enabled)", 60s, from)) << quiet(s.logText());
    std::ofstream(s.answerFile) << (other / "final.png").string() << "\n";
    from = s.logText().size();
    w.chooseOutput();
    ASSERT_TRUE(s.waitForLog("HQ OUTPUT CHOSEN " + (other / "final.png").string(), 60s, from)) << quiet(s.logText().substr(from));
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE FOLLOW job=Current view file=" + (other / "final-3.png").string(), 60s, from))
        << quiet(s.logText().substr(from));
    EXPECT_EQ(count(s.logText().substr(from), "RENDER QUEUE FOLLOW"), 1u) << quiet(s.logText().substr(from));
}

TEST(StudioRenderQueueProcess, CancelInTheSecondJobEndsTheRunWithoutSummary) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-cancel");
    const fs::path out = folder / "out";
    fs::create_directories(out);
    RenderQueueEntry slow = job("Slow", out / "slow.png", 320, 180);
    slow.job.samples = 1000000;
    w.launch(folder, {job("First", out / "first.png", 320, 180), slow, job("Third", out / "third.png", 320, 180)});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    w.typeOutput(out / "render.png");
    const std::size_t from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE START index=1 name=Slow", 120s, from)) << quiet(s.logText().substr(from));
    // The running job's card counts the jobs ("job 2 / 3"); its progress line, new each
    // second, stays out of the log window.
    std::string card;
    for (int i = 0; i < 600 && card.empty(); ++i, std::this_thread::sleep_for(100ms)) card = s.window("job 2 / 3");
    ASSERT_FALSE(card.empty()) << "no card with the job count";
    const auto name = [&](const std::string& window) {
        std::string text;
        s.x.run("xdotool", {"getwindowname", window}, &text);
        return text.substr(0, text.find('\n'));
    };
    // Some seconds of the job: the card's elapsed time moves on by three.
    const std::string started = name(card);
    const std::size_t at = started.find("Elapsed ");
    ASSERT_NE(at, std::string::npos) << started;
    const auto seconds = [](const std::string& text) {
        const std::size_t e = text.find("Elapsed ");
        int m = 0, sec = 0;
        return e != std::string::npos && std::sscanf(text.c_str() + e, "Elapsed %d:%d", &m, &sec) == 2 ? m * 60 + sec : -1;
    };
    const int first = seconds(started);
    std::string now = started;
    for (int i = 0; i < 600 && seconds(now) < first + 3; ++i, std::this_thread::sleep_for(100ms)) now = name(card);
    ASSERT_GE(seconds(now), first + 3) << now;
    // The status line showed the job's progress meanwhile, but no status message (each goes to
    // the log window too) carried it.
    const std::string running = s.logText().substr(from);
    EXPECT_EQ(running.find("STATUS MESSAGE text=Background render"), std::string::npos) << quiet(running);
    w.cancel();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE CANCEL restored the camera", 30s, from)) << quiet(s.logText().substr(from));
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SERVER stopped", 30s, from)) << quiet(s.logText().substr(from));
    const std::string run = s.logText().substr(from);
    EXPECT_EQ(count(run, "RENDER QUEUE START index=2"), 0u) << quiet(run);
    EXPECT_EQ(count(run, "RENDER QUEUE SUMMARY"), 0u) << quiet(run);
    EXPECT_TRUE(fs::exists(out / "first.png"));
    EXPECT_FALSE(fs::exists(out / "slow.png"));
}

// The queue server dies in the second job: that job fails with no box meanwhile, a new server
// takes the third, whose folder cannot be written so it saves in the fallback folder; Stop and
// save in the fourth ends the run after it, and the summary's box names what needs attention.
TEST(StudioRenderQueueProcess, AKilledServerAFolderThatCannotBeWrittenAndStopAndSave) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-server");
    const fs::path out = folder / "out", fallback = folder / "fallback", locked = out / "locked";
    fs::create_directories(fallback);
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(locked.c_str(), W_OK) == 0) {
        // The superuser writes anywhere: a file where the folder should be stops the save the same way.
        fs::permissions(locked, fs::perms::owner_all);
        fs::remove(locked);
        std::ofstream(locked) << "not a folder";
    }
    w.s.env["HALCYTE_RENDER_FALLBACK_DIR"] = fallback.string();
    RenderQueueEntry killed = job("Killed", out / "killed.png", 320, 180);
    killed.job.samples = 1000000;
    RenderQueueEntry stopped = job("Stopped", out / "stopped.png", 320, 180);
    stopped.job.samples = 1000000;
    w.launch(folder, {job("First", out / "first.png", 320, 180), killed, job("Locked", locked / "locked.png", 320, 180),
                      stopped, job("Never", out / "never.png", 320, 180)});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    w.typeOutput(out / "render.png");
    const std::size_t from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE START index=1 name=Killed", 120s, from)) << quiet(s.logText().substr(from));
    ASSERT_TRUE(s.waitForLog("RENDER JOB START server", 30s, s.logText().rfind("RENDER QUEUE START index=1")));
    std::smatch started;
    const std::string begun = s.logText().substr(from);
    ASSERT_TRUE(std::regex_search(begun, started, std::regex("RENDER QUEUE SERVER started pid=(\\d+)"))) << quiet(begun);
    ASSERT_EQ(::kill(std::stoi(started[1].str()), SIGKILL), 0);

    ASSERT_TRUE(s.waitForLog("RENDER QUEUE START index=3 name=Stopped", 120s, from)) << quiet(s.logText().substr(from));
    EXPECT_TRUE(s.window("^Halcyte$").empty()) << "no box while the run goes on";
    w.stopAndSave(s.logText().rfind("RENDER QUEUE START index=3"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=", 120s, from)) << quiet(s.logText().substr(from));
    std::string box;
    for (int i = 0; i < 200 && box.empty(); ++i, std::this_thread::sleep_for(50ms)) box = s.window("^Halcyte$");
    EXPECT_FALSE(box.empty());

    const std::string run = s.logText().substr(from);
    EXPECT_EQ(count(run, "RENDER QUEUE SERVER started"), 2u) << quiet(run);
    EXPECT_EQ(count(run, "RENDER QUEUE START index=4"), 0u) << quiet(run);
    EXPECT_LT(run.find("RENDER QUEUE START index=2"), run.find("RENDER SAVE MESSAGE queue summary")) << quiet(run);
    EXPECT_NE(run.find("RENDER QUEUE SUMMARY saved=3 failed=1 fallback=1"), std::string::npos) << quiet(run);
    EXPECT_NE(run.find("|Killed: NOT saved."), std::string::npos) << quiet(run);
    EXPECT_NE(run.find("|Locked: saved in another folder."), std::string::npos) << quiet(run);
    EXPECT_FALSE(fs::exists(out / "killed.png"));
    EXPECT_FALSE(fs::exists(out / "never.png"));
    const std::string sizes = peers::python(
        "import sys\nfrom PIL import Image\nprint(' '.join('%dx%d' % Image.open(p).size for p in sys.argv[1:]))",
        {(out / "first.png").string(), (fallback / "locked.png").string(), (out / "stopped.png").string()});
    EXPECT_EQ(sizes.substr(0, sizes.find('\n')), "320x180 320x180 320x180");
    if (fs::is_directory(locked)) fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace

// The render choices a project keeps reach the panel (Start renders the project's camera
// group, with the group's scene state, at the project's size) and a typed aspect ratio goes
// back into the saved project with the size it gave.
TEST(StudioRenderQueueProcess, ProjectRenderChoicesAndTypedAspect) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-choices");
    const fs::path out = folder / "out";
    fs::create_directories(out);
    w.launch(folder, {}, [](StudioProject& room) {
        for (const auto& [name, group] : {std::pair{"Hall", "Ground"}, {"Stairs", "Ground"}, {"Roof", ""}}) {
            CameraBookmark c;
            c.name = name;
            c.group = group;
            c.camera = room.camera;
            room.cameras.push_back(c);
        }
        SceneState dusk;
        dusk.name = "Dusk";
        dusk.lighting = room.lighting;
        room.sceneStates.push_back(dusk);
        CameraGroup ground;
        ground.name = "Ground";
        ground.sceneState = "Dusk";
        room.cameraGroups.push_back(ground);
        room.renderCameras.source = 2;
        room.renderCameras.group = "ground";
        room.outputWidth = 800;
        room.outputHeight = 600;
        room.outputAspect = "4:3";
        room.outputAspectLock = true;
    });
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    w.typeOutput(out / "render.png");
    std::size_t from = s.logText().size();
    w.typeRatio("2.39");
    w.typeSamples("4");  // leaving the ratio field applies it: the width stays, the height follows
    ASSERT_TRUE(s.waitForLog("HQ ASPECT typed ratio=2.39 preset=custom size=800x334 locked=1", 20s, from))
        << quiet(s.logText().substr(from));

    const fs::path saved = folder / "saved.halcyte";
    s.result({"studio", "save", saved.string()});
    const fs::path plain = folder / "saved.pstudio";
    ASSERT_TRUE(test_support::extractSettingsProject(saved, plain));
    const std::string stored = peers::python(
        "import json, sys\np = json.load(open(sys.argv[1]))\n"
        "print(p.get('outputAspect'), p.get('outputAspectLock'), p.get('outputAspectRatio'), p.get('width'), p.get('height'),"
        " json.dumps(p.get('renderCameras'), sort_keys=True))",
        {plain.string()});
    EXPECT_EQ(stored.substr(0, stored.find('\n')), "None True 2.39 800 334 {\"group\": \"ground\", \"source\": \"group\"}");

    from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=2 failed=0", 240s, from)) << quiet(s.logText().substr(from));
    EXPECT_NE(s.logText().find("RENDER CAMERAS START source=2 group=ground", from), std::string::npos)
        << quiet(s.logText().substr(from));
    // Each camera of the group renders with its group's scene state.
    EXPECT_NE(s.logText().find("RENDER QUEUE CAMERA name=Stairs group=Ground binding=group states=Dusk choice=-2", from),
              std::string::npos)
        << quiet(s.logText().substr(from));
    EXPECT_FALSE(fs::exists(out / "render-Roof.png"));
    for (const char* name : {"render-Hall.png", "render-Stairs.png"}) {
        const std::string size = peers::python("import sys\nfrom PIL import Image\nprint('%dx%d' % Image.open(sys.argv[1]).size)",
                                               {(out / name).string()});
        EXPECT_EQ(size.substr(0, size.find('\n')), "800x334") << name;
    }
}

// A camera group's "Render group" in the camera lister queues one still per camera of the
// group under "Group <name>" and runs the queue, with the workspace off; the run holds the
// viewport: the drag that pans the view while nothing renders leaves it as it was mid-run.
TEST(StudioRenderQueueProcess, RenderGroupFromTheListerQueuesAndRunsItsCamerasAndHoldsTheView) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-group");
    w.launch(folder, {}, [](StudioProject& room) {
        for (const char* name : {"Hall", "Stairs"}) {
            CameraBookmark c;
            c.name = name;
            c.group = "Ground";
            c.camera = room.camera;
            room.cameras.push_back(c);
        }
        CameraGroup ground;
        ground.name = "Ground";
        room.cameraGroups.push_back(ground);
        // The group's stills render in children at 320 x 180 (their size is what is read of
        // them); their sixteen samples each keep the run going past the drag made during it.
        room.outputWidth = 320;
        room.outputHeight = 180;
    });
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    w.typeOutput(folder / "out" / "group.png");
    w.typeSamples("16");
    std::size_t from = s.logText().size();
    w.cancel();  // with nothing running, Cancel leaves the workspace
    ASSERT_TRUE(s.waitForLog("RENDER WORKSPACE left", 20s, from)) << quiet(s.logText().substr(from));

    int saves = 0;  // each read saves the document anew
    const auto savedCamera = [&] {
        const fs::path document = folder / ("saved-" + std::to_string(++saves) + ".halcyte");
        const fs::path plain = folder / ("saved-" + std::to_string(saves) + ".pstudio");
        s.result({"studio", "save", document.string()});
        EXPECT_TRUE(test_support::extractSettingsProject(document, plain));
        const std::string camera = peers::python(
            "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))['camera'], sort_keys=True))", {plain.string()});
        return camera.substr(0, camera.find('\n'));
    };
    // A middle-button drag over the viewport below its middle, clear of the progress card
    // there (the moves paced as a hand makes them).
    const auto drag = [&] {
        const int x = w.g.left + w.g.width / 2 - 150, y = w.g.top + w.g.height / 2 + 120;
        s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown", "2"});
        for (int step = 1; step <= 8; ++step) {
            s.x.run("xdotool", {"mousemove", std::to_string(x + 8 * step), std::to_string(y + 4 * step), "sleep", "0.03"});
        }
        s.x.run("xdotool", {"mouseup", "2"});
    };
    // While nothing renders the drag pans the view; it is read until it rests.
    const std::string before = savedCamera();
    drag();
    std::string panned = savedCamera(), again = savedCamera();
    for (int i = 0; i < 20 && (again != panned || panned == before); ++i) panned = std::exchange(again, savedCamera());
    ASSERT_NE(panned, before) << "the drag does not move the view";
    ASSERT_EQ(again, panned) << "the view does not come to rest";

    // The group's header is the lister's first row (the lister stands at 0, 105 + 390; its rows
    // start 98 down); its menu's fourth item is "Render group" (rows 26 high, a separator 9).
    const auto unnamed = [&] { return test_support::visibleUnnamedWindows(s.x); };
    const int windows = unnamed();
    const int header = w.g.top + 495 + 98 + 13;
    s.x.run("xdotool", {"mousemove", std::to_string(w.g.left + 100), std::to_string(header), "click", "3"});
    for (int i = 0; i < 200 && unnamed() == windows; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(unnamed(), windows) << "no group menu";
    from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(w.g.left + 140), std::to_string(header + 4 + 26 * 3 + 9 + 13), "click", "1"});
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE START index=0", 60s, from)) << quiet(s.logText().substr(from));
    drag();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=2 failed=0", 240s, from)) << quiet(s.logText().substr(from));
    // The drag fell within the run (the summary follows it) and left the view as it was.
    EXPECT_EQ(savedCamera(), panned);
    const std::string run = s.logText().substr(from);
    EXPECT_NE(run.find("RENDER QUEUE ALL CAMERAS cameras=2 added=2 refreshed=0 jobs=2 scope=Group Ground"), std::string::npos)
        << quiet(run);
    for (const char* name : {"group-Hall.png", "group-Stairs.png"}) {
        const std::string size = peers::python("import sys\nfrom PIL import Image\nprint('%dx%d' % Image.open(sys.argv[1]).size)",
                                               {(folder / "out" / name).string()});
        EXPECT_EQ(size.substr(0, size.find('\n')), "320x180") << name;
    }
}

// Jobs loaded into the panel, edited there and removed, as a new user tries it: Start renders
// what the panel shows, and none of the removed jobs.
TEST(StudioRenderQueueProcess, StartRendersThePanelAfterTheLoadedJobsWereRemoved) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-removed");
    const fs::path out = folder / "out";
    fs::create_directories(out);
    RenderQueueEntry longJob = job("job2_long", out / "job2_long-1.png");
    longJob.job.samples = 2000;
    w.launch(folder, {job("job1", out / "job1.png"), longJob});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    std::size_t from = s.logText().size();
    w.queueRow(1);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SELECT row=1 job=job2_long", 20s, from)) << quiet(s.logText().substr(from));
    w.typeSamples("32");
    w.typeSize("320", "180");
    w.typeOutput(out / "region.png");
    w.removeJob();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE EDIT jobs=1", 20s, from)) << quiet(s.logText().substr(from));
    w.queueRow(0);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SELECT row=0 job=job1", 20s, from)) << quiet(s.logText().substr(from));
    w.removeJob();
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE EDIT jobs=0", 20s, from)) << quiet(s.logText().substr(from));
    w.typeSamples("32");
    w.typeSize("320", "180");
    w.typeOutput(out / "region.png");
    from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER PROGRESS RESULT", 240s, from)) << quiet(s.logText().substr(from));
    const std::string run = s.logText().substr(from);
    EXPECT_EQ(run.find("job2_long"), std::string::npos) << quiet(run);
    EXPECT_EQ(run.find("job1"), std::string::npos) << quiet(run);
    EXPECT_EQ(count(run, "RENDER QUEUE START"), 0u) << quiet(run);
    ASSERT_TRUE(fs::exists(out / "region.png")) << quiet(run);
    const std::string size = peers::python("import sys\nfrom PIL import Image\nprint('%dx%d' % Image.open(sys.argv[1]).size)",
                                           {(out / "region.png").string()});
    EXPECT_EQ(size.substr(0, size.find('\n')), "320x180");
    EXPECT_FALSE(fs::exists(out / "job2_long-1.png"));
}

// An in-studio render: its card shows at the start with no sample yet and offers Stop and save
// from the first sample on; Tools > Cancel high-quality render is on meanwhile and cancels it.
TEST(StudioRenderQueueProcess, AnInStudioRendersCardAndToolsCancel) {
    Workspace w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("render-queue-in-studio");
    const fs::path out = folder / "out";
    fs::create_directories(out);
    w.launch(folder, {}, [](StudioProject& room) {
        room.outputWidth = room.outputHeight = 0;
        test_support::lookUpIntoTheSky(room.camera);
    });
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.enter();
    if (HasFatalFailure()) return;
    w.typeOutput(out / "long.png");
    w.typeSamples("100000");
    const std::size_t from = s.logText().size();
    w.start();
    ASSERT_TRUE(s.waitForLog("RENDER PROGRESS STOP AND SAVE available", 120s, from)) << quiet(s.logText().substr(from));
    const std::string begun = s.logText().substr(from);
    const std::size_t start = begun.find("HIGH QUALITY START output=" + (out / "long.png").string());
    const std::size_t shown = begun.find("RENDER PROGRESS SHOW");
    ASSERT_NE(start, std::string::npos) << quiet(begun);
    ASSERT_NE(shown, std::string::npos) << quiet(begun);
    EXPECT_LT(shown, begun.find("RENDER PROGRESS STOP AND SAVE available")) << quiet(begun);
    // Tools: High Quality Render, Save last render as..., Copy last render, Cancel high-quality
    // render. The keys wait for the menu, which the render's frames can hold back.
    const int windows = test_support::visibleUnnamedWindows(s.x);
    w.click(172, 16);  // "Tools" on the menu bar
    for (int i = 0; i < 600 && test_support::visibleUnnamedWindows(s.x) == windows; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(test_support::visibleUnnamedWindows(s.x), windows) << "no Tools menu";
    s.x.run("xdotool", {"key", "--delay", "150", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(s.waitForLog("HIGH QUALITY CANCELED " + (out / "long.png").string(), 60s, from))
        << quiet(s.logText().substr(from));
    EXPECT_FALSE(fs::exists(out / "long.png"));
}
