// Render jobs with real children: `halcyte --render` on the sample room, started the way the
// studio starts them and watched tick by tick. Queue jobs share one queue server, which a
// quit line ends; a server that died is replaced; HALCYTE_QUEUE_SERVER=0 and a name with a
// line feed take direct children. Cancel ends the child's group; a stopped child is caught
// by the stall watchdog; Stop and save makes the child save what it has.

#include "ui/queue/render_job_child.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_workspace.h"

#include "live/edit_journal.h"
#include "services/report/report_draft.h"
#include "platform/os/child_process.h"
#include "storage/project_file.h"
#include "storage/process_temp_folder.h"
#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSampleProject =
    fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "interior.pstudio";

class RenderJobProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        folder = test_support::freshFolder("render-jobs");
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::unsetenv("HALCYTE_QUEUE_SERVER");
        ::unsetenv("HALCYTE_RENDER_STALL_SECONDS");
        project = storage::loadStudioProject(fs::canonical(kSampleProject));
        project.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
        project.finalDenoiserOidn = false;
        setRenderChildProgram(HALCYTE_BIN);
        renderJobHost() = RenderJobHost{};
        renderRunState() = RenderQueueRunState{};
        controlRenderStatus() = ControlRenderStatus{};
    }
    void TearDown() override {
        if (activeRenderChild()) stopBackgroundRender();
        stopQueueServer(true);
        renderRunState() = RenderQueueRunState{};
        controlRenderStatus() = ControlRenderStatus{};
        setRenderChildProgram({});
        ::unsetenv("HALCYTE_QUEUE_SERVER");
        ::unsetenv("HALCYTE_RENDER_STALL_SECONDS");
    }

    RenderQueueEntry entry(const fs::path& output, int samples = 2) const {
        RenderQueueEntry e;
        e.name = output.stem().string();
        e.job.output = output;
        e.job.samples = samples;
        e.job.width = 160, e.job.height = 90;
        return e;
    }

    // Ticks until `done` holds (or the job ends when no condition is given).
    bool tickUntil(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollRenderJob();
            if (done ? done() : !activeRenderChild()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void run(const RenderQueueEntry& e, std::uint64_t index) {
        startRenderJob(project, e, index);
        ASSERT_TRUE(tickUntil({})) << "the job did not end";
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    bool logged(const std::string& text) const { return count(text) > 0; }
    std::string imageSize(const fs::path& file) const {
        return peers::python("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)\n", {file.string()});
    }

    test_support::LogCapture log;
    fs::path folder;
    StudioProject project;
};

bool groupGone(int pid) { return ::kill(-pid, 0) != 0 && errno == ESRCH; }

TEST_F(RenderJobProcess, QueueJobsShareOneServerThatAQuitLineEnds) {
    renderRunState().queueRunning = true;
    // A quote, a backslash and blanks reach the server's job as they are.
    const std::vector<fs::path> outputs = {folder / "a b\"c\\d.png", folder / "two.png", folder / "three.png"};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(outputs[i].string());
        run(entry(outputs[i]), i);
        EXPECT_EQ(imageSize(outputs[i]), "160 90\n");
    }
    EXPECT_EQ(count("RENDER QUEUE SERVER started pid="), 1u);
    EXPECT_EQ(count("RENDER JOB START server "), 3u);
    EXPECT_EQ(count(" log="), 3u) << "three jobs saved, each with its log";
    stopQueueServer(false);
    EXPECT_TRUE(logged("RENDER QUEUE SERVER stopped jobs=3"));
    EXPECT_FALSE(logged(" killed"));

    // Each job's log starts with its argument line; no job file is left behind.
    std::smatch m;
    std::string savedLine;
    for (const std::string& line : log.lines())
        if (line.rfind("RENDER JOB SAVED ", 0) == 0 && line.find(" log=") != std::string::npos) savedLine = line;
    ASSERT_TRUE(std::regex_search(savedLine, m, std::regex(" log=(.+\\.log)$")));
    std::ifstream jobLog(m[1].str());
    std::string first;
    std::getline(jobLog, first);
    EXPECT_EQ(first.rfind("\"" + std::string(HALCYTE_BIN) + "\" \"--render\" ", 0), 0u) << first;
    for (const auto& item : fs::directory_iterator(storage::createProcessTempFolder()))
        EXPECT_EQ(item.path().filename().string().rfind("job-", 0), std::string::npos) << item.path();
}

TEST_F(RenderJobProcess, ADeadServerIsReplacedAndDirectRoadsStayDirect) {
    renderRunState().queueRunning = true;
    run(entry(folder / "one.png"), 0);
    const int server = queueServer().pid;
    ASSERT_GT(server, 0);
    ::kill(-server, SIGKILL);
    ASSERT_TRUE(os_process::waitExit(server, 10000));
    run(entry(folder / "two.png"), 1);
    EXPECT_TRUE(logged("RENDER QUEUE SERVER stopped jobs=1 killed"));
    EXPECT_EQ(count("RENDER QUEUE SERVER started pid="), 2u);
    EXPECT_TRUE(fs::is_regular_file(folder / "two.png"));

    // A name with a line feed cannot travel in a line: a direct child renders it.
    const fs::path odd = folder / "line\nfeed.png";
    run(entry(odd), 2);
    EXPECT_EQ(imageSize(odd), "160 90\n");
    // HALCYTE_QUEUE_SERVER=0: direct children only; a background render never uses the server.
    ::setenv("HALCYTE_QUEUE_SERVER", "0", 1);
    run(entry(folder / "direct.png"), 3);
    ::unsetenv("HALCYTE_QUEUE_SERVER");
    run(entry(folder / "background.png"), kNoQueueIndex);
    EXPECT_EQ(count("RENDER JOB START pid="), 3u);
    EXPECT_EQ(count("RENDER JOB START server "), 2u);
    EXPECT_TRUE(fs::is_regular_file(folder / "direct.png"));
    EXPECT_TRUE(fs::is_regular_file(folder / "background.png"));
}

TEST_F(RenderJobProcess, CancelEndsTheGroupAndLeavesNothing) {
    const fs::path output = folder / "long.png";
    RenderQueueEntry e = entry(output, 1000000);
    startRenderJob(project, e, kNoQueueIndex);
    const int pid = renderJobChildPid();
    ASSERT_TRUE(tickUntil([] { return renderJobProgress() > 0; }));
    EXPECT_EQ(::getpgid(pid), pid) << "the child leads its own group";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(cancelActiveRender());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(groupGone(pid));
    EXPECT_FALSE(activeRenderChild());
    EXPECT_TRUE(logged("RENDER JOB CANCELED "));
    EXPECT_FALSE(fs::exists(output));
    for (const auto& item : fs::directory_iterator(folder))
        EXPECT_NE(item.path().extension(), ".tmp") << item.path();
}

TEST_F(RenderJobProcess, AStoppedChildIsEndedByTheWatchdog) {
    ::setenv("HALCYTE_RENDER_STALL_SECONDS", "2", 1);
    controlRenderStatus().controlRenderActive = true;  // its end goes to the control record
    startRenderJob(project, entry(folder / "stalled.png", 1000000), kNoQueueIndex);
    const int pid = renderJobChildPid();
    ASSERT_TRUE(tickUntil([] { return renderJobProgress() > 0; }));
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(tickUntil({}, 30s));
    EXPECT_TRUE(logged("RENDER JOB STALLED seconds=2 limit=2"));
    EXPECT_TRUE(groupGone(pid));
    // The failure is filed as a render problem with the job's log, kept for "Send report...".
    const auto draft = problem_report::pendingDraft();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->kind, problem_report::ProblemKind::render);
    EXPECT_TRUE(draft->summary.starts_with("High-quality image render failed: The renderer stopped responding"))
        << draft->summary;
    ASSERT_FALSE(draft->logFiles.empty());
    EXPECT_EQ(draft->logFiles.front().extension(), ".log");
    EXPECT_EQ(controlRenderStatus().saved, false);
    EXPECT_NE(controlRenderStatus().error.find(u"no progress for 2 s"), std::u16string::npos);
}

