// A progressive load in a real headless session: the stand-in for the preparation helper
// (tests/support/progressive_standin.py) writes the status, preview files and projects while
// the session runs the real renderer on a preview of the sample scene; then each end of it:
// the switch (with and without a background build), the refine in place and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "studio/session/headless_session.h"
#include "app/process/switches.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "storage/project_file.h"
#include "studio/session/background_release.h"
#include "studio/progressive/handover.h"
#include "studio/progressive/open.h"
#include "studio/progressive/switch.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/viewport/switch_fade.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/progressive_fixture.h"
#include "support/scene_writer.h"
#include "studio/session/recording_shell.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSample = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior";
const std::string kDot = "  \u00b7  ";

void standIn(const fs::path& folder, std::vector<std::string> args) {
    std::string error;
    ASSERT_TRUE(test_support::runProgressiveStandIn(folder, std::move(args), &error)) << error;
}
fs::path writePreview(const std::string& name) { return test_support::writeSamplePreview(kSample, name); }
fs::path writeComplete(const std::string& name) { return test_support::copySampleScene(kSample, name); }


// Mean of each channel of the presented picture (blue, green, red).
std::array<double, 3> meanColour(Renderer& r) {
    const std::vector<std::uint8_t> px = r.readPresentedPixels();
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i + 3 < px.size(); i += 4)
        for (int c = 0; c < 3; ++c) sum[c] += px[i + c];
    for (double& s : sum) s /= std::max<std::size_t>(px.size() / 4, 1);
    return sum;
}

class ProgressiveStudio : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        auto shell = std::make_unique<RecordingShell>();
        shell_ = shell.get();
        installStudioShell(std::move(shell));
        prepareHeadlessSession(inputs_, args_);
        // Every frame moves the loop's clock on by 300 ms: a status check per frame, a read
        // every few frames, without waiting.
        sessionHooks().clock = [this] { return now_; };
        sessionHooks().afterFrame = [this](Renderer& r) {
            now_ += std::chrono::milliseconds(300);
            ++frames_;
            if (onFrame_) onFrame_(r);
        };
        sessionHooks().stopAfterFrames = 5000;
        switch_fade::releaseKeptFrame();
        switch_fade::resetSwitchesForTests();
    }
    void TearDown() override {
        joinBackgroundReleases();
        switch_fade::resetSwitchesForTests();
        finishHeadlessSession();
    }
    // Runs one session on `scene` until it ends (or `stop` says so after a frame).
    std::optional<StudioProject> run(const fs::path& scene, std::function<bool()> stop = nullptr) {
        // The sample project's view of the room.
        StudioProject project = storage::loadStudioProject(kSample / "interior.pstudio");
        project.scenePath = fs::canonical(scene);
        auto user = onFrame_;
        onFrame_ = [&, user](Renderer& r) {
            if (user) user(r);
            if (stop && stop()) wl::postQuitMessage(0);
        };
        std::optional<StudioProject> next = studioSession(inputs_, project);
        onFrame_ = user;
        return next;
    }
    int count(const std::string& prefix) const { return static_cast<int>(log_.count(prefix)); }
    bool activity(const std::string& text, float progress = -1.0f) const {
        return std::find(shell_->activities.begin(), shell_->activities.end(), std::make_pair(text, progress)) !=
               shell_->activities.end();
    }

    test_support::LogCapture log_;
    RecordingShell* shell_ = nullptr;
    HeadlessSessionArgs args_;
    SessionInputs inputs_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    int frames_ = 0;
    std::function<void(Renderer&)> onFrame_;
};

