// The animation render's job: the output range at another rate, names from the output path,
// the quality level, render elements, view states per shot, the look, a kept video, and the
// jobs the batch reader would refuse, which are never written or queued.
#include "ui/timeline/animation_render.h"

#include "storage/project_json.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "ui/timeline/animation_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using timeline::AnimationJobInputs;
using timeline::AnimationRenderSettings;
using timeline::buildAnimationJob;

namespace {

// The format picks the path here: below 4 it is a video file, otherwise a numbered PNG pattern.
// The frame range is left at its defaults, so a test that cares about the range sets firstFrame or
// lastFrame itself.
AnimationRenderSettings settings(std::uint32_t format = 4) {
    AnimationRenderSettings s;
    s.width = 320;
    s.height = 180;
    s.samples = 4;
    s.format = format;
    s.outputPath = format < 4 ? "/tmp/halcyte-anim/shot.mp4" : "/tmp/halcyte-anim/shot_####.png";
    return s;
}

// Parses the built text back, so tests compare JSON values and not spacing or key order. An
// exception from the builder passes straight through, which fails a test that expected a job.
json jobOf(const AnimationRenderSettings& s, const AnimationJobInputs& in = {}) {
    return json::parse(buildAnimationJob(s, in).text);
}

// Gives the builder's error text, or an empty string when the job was built. A job that should
// have been refused therefore shows up as a mismatch against the expected message.
std::string thrown(const AnimationRenderSettings& s, const AnimationJobInputs& in) {
    try {
        buildAnimationJob(s, in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(AnimationRender, NamesAndRange) {
    EXPECT_EQ(timeline::animationBaseName("/r/shot_##.png"), "shot");
    // A stem made only of underscores leaves nothing once they are stripped, so the fixed fallback
    // name is used.
    EXPECT_EQ(timeline::animationBaseName("/r/___.mp4"), "animation");
    // A video path has no frame placeholder, so its frames get a sibling folder and a numbered
    // pattern, both named after the video.
    EXPECT_EQ(timeline::animationFramePattern("/r/walk.mp4", 0), fs::path("/r/walk_frames/walk_####.png"));

    AnimationRenderSettings s = settings();
    s.fps = 24;  // the timeline runs at 30
    const json job = jobOf(s);
    EXPECT_EQ(job["first"], 0);
    // The default range ends at frame 150 at 30 fps, which is 5 s, and 5 s at 24 fps is frame 120.
    // Both ends are rendered, hence 121 frames.
    EXPECT_EQ(job["last"], 120);
    EXPECT_EQ(job["frames"].size(), 121u);
    EXPECT_EQ(job["fps"], 24.0);
}

TEST(AnimationRender, QualityLevelElementsAndVideo) {
    AnimationRenderSettings s = settings(0);
    s.samples = 512;
    // Bits 1 and 7 come out as "diffuse,normals": the mask is turned into a comma-separated list
    // of names in bit order.
    s.elementMask = (1u << 1) | (1u << 7);
    const json job = jobOf(s);
    // The options travel as a string inside the job, not as a nested object, so they need a second
    // parse of their own.
    const OutputOptions options = parseOutputOptions(job["outputOptions"].get<std::string>());
    EXPECT_FLOAT_EQ(options.noiseThreshold, 0.04f);
    EXPECT_EQ(options.adaptiveMinSamples, 128);
    EXPECT_EQ(job["elements"], "diffuse,normals");
    EXPECT_EQ(job["video"]["output"], "/tmp/halcyte-anim/shot.mp4");
    EXPECT_EQ(job["video"]["quality"], "high");
    EXPECT_EQ(job["video"]["keepFrames"], false);
    EXPECT_EQ(job["oidn"], true);

    s.outputOptions.noiseThreshold = 0.1f;  // the user's own threshold stays
    EXPECT_FLOAT_EQ(parseOutputOptions(jobOf(s)["outputOptions"].get<std::string>()).noiseThreshold, 0.1f);

    // The optional blocks are left out of the job, not written empty. This job has the same 512
    // samples as the first one but the still-image format and an upscale factor of 2, and no
    // output options are added for it.
    AnimationRenderSettings upscaled = settings();
    upscaled.samples = 512;
    upscaled.upscaleFactor = 2;
    const json plain = jobOf(upscaled);
    EXPECT_FALSE(plain.contains("outputOptions"));
    EXPECT_FALSE(plain.contains("elements"));
    EXPECT_FALSE(plain.contains("video"));
}

TEST(AnimationRender, ViewStatesFollowTheShotsCameras) {
    AnimationJobInputs in;
    for (const char* name : {"Front", "Side", "Top"}) {
        CameraShot shot;
        shot.name = name;
        shot.duration = 1.0;
        shot.cut = true;
        in.timeline.shots.push_back(shot);
        CameraBookmark camera;
        camera.name = name;
        // Shots and cameras are tied together by name, so each shot leads to the scene state of
        // the camera named like it.
        camera.sceneState = std::string("State ") + name;
        in.cameras.push_back(camera);
    }
    in.cameras[2].sceneState = in.cameras[0].sceneState;  // Top binds what Front binds
    AnimationRenderSettings s = settings();
    // Three shots of 1 s at 30 fps make 90 frames, 0 to 89.
    s.lastFrame = 89;
    const json job = jobOf(s, in);
    // Three shots yield two entries, because view states are stored once per distinct scene state
    // and the frames refer to them by index.
    ASSERT_EQ(job["viewStates"].size(), 2u);
    EXPECT_EQ(job["viewStates"][0]["sceneState"], "State Front");
    EXPECT_EQ(job["viewStates"][1]["sceneState"], "State Side");
    // Frames 0, 45 and 75 lie at 0 s, 1.5 s and 2.5 s, inside Front, Side and Top. Top shares
    // Front's state, so frame 75 points back to index 0.
    EXPECT_EQ(job["frames"][0]["viewState"], 0);
    EXPECT_EQ(job["frames"][45]["viewState"], 1);
    EXPECT_EQ(job["frames"][75]["viewState"], 0);

    EXPECT_FALSE(jobOf(settings()).contains("viewStates"));
}

// Each case breaks one limit of the batch reader, and the exact message shows which check stopped
// the job.
TEST(AnimationRender, JobsTheBatchReaderRefusesAreNotBuilt) {
    AnimationJobInputs blurred;
    blurred.timeline.cameraKeys.push_back({});
    CameraKey moved;
    moved.time = 5;
    // The second key needs a different view, so that the camera moves while the shutter is open.
    moved.view.azimuth = 2;
    blurred.timeline.cameraKeys.push_back(moved);
    blurred.motionBlur.enabled = true;
    blurred.motionBlur.intervalCenter = 1;
    blurred.shutterSeconds = 1.0;  // 60 output frames open at 60 fps
    AnimationRenderSettings fast = settings();
    fast.fps = 60;
    fast.lastFrame = 30;

    AnimationRenderSettings many = settings();
    // Frames 0 to 150000 are 150001 frames, above the limit of 100000.
    many.lastFrame = 150000;
    AnimationJobInputs huge;
    // The padding alone is 65 MiB. The case pairs it with a single frame, so the size comes from
    // the snapshot and not from the frame list.
    huge.liveSnapshot = "{\"pad\":\"" + std::string(65u << 20, 'x') + "\"}";
    AnimationRenderSettings one = settings();
    one.lastFrame = 0;
    AnimationRenderSettings backwards = settings();
    backwards.firstFrame = 10;
    backwards.lastFrame = 5;

    // The members are references, so the settings and inputs must be named objects that outlive
    // the loop. It also spares a copy of the 65 MiB snapshot for each case.
    struct Case {
        const AnimationRenderSettings& s;
        const AnimationJobInputs& in;
        const char* message;
    };
    const AnimationJobInputs none;
    for (const Case& c : {Case{many, none, "Sequence needs 1..100000 frames."},
                          Case{fast, blurred, "Invalid motion blur shutter interval."},
                          Case{one, huge, "Sequence file exceeds 64 MiB."},
                          Case{backwards, none, "The frame range is empty."}})
        EXPECT_EQ(thrown(c.s, c.in), c.message);
}

// Points the job cache at a temporary folder and replaces the global render host with callbacks
// that record into the fixture. The process id in the folder name keeps a child process started by
// a test apart from its parent.
struct QueueingFixture : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("halcyte-anim-" + std::to_string(::getpid()));
    std::vector<RenderQueueEntry> queued;
    int asked = 0;
    bool answer = false;

    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder / "cache");
        ::setenv("HALCYTE_CACHE_DIR", (folder / "cache").c_str(), 1);
        timeline::AnimationRenderHost& host = timeline::animationRenderHost();
        // The host and the panel state are globals shared by the tests in this process, so both
        // start from defaults here.
        host = {};
        host.askYesNo = [this](const std::string&, const std::string&) {
            ++asked;
            return answer;
        };
        host.queueJob = [this](RenderQueueEntry e, bool) { queued.push_back(std::move(e)); };
        timeline::animationPanelState().timeline = AnimationTimeline{};
    }
    void TearDown() override {
        // The callbacks capture the fixture, so they must go before it is destroyed.
        timeline::animationRenderHost() = {};
        ::unsetenv("HALCYTE_CACHE_DIR");
        fs::remove_all(folder);
    }
    std::size_t jobFiles() const {
        const fs::path jobs = folder / "cache" / "jobs";
        // Iterating a missing folder would throw, and a test where nothing was written may have no
        // jobs folder at all.
        if (!fs::exists(jobs)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(jobs), fs::directory_iterator()));
    }
};