TEST_F(RenderJobProcess, StopAndSaveSavesWhatIsTraced) {
    const fs::path output = folder / "stopped.png";
    startRenderJob(project, entry(output, 1000000), kNoQueueIndex);
    ASSERT_TRUE(tickUntil([] { return renderJobProgress() > 0; }));
    EXPECT_EQ(requestRenderJobStopAndSave(), StopAndSaveAnswer::Asked);
    EXPECT_EQ(requestRenderJobStopAndSave(), StopAndSaveAnswer::Nothing) << "asked once";
    ASSERT_TRUE(tickUntil({}));
    EXPECT_TRUE(logged("RENDER STOP AND SAVE child"));
    EXPECT_TRUE(logged("RENDER JOB STOP AND SAVE requested"));
    EXPECT_TRUE(logged("RENDER JOB SAVED "));
    EXPECT_EQ(imageSize(output), "160 90\n");
}

TEST_F(RenderJobProcess, LiveEditsTravelAsASnapshotFile) {
    // A host's material edit: the first layer turns red.
    LiveSnapshot journal;
    LiveMaterialEdit red;
    red.layer = 1;
    red.color = Vec3f{1.0f, 0.0f, 0.0f};
    LiveDelta delta;
    delta.materials.push_back(red);
    recordLiveEdits(journal, {}, &delta);
    const std::string text = liveSnapshotText(journal);
    ASSERT_FALSE(text.empty());
    renderJobHost().liveSnapshotText = [text] { return text; };
    startRenderJob(project, entry(folder / "live.png"), kNoQueueIndex);
    const fs::path snapshot = activeRenderChild()->liveSnapshotFile;
    ASSERT_FALSE(snapshot.empty());
    EXPECT_EQ(fs::status(snapshot).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(activeRenderChild()->argumentLine.find("\"--live-snapshot\" \"" + snapshot.string() + "\""), std::string::npos);
    ASSERT_TRUE(tickUntil({}));
    EXPECT_FALSE(fs::exists(snapshot));

    // No edits: no file, no option, and the picture of the project as it is.
    renderJobHost().liveSnapshotText = [] { return std::string(); };
    startRenderJob(project, entry(folder / "still.png"), kNoQueueIndex);
    EXPECT_TRUE(activeRenderChild()->liveSnapshotFile.empty());
    EXPECT_EQ(activeRenderChild()->argumentLine.find("--live-snapshot"), std::string::npos);
    ASSERT_TRUE(tickUntil({}));
    EXPECT_GT(peers::meanImageDifference(folder / "live.png", folder / "still.png"), 2.0);
}

TEST_F(RenderJobProcess, AServerEndWithoutACodeIsSavedOnlyWithItsFile) {
    // A stand-in server: for each job it names the output as saved, writes it only when the
    // output's name says so, and ends the job with a code that has no digits.
    const fs::path server = folder / "stand-in-server";
    {
        std::ofstream script(server);
        script << "#!/bin/sh\n"
                  "while read -r line; do\n"
                  "  [ \"$line\" = quit ] && exit 0\n"
                  "  out=$(printf '%s' \"$line\" | sed 's/^\"--render\" \"[^\"]*\" \"\\([^\"]*\\)\".*/\\1/')\n"
                  "  case \"$out\" in *kept*) : > \"$out\";; esac\n"
                  "  echo \"SAVED $out elapsed_seconds=1\"\n"
                  "  echo 'QUEUE JOB END code= seconds=1.0'\n"
                  "done\n";
    }
    fs::permissions(server, fs::perms::owner_all);
    setRenderChildProgram(server);
    renderRunState().queueRunning = true;
    controlRenderStatus().controlRenderActive = true;  // the failure goes to the control record
    run(entry(folder / "kept.png"), 0);
    EXPECT_TRUE(logged("RENDER JOB EXIT code=1 saved_on_disk=1 (queue server)"));
    EXPECT_EQ(controlRenderStatus().saved, true);
    controlRenderStatus() = ControlRenderStatus{};
    controlRenderStatus().controlRenderActive = true;
    run(entry(folder / "lost.png"), 1);
    EXPECT_TRUE(logged("RENDER JOB EXIT code=1 saved_on_disk=0 (queue server)"));
    EXPECT_EQ(controlRenderStatus().saved, false);
    EXPECT_EQ(count("RENDER QUEUE SERVER started pid="), 1u);
}

}  // namespace