// The preview shows its status text, then its faces take their layer colours and an emitter
// lights the room, each in the picture.
TEST_F(ProgressiveStudio, ThePreviewTakesItsColoursAndEmittersWhileTheHelperWorks) {
    const fs::path folder = writePreview("progressive-preview");
    standIn(folder, {"attach"});
    standIn(folder, {"status", "--stage", "materials"});
    standIn(folder, {"progress", "--models", "3", "--total", "8"});
    std::array<double, 3> plain{}, coloured{}, lit{};
    int phase = 0;
    // Each change is read 16 frames after the frame that applied it, so its samples carry it.
    // The helper writes a change as several files while the loader's background read may be
    // under way: a change can arrive over two batches, so the wait is for the batch that
    // carried it (its read's line, then the next applied batch), never for a count of batches.
    int appliedAt = -1;
    auto appliedAfter = [&](const std::string& read, const std::string& applied) {
        const std::vector<std::string> lines = log_.lines();
        const auto from = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(read, 0) == 0; });
        return std::any_of(from, lines.end(), [&](const std::string& l) { return l.rfind(applied, 0) == 0; });
    };
    auto settled = [&](const std::string& read, const std::string& applied) {
        if (!appliedAfter(read, applied)) return false;
        if (appliedAt < 0) appliedAt = frames_;
        return frames_ >= appliedAt + 16;
    };
    onFrame_ = [&](Renderer& r) {
        if (phase == 0 && frames_ >= 4) {
            plain = meanColour(r);
            // Every face on layer 1, coloured pure green by the layer table.
            standIn(folder, {"layers", "0x0100FF00"});
            standIn(folder, {"faces", "--fill", "102", "1"});
            standIn(folder, {"progress", "--faces", "102", "--layers", "1", "--models", "5", "--total", "8"});
            phase = 1;
        } else if (phase == 1 && settled("PROGRESSIVE FACES applied=102 patched=102 ", "PROGRESSIVE FACES ")) {
            coloured = meanColour(r);
            appliedAt = -1;
            standIn(folder, {"emission", "1:1:40:40:40"});
            standIn(folder, {"progress", "--faces", "102", "--layers", "1", "--emission", "1"});
            phase = 2;
        } else if (phase == 2 && settled("PROGRESSIVE EMISSION emitters=1 ", "PROGRESSIVE FACES ")) {
            lit = meanColour(r);
            phase = 3;
        }
    };
    EXPECT_FALSE(run(folder / "scene.pgr", [&] { return phase == 3; }));
    ASSERT_EQ(phase, 3) << log_.joined();
    EXPECT_EQ(count("PROGRESSIVE ATTACH session=" + (folder / "prep-session").string() + " faces=102"), 1);
    EXPECT_TRUE(activity("Preview" + kDot + "loading materials 3/8", 0.37f));
    EXPECT_TRUE(activity("Preview" + kDot + "loading materials 5/8", 0.62f));
    EXPECT_EQ(count("PROGRESSIVE EMISSION emitters=1 slots=1/4 new=1"), 1);
    EXPECT_EQ(count("PROGRESSIVE FACES failed: "), 0);
    // Green dominates once the faces take the layer's colour; the emitter brightens the room.
    EXPECT_GT(coloured[1], 1.3 * std::max(coloured[0], coloured[2]));
    EXPECT_LT(plain[1], 1.2 * std::max(plain[0], plain[2]));
    EXPECT_GT(lit[0] + lit[1] + lit[2], 1.2 * (coloured[0] + coloured[1] + coloured[2]));
}