TEST_F(QueueingFixture, ExistingVideoKeptWritesAndQueuesNothing) {
    AnimationRenderSettings s = settings(0);
    s.outputPath = (folder / "out" / "walk.mp4").string();
    fs::create_directories(folder / "out");
    // The temporary stream closes at the end of this statement, so the old video is on disk before
    // the render is asked for.
    std::ofstream(s.outputPath) << "old";
    // A declined overwrite is reported as false, not as an exception, and leaves no job file
    // behind.
    EXPECT_FALSE(timeline::queueAnimationRender(s));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(jobFiles(), 0u);
    EXPECT_TRUE(queued.empty());

    answer = true;
    test_support::LogCapture log;
    EXPECT_TRUE(timeline::queueAnimationRender(s));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].name, "Animation walk.mp4");
    EXPECT_TRUE(queued[0].job.overwrite);
    ASSERT_EQ(jobFiles(), 1u);
    EXPECT_EQ(queued[0].sequencePath.parent_path(), folder / "cache" / "jobs");
    // The mask drops special bits such as setuid, leaving the plain permissions: the job file may
    // be read and written by its owner alone.
    EXPECT_EQ(fs::status(queued[0].sequencePath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // rfind with position 0 tests for a prefix. The space after "view" keeps a longer word from
    // matching.
    EXPECT_EQ(log.last("RENDER ANIMATION look=").rfind("RENDER ANIMATION look=view ", 0), 0u);
}

TEST_F(QueueingFixture, OnDemandHostAnimationWithoutAHostIsQueuedWithAWarning) {
    std::vector<std::string> statuses;
    timeline::animationPanelHost().setStatus = [&statuses](const std::string& text) { statuses.push_back(text); };
    // Animation on demand needs a connected host, and none is connected here. That costs a
    // warning, not the render.
    timeline::animationPanelState().timeline.host.onDemand = true;
    AnimationRenderSettings s = settings();
    s.outputPath = (folder / "out" / "f_####.png").string();
    EXPECT_TRUE(timeline::queueAnimationRender(s));
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_EQ(jobFiles(), 1u);
    EXPECT_EQ(statuses, std::vector<std::string>{"Render animation: the Live Link host is not connected; deforming "
                                                 "meshes and animated materials are not in this render."});
    // TearDown resets the render host but not the panel host, and this callback refers to a local
    // vector that is about to disappear.
    timeline::animationPanelHost().setStatus = nullptr;
}

TEST_F(QueueingFixture, RefusedJobLeavesNoFile) {
    AnimationRenderSettings s = settings();
    s.outputPath = (folder / "out" / "f_####.png").string();
    s.lastFrame = 200000;
    // A refused job throws, unlike a declined overwrite, and it does so before a file is written
    // or an entry queued.
    EXPECT_THROW(timeline::queueAnimationRender(s), std::runtime_error);
    EXPECT_EQ(jobFiles(), 0u);
    EXPECT_TRUE(queued.empty());
}

// The switch is read once per process: the test runs itself again with the switch off.
TEST_F(QueueingFixture, ViewLookSwitchedOffGivesTheSharedLook) {
    const char* value = std::getenv("HALCYTE_ANIMATION_VIEW_LOOK");
    // The parent takes this branch and starts a child with the switch at "0". The child then skips
    // it, so there is no endless chain of processes.
    if (!value || std::string(value) != "0") {
        test_support::ProcessOptions options;
        options.setEnv["HALCYTE_ANIMATION_VIEW_LOOK"] = "0";
        const test_support::ProcessResult r = test_support::runProcess(
            fs::read_symlink("/proc/self/exe").string(),
            {"--gtest_filter=QueueingFixture.ViewLookSwitchedOffGivesTheSharedLook"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The exit code is not enough: a filter that matches no test can also end with 0. The
        // summary line proves that one test ran.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    AnimationRenderSettings s = settings();
    s.outputPath = (folder / "out" / "f_####.png").string();
    test_support::LogCapture log;
    EXPECT_TRUE(timeline::queueAnimationRender(s));
    EXPECT_EQ(log.last("RENDER ANIMATION look=").rfind("RENDER ANIMATION look=shared ", 0), 0u);
}

}  // namespace