// Each end of a preview: refined in place (the same scene file), switched to a renderer built
// in the background, or switched without one; the next session adopts what it was handed.
TEST_F(ProgressiveStudio, TheFinalSceneIsRefinedInPlaceOrSwitchedTo) {
    struct Case {
        const char* name;
        const char* background;  // HALCYTE_FL2_BACKGROUND
        bool sameFile;
        std::vector<std::string> lines;  // in the session that ends
        bool handsOverTheRenderer;
    };
    const Case cases[] = {
        {"refine in place", nullptr, true,
         {"PROGRESSIVE RESULT faces_applied=0 blends=", "PROGRESSIVE REFINE IN PLACE planned", "PROGRESSIVE SWITCH scene=",
          "FL KEEP SHELL frame=48x27", "PROGRESSIVE REFINE emitters_ms=", "PROGRESSIVE REFINE IN PLACE ms="},
         true},
        {"background build", "1", false,
         {"FL2 FINAL ASSET ready ms=", "FL2 BACKGROUND BUILD started", "FL2 BACKGROUND BUILD ready ms=",
          "FL2 PREVIEW during build frames=", "PROGRESSIVE SWITCH scene="},
         true},
        {"switch without a build", "0", false, {"PROGRESSIVE SWITCH scene="}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        shell_->activities.clear();
        if (c.background) setenv("HALCYTE_FL2_BACKGROUND", c.background, 1);
        else unsetenv("HALCYTE_FL2_BACKGROUND");
        switch_fade::resetSwitchesForTests();
        const fs::path folder = writePreview(std::string("progressive-final-") + c.name);
        standIn(folder, {"attach"});
        standIn(folder, {"status", "--stage", "textures"});
        const fs::path finalScene =
            c.sameFile ? folder / "scene.pgr" : writeComplete(std::string("progressive-complete-") + c.name) / "scene.pgr";
        Renderer* running = nullptr;
        const int framesBefore = frames_;
        onFrame_ = [&](Renderer& r) {
            running = &r;
            if (frames_ != framesBefore + 3) return;
            // The helper finished the scene in its own folder, or in another one.
            if (c.sameFile)
                for (const char* file : {"materials.bin", "normals.bin", "material-optics.bin", "material-emission.bin"})
                    fs::copy_file(kSample / file, folder / file);
            standIn(folder, {"final", finalScene.string()});
        };
        const std::optional<StudioProject> next = run(folder / "scene.pgr");
        ASSERT_TRUE(next) << log_.joined();
        EXPECT_EQ(fs::canonical(next->scenePath), fs::canonical(finalScene));
        for (const std::string& line : c.lines) EXPECT_EQ(count(line), 1) << line;
        const std::string switchLine = log_.last("PROGRESSIVE SWITCH scene=");
        EXPECT_NE(switchLine.find(c.background && std::string(c.background) == "1" ? " prebuilt=1" : " prebuilt=0"),
                  std::string::npos) << switchLine;
        EXPECT_TRUE(activity(std::string("Preview") + kDot + "compressing textures"));
        if (c.background && std::string(c.background) == "0") {
            EXPECT_TRUE(log_.last("FL2 FINAL ASSET ready").ends_with(" background=0 (HALCYTE_FL2_BACKGROUND)"));
        }
        ASSERT_TRUE(inputs_.prefetchedScene);
        EXPECT_EQ(static_cast<bool>(inputs_.prebuiltRenderer), c.handsOverTheRenderer);
        if (c.sameFile) {
            EXPECT_EQ(inputs_.prebuiltRenderer.get(), running) << "the running renderer is kept";
        }
        // The next session adopts the scene (and the renderer) and shows the final scene.
        log_.clear();
        onFrame_ = nullptr;
        const int framesAtSwitch = frames_;
        EXPECT_FALSE(run(finalScene, [&] { return frames_ >= framesAtSwitch + 3; }));
        EXPECT_EQ(count("PROGRESSIVE FINAL scene=" + fs::canonical(finalScene).string()), 1);
        EXPECT_EQ(count("FL2 SWAP prebuilt renderer attach_ms="), c.handsOverTheRenderer ? 1 : 0);
        EXPECT_EQ(count("RENDERER QUEUES reused="), c.handsOverTheRenderer ? 0 : 1) << "no second build";
        EXPECT_EQ(count("PROGRESSIVE ATTACH"), 0);
        EXPECT_EQ(count("FIRST FRAME scene="), 1);
    }
    unsetenv("HALCYTE_FL2_BACKGROUND");
}

// The early scene: switched to when it can be built beside the preview, skipped otherwise.
TEST_F(ProgressiveStudio, TheEarlySceneIsSwitchedToOrSkipped) {
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "built beside the preview" : "background builds off");
        log_.clear();
        shell_->statuses.clear();
        setenv("HALCYTE_FL2_BACKGROUND", background ? "1" : "0", 1);
        switch_fade::resetSwitchesForTests();
        const fs::path folder = writePreview(std::string("progressive-early-") + (background ? "built" : "skipped"));
        const fs::path early = writeComplete(std::string("progressive-early-scene-") + (background ? "built" : "skipped"));
        standIn(folder, {"attach"});
        const int framesBefore = frames_;
        onFrame_ = [&](Renderer&) {
            if (frames_ == framesBefore + 3) standIn(folder, {"early", (early / "scene.pgr").string()});
        };
        const std::optional<StudioProject> next =
            run(folder / "scene.pgr", [&] { return count("PROGRESSIVE EARLY failed: ") > 0; });
        EXPECT_EQ(count("PROGRESSIVE EARLY READY faces_applied=0"), 1);
        EXPECT_EQ(count("PROGRESSIVE EARLY SWITCH started scene=" + fs::canonical(early / "scene.pgr").string()), 1);
        if (background) {
            ASSERT_TRUE(next) << log_.joined();
            const std::string line = log_.last("PROGRESSIVE SWITCH scene=");
            EXPECT_TRUE(line.ends_with(" prebuilt=1 target=early")) << line;
            EXPECT_TRUE(activity("Showing the materials and textures"));
            log_.clear();
            const int framesAtSwitch = frames_;
            EXPECT_FALSE(run(early / "scene.pgr", [&] { return frames_ >= framesAtSwitch + 2; }));
            EXPECT_EQ(count("PROGRESSIVE EARLY scene="), 1);
        } else {
            // The early scene is skipped and the preview waits for the complete scene.
            EXPECT_FALSE(next);
            EXPECT_EQ(count("PROGRESSIVE EARLY failed: not built in the background (GPU memory, HALCYTE_FL2_BACKGROUND or "
                            "a failed build)"),
                      1);
            EXPECT_EQ(count("PROGRESSIVE SWITCH"), 0);
        }
    }
    unsetenv("HALCYTE_FL2_BACKGROUND");
}

// The complete scene reported while the early scene is still being built drops the early switch.
TEST_F(ProgressiveStudio, TheCompleteSceneDropsAnEarlySwitchStillBuilding) {
    setenv("HALCYTE_FL2_BACKGROUND", "1", 1);
    switch_fade::resetSwitchesForTests();
    const fs::path folder = writePreview("progressive-drop");
    const fs::path early = writeComplete("progressive-drop-early");
    const fs::path complete = writeComplete("progressive-drop-complete");
    standIn(folder, {"attach"});
    // The early scene's build is held until the complete scene has been taken, however fast
    // the machine builds it.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    std::atomic<int> builds{0};
    sessionHooks().beforeBackgroundBuild = [&] {
        if (builds++ != 0) return;
        std::unique_lock lock(gateMutex);
        gateChanged.wait_for(lock, std::chrono::seconds(60), [&] { return gateOpen; });
    };
    const auto openGate = [&] {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    };
    const int framesBefore = frames_;
    bool finalWritten = false;
    onFrame_ = [&](Renderer&) {
        if (frames_ == framesBefore + 3) standIn(folder, {"early", (early / "scene.pgr").string()});
        if (!finalWritten && count("FL2 BACKGROUND BUILD started") == 1) {
            standIn(folder, {"final", (complete / "scene.pgr").string()});
            finalWritten = true;
        }
        if (count("PROGRESSIVE RESULT during the early build") > 0) openGate();
    };
    const std::optional<StudioProject> next = run(folder / "scene.pgr");
    openGate();
    sessionHooks().beforeBackgroundBuild = nullptr;
    unsetenv("HALCYTE_FL2_BACKGROUND");
    ASSERT_TRUE(next) << log_.joined();
    EXPECT_EQ(fs::canonical(next->scenePath), fs::canonical(complete / "scene.pgr"));
    EXPECT_EQ(count("PROGRESSIVE RESULT during the early build: the early switch is dropped (background build), the "
                    "complete scene starts now"),
              1);
    EXPECT_EQ(count("PROGRESSIVE dropped early switch released"), 1);
    EXPECT_EQ(count("FL2 BACKGROUND BUILD started"), 2);
    const std::string line = log_.last("PROGRESSIVE SWITCH scene=");
    EXPECT_TRUE(line.ends_with(" prebuilt=1")) << line;
}

// What goes wrong keeps the preview: its status message, its log line, and no hand-over.
TEST_F(ProgressiveStudio, FailuresKeepThePreviewOpen) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fail;
        std::string line, status;
    };
    const Case cases[] = {
        {"helper failed", [](const fs::path& f) { standIn(f, {"status", "--state", "failed", "--message", "disk full"}); },
         "", "Scene preparation failed: disk full; the preview stays open."},
        {"helper cancelled", [](const fs::path& f) { standIn(f, {"status", "--state", "cancelled"}); }, "",
         "Scene preparation was canceled; the preview stays open."},
        {"session folder removed", [](const fs::path& f) { standIn(f, {"drop-session"}); }, "",
         "Scene preparation failed: the preparation folder was removed; the preview stays open."},
        {"final scene unreadable", [](const fs::path& f) { standIn(f, {"final", (f / "missing" / "scene.pgr").string()}); },
         "PROGRESSIVE SWITCH failed: ", "The prepared scene could not be opened; the preview stays open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        shell_->statuses.clear();
        const fs::path folder = writePreview(std::string("progressive-fail-") + std::to_string(&c - cases));
        standIn(folder, {"attach"});
        standIn(folder, {"status", "--stage", "materials"});
        const int framesBefore = frames_;
        onFrame_ = [&](Renderer&) {
            if (frames_ == framesBefore + 3) c.fail(folder);
        };
        EXPECT_FALSE(run(folder / "scene.pgr", [&] { return frames_ >= framesBefore + 12; }));
        EXPECT_EQ(std::count(shell_->statuses.begin(), shell_->statuses.end(), c.status), 1) << log_.joined();
        if (!c.line.empty()) {
            EXPECT_EQ(count(c.line), 1);
        }
        EXPECT_FALSE(inputs_.prefetchedScene);
        EXPECT_EQ(count("PROGRESSIVE FACES failed: "), 0);
    }
}

// A refine keeps the preview's face side files only when both folders hold the very same files.
TEST(ProgressiveSideFiles, SameFilesMeanTheSameFilesOnDisk) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& a, const fs::path& b)> make;
        bool same;
    };
    const auto write = [](const fs::path& p) { scene_writer::writeFile(p, "bytes"); };
    const Case cases[] = {
        {"hard links", [&](const fs::path& a, const fs::path& b) {
             write(a / "materials.bin"), write(a / "normals.bin");
             fs::create_hard_link(a / "materials.bin", b / "materials.bin");
             fs::create_hard_link(a / "normals.bin", b / "normals.bin");
         }, true},
        {"copies", [&](const fs::path& a, const fs::path& b) {
             write(a / "materials.bin"), write(b / "materials.bin");
         }, false},
        {"normals only in the open folder", [&](const fs::path& a, const fs::path& b) {
             write(a / "materials.bin"), write(a / "normals.bin");
             fs::create_hard_link(a / "materials.bin", b / "materials.bin");
         }, false},
        {"no materials.bin", [&](const fs::path&, const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test_support::freshFolder(std::string("side-files-") + std::to_string(&c - cases));
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        c.make(root / "a", root / "b");
        EXPECT_EQ(sameSceneSideFiles(root / "a", root / "b"), c.same);
    }
    EXPECT_FALSE(sameFile("/nonexistent/a", "/nonexistent/a"));
}

// The message of a failed switch: the standard sentence, with the first paragraph of an
// out-of-memory text after it.
TEST_F(ProgressiveStudio, AFailedSwitchNamesTheMemoryItNeeds) {
    const struct {
        bool earlyStage;
        std::string message, status;
    } cases[] = {
        {false, "Cannot open project: /x.pstudio (file not found)", "The prepared scene could not be opened; the preview stays open."},
        {true, "broken", "The complete scene could not be opened; the scene stays open without its last details."},
        {false, "This scene needs more memory than this computer has.\n\nClose other programs.",
         "The prepared scene could not be opened; the preview stays open. This scene needs more memory than this computer has."},
    };
    for (const auto& c : cases) {
        ::ProgressiveSession p;
        p.earlyStage = c.earlyStage;
        p.finalProject = StudioProject();
        std::unique_ptr<Renderer> none;
        const StudioProject open;
        std::optional<StudioProject> result;
        ProgressiveContext context{inputs_, *shell_, none, open, result, {}};
        reportProgressiveFailure(p, context, false, c.message);
        EXPECT_EQ(shell_->statuses.back(), c.status);
        EXPECT_FALSE(p.finalProject);
        EXPECT_EQ(log_.last("PROGRESSIVE SWITCH failed: "), "PROGRESSIVE SWITCH failed: " + log_stream::escapeValue(c.message));
    }
}

}  // namespace

// While the user navigates the poll waits, at most 3 s at a time: then one poll, and the wait
// starts again; it ends with the navigation.
TEST(ProgressivePoll, WaitsForNavigationAtMostThreeSecondsAtATime) {
    using namespace std::chrono_literals;
    const std::chrono::steady_clock::time_point t0{};
    struct Row {
        std::chrono::milliseconds at;
        bool navigating;
        bool deferred;
    };
    const Row rows[] = {
        {0ms, false, false},   {100ms, true, true},  {2000ms, true, true}, {3099ms, true, true},
        {3100ms, true, false}, {3200ms, true, true}, {6099ms, true, true},  {6100ms, true, false},
        {6200ms, false, false}, {6300ms, true, true},
    };
    std::optional<std::chrono::steady_clock::time_point> start;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at.count());
        EXPECT_EQ(deferProgressivePoll(start, r.navigating, t0 + r.at), r.deferred);
        EXPECT_EQ(start.has_value(), r.navigating);
    }
}
