// The session loop headless: the real renderer on the sample scene in a small viewport, the
// loop's waits and the user's requests driven by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "../../storage/storage_test_support.h"
#include "headless_session.h"
#include "interior_scene.h"
#include "renderer/core/render_switches.h"
#include "renderer/scene_build/texture_settings.h"
#include "storage/viewer_settings.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "scene/asset.h"
#include "studio/session/owners_prefetch.h"
#include "app/process/scene_statistics.h"
#include "gpu/vram_accounting.h"
#include "studio/session/loop.h"
#include "studio/session/rules.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "platform/wl/dc.h"
#include "platform/sgpu/swap_chain.h"
#include "renderer/renderer.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "studio/viewport/switch_fade.h"
#include "studio/session/ui_requests.h"
#include "support/process_driver.h"
#include "support/log_capture.h"
#include "ui/render/section_plane.h"
#include "ui/render/texture_choices.h"
#include "recording_shell.h"
#include "services/report/report_files.h"
#include "live/link/session.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_frames.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kProbeMessage = wl::WM_APP + 77;

// The recording shell with its requests and messages scripted.
class ScriptedShell final : public RecordingShell {
public:
    bool preTranslate(const wl::Message& m) override {
        if (m.message == kProbeMessage) probeSeenAfterFirstFrame = firstFrameSeen();
        return false;
    }
    std::optional<StudioProject> takeRequestedProject() override {
        if (requestAfterFrames < 0 || !firstFrameSeen() || !requested) return std::nullopt;
        std::optional<StudioProject> r = std::move(requested);
        requested.reset();
        return r;
    }
    // The opening hides the empty state once its renderer is built, right before the loop.
    void showEmptyState(bool) override {
        if (postProbeOnBuild) wl::postThreadMessage(wl::currentThreadId(), kProbeMessage, 0, 0);
    }

    std::function<bool()> firstFrameSeen;
    bool postProbeOnBuild = false;
    std::optional<bool> probeSeenAfterFirstFrame;
    int requestAfterFrames = -1;
};

class SessionLoop : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        auto shell = std::make_unique<ScriptedShell>();
        shell_ = shell.get();
        shell_->firstFrameSeen = [this] { return count("FIRST FRAME ") > 0; };
        installStudioShell(std::move(shell));
        prepareHeadlessSession(inputs_, args_);
        project_.scenePath = fs::canonical(kInteriorScene);
        switch_fade::releaseKeptFrame();
    }
    void TearDown() override {
        finishHeadlessSession();
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : log_.lines()) n += l.starts_with(prefix) ? 1 : 0;
        return n;
    }

    test_support::LogCapture log_;
    ScriptedShell* shell_ = nullptr;
    HeadlessSessionArgs args_;
    SessionInputs inputs_;
    StudioProject project_;
};

}  // namespace

// How the loop's waits and pumps meet the messages (quit, a switched session's first pass).
TEST_F(SessionLoop, WaitsTable) {
    struct Case {
        std::string name;
        bool sceneSwitch;
        bool quitInPacingWait;
        bool probeSeenAfterFirstFrame;
    };
    const std::vector<Case> cases = {
        {"quit in the pacing wait ends the session at the next pump", false, true, false},
        {"an ordinary session pumps before its first frame", false, false, false},
        {"a switched session's first pass is not pumped", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        shell_->postProbeOnBuild = true;
        shell_->probeSeenAfterFirstFrame.reset();
        inputs_.sceneSwitch = c.sceneSwitch;
        int waits = 0;
        sessionHooks().stopAfterFrames = c.quitInPacingWait ? 0 : 2;
        sessionHooks().inputQueued = [&] { return c.quitInPacingWait; };
        sessionHooks().waitForInput = [&](double) {
            if (c.quitInPacingWait && ++waits == 1) {
                wl::postQuitMessage(0);
                return true;
            }
            return false;
        };
        const std::optional<StudioProject> next = studioSession(inputs_, project_);
        EXPECT_FALSE(next);
        EXPECT_EQ(count("FIRST FRAME scene="), 1);
        ASSERT_TRUE(shell_->probeSeenAfterFirstFrame || c.quitInPacingWait);
        if (shell_->probeSeenAfterFirstFrame) {
            EXPECT_EQ(*shell_->probeSeenAfterFirstFrame, c.probeSeenAfterFirstFrame);
        }
        EXPECT_EQ(count("READY DXR 1.1, 1920x1080, offline scene="), 1);
    }
}

TEST_F(SessionLoop, AProjectSwitchKeepsTheShellAndShowsTheKeptFrameUntilTheNewFirstFrame) {
    StudioProject next = project_;
    next.camera.azimuth += 0.5f;
    shell_->requested = next;
    shell_->requestAfterFrames = 1;
    const std::optional<StudioProject> result = studioSession(inputs_, project_);
    ASSERT_TRUE(result);
    EXPECT_EQ(count("SCENE SWITCH requested scene=" + project_.scenePath.string()), 1);
    EXPECT_TRUE(inputs_.prefetchedScene);
    EXPECT_TRUE(inputs_.lastSessionProject);
    EXPECT_TRUE(switch_fade::keptFrame().shown);
    EXPECT_NE(std::find(shell_->statuses.begin(), shell_->statuses.end(), "Checking scene data..."),
              shell_->statuses.end());
    // The next session: the same shell, the switch steps while the kept frame shows.
    log_.clear();
    sessionHooks().stopAfterFrames = 2;
    EXPECT_FALSE(studioSession(inputs_, *result));
    EXPECT_EQ(shell_->builds, 2);
    EXPECT_EQ(count("FL SWITCH STEP loop ms="), 1);
    EXPECT_EQ(count("FL SWITCH STEP first-drawn ms="), 1);
    EXPECT_EQ(count("FL SWITCH FADE start ms=2000"), 1);
    EXPECT_FALSE(inputs_.lastSessionProject) << "cleared by the first frame";
}

// The opening overlaps its slow parts: the renderer builds beside the shell, and the scene
// owners are read while it does; a read of another scene is not taken.
TEST_F(SessionLoop, TheRendererAndTheOwnersAreReadyBesideTheShell) {
    sessionHooks().stopAfterFrames = 1;
    EXPECT_FALSE(studioSession(inputs_, project_));
    const std::vector<std::string> lines = log_.lines();
    auto at = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    ASSERT_NE(at("EARLY RENDERER started size=48x27"), lines.end());
    EXPECT_LT(at("EARLY RENDERER started"), at("EARLY RENDERER waiting ready="));
    ASSERT_NE(at("EARLY RENDERER attached attach_ms="), lines.end());
    EXPECT_TRUE(at("EARLY RENDERER attached")->ends_with(" size=48x27 resized=0")) << *at("EARLY RENDERER attached");
    ASSERT_NE(at("OBJECTS LOAD source=meshes items="), lines.end());
    EXPECT_NE(at("OBJECTS LOAD")->find(" prefetched=1 note="), std::string::npos) << *at("OBJECTS LOAD");
    EXPECT_LT(at("OBJECTS LOAD"), at("READY DXR 1.1"));

    const std::unique_ptr<Asset> scene = Asset::makeEmpty(2);
    startOwnersPrefetch(*scene, "/elsewhere/scene.pgr");
    log_.clear();
    takeSceneOwners(*scene, "/here/scene.pgr", *shell_);
    ASSERT_EQ(count("OBJECTS LOAD source=meshes items=0 ms="), 1);
    EXPECT_EQ(log_.lines()[0].find("prefetched"), std::string::npos) << log_.lines()[0];
}

// An ordinary opening hands the Preferences' texture size and streaming choice to the
// renderer settings before its renderer is built.
TEST_F(SessionLoop, AnOpeningTakesThePreferencesTextureSizeAndStreaming) {
    storage_test::UserFolders user("session-viewer-settings");
    storage_test::ScopedEnvironment env(user.env);
    storage::writeViewerSetting("maxTextureSize", "1024");
    storage::writeViewerSetting("textureStreaming", "0");
    render_settings::forgetTextureChoicesForTests();  // read at their first use, as in a new process
    setMaxTextureSize(0);
    setTextureStreamingMode(0);
    setTextureBudgetBytes(1);
    sessionHooks().stopAfterFrames = 1;
    EXPECT_FALSE(studioSession(inputs_, project_));
    EXPECT_EQ(currentMaxTextureSize(), 1024u);
    EXPECT_EQ(textureStreamingMode(), 1);
    EXPECT_EQ(textureBudgetBytes(), 0u);
    setMaxTextureSize(0);
    setTextureStreamingMode(0);
}

TEST_F(SessionLoop, AProjectWhoseSceneCannotBeReadLeavesTheSessionAsItIs) {
    StudioProject broken = project_;
    broken.scenePath = "/nonexistent/scene.pgr";
    shell_->requested = broken;
    shell_->requestAfterFrames = 1;
    sessionHooks().stopAfterFrames = 3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(studioSession(inputs_, project_));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SCENE OPEN REJECTED: "), std::string::npos);
    // The background shader work may report its end after it.
    EXPECT_NE(std::find(shell_->statuses.begin(), shell_->statuses.end(),
                        "Scene could not be opened. Current project retained."),
              shell_->statuses.end());
    ASSERT_EQ(shell_->errors.size(), 1u);
    EXPECT_TRUE(shell_->errors[0].starts_with("Open project: ")) << shell_->errors[0];
    EXPECT_FALSE(inputs_.prefetchedScene);
    EXPECT_EQ(count("SCENE SWITCH requested"), 0);
}

// The picture requests of the panels once the first frame is drawn; a failing one is reported
// and the session goes on drawing.
TEST_F(SessionLoop, PictureRequestsAreTakenOnceLoaded) {
    const fs::path folder = test_support::freshFolder("snapshots");
    StudioUiRequests& requests = studioUiRequests();
    requests.snapshot = folder / "no-such-folder" / "shot.png";
    requests.historySnapshot = true;
    fs::path shown;
    bool existed = false;
    setHistoryCompareView([&](const fs::path& path) {
        shown = path;
        existed = fs::exists(path);
    });
    sessionHooks().stopAfterFrames = 3;
    EXPECT_FALSE(studioSession(inputs_, project_));
    ASSERT_EQ(shell_->errors.size(), 1u);
    EXPECT_TRUE(shell_->errors[0].starts_with("Snapshot: ")) << shell_->errors[0];
    EXPECT_EQ(count("FIRST FRAME "), 1);
    // The history picture lies in this process's private temp folder and is gone afterwards.
    EXPECT_EQ(shown.parent_path(), storage::createProcessTempFolder());
    EXPECT_EQ(shown.filename().string().rfind("halcyte-viewport-", 0), 0u);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(fs::exists(shown));
    // A snapshot that can be written says so.
    requests.snapshot = folder / "shot.png";
    EXPECT_FALSE(studioSession(inputs_, project_));
    EXPECT_TRUE(fs::exists(folder / "shot.png"));
    EXPECT_EQ(count("SNAPSHOT SAVED " + (folder / "shot.png").string()), 1);
    setHistoryCompareView(nullptr);
}

// Denoiser off, the viewport converges to the batch render of the same project, size and path
// depth (3, an interactive frame's): its error against 1024 batch samples falls to at most 0.6
// of its error at 64 by its own 1024th sample. It starts at 64 because the viewport filters its
// first 31 samples spatially, which the batch render never does; the sample room's fireflies
// keep even the batch render's own error at 64 samples near 19 (rms). Both roads trace the same
// camera block with the same pixel centres, so the two pictures at 1024 samples line up to
// within their noise. SESSION_TEST_DUMP=<png> writes both pictures for a look.
TEST_F(SessionLoop, TheViewportConvergesToTheBatchRender) {
    const fs::path projectFile = fs::canonical(kInteriorScene.parent_path() / "interior.pstudio");
    const std::string folder = test_support::freshFolder("converge");
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, folder + "/home");
    options.setEnv["HALCYTE_SAMPLE_PARITY"] = "0";
    const fs::path reference = fs::path(folder) / "reference.png";
    const auto render = test_support::runProcess(
        test_support::halcyteBinary(), {"--render", projectFile.string(), reference.string(), "1024", "--resolution", "48x27", "--path-depth", "3"},
        options);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const auto picture = wl::Bitmap::loadPng(reference.string());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 48);
    std::map<std::uint32_t, std::vector<std::uint8_t>> frames;
    sessionHooks().afterFrame = [&](Renderer& renderer) {
        const std::uint32_t samples = renderer.accumulatedSamples();
        if ((samples == 64 || samples == 1024) && !frames.contains(samples)) frames[samples] = renderer.readPresentedPixels();
        if (frames.contains(1024)) wl::postQuitMessage(0);
    };
    sessionHooks().stopAfterFrames = 1400;
    // A still view otherwise turns to the final path depth once it has rested long enough,
    // which a loaded machine reaches within these frames.
    ::setenv("HALCYTE_IDLE_FINAL_DEPTH", "0", 1);
    EXPECT_FALSE(studioSession(inputs_, storage::loadStudioProject(projectFile)));
    ::unsetenv("HALCYTE_IDLE_FINAL_DEPTH");
    ASSERT_TRUE(frames.contains(64) && frames.contains(1024));
    const auto error = [&](const std::vector<std::uint8_t>& bgra) {
        double sum = 0;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 48; ++x) {
                const std::uint32_t ref = picture->pixel(x, y);
                const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * 48 + x) * 4];
                const int d[] = {p[2] - static_cast<int>((ref >> 16) & 0xFF), p[1] - static_cast<int>((ref >> 8) & 0xFF),
                                 p[0] - static_cast<int>(ref & 0xFF)};
                for (int c : d) sum += static_cast<double>(c) * c;
            }
        return std::sqrt(sum / (48.0 * 27 * 3));
    };
    const double at64 = error(frames[64]), at1024 = error(frames[1024]);
    if (const char* dump = std::getenv("SESSION_TEST_DUMP")) {
        wl::Bitmap out(48, 27);
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 48; ++x) {
                const std::uint8_t* p = &frames[1024][(static_cast<std::size_t>(y) * 48 + x) * 4];
                out.pixels()[y * out.stride() + x] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
            }
        out.markDirty();
        out.savePng(dump);
        fs::copy_file(reference, std::string(dump) + ".ref.png", fs::copy_options::overwrite_existing);
    }
    EXPECT_LE(at1024, 0.6 * at64) << "rms at 64 samples " << at64 << ", at 1024 " << at1024;
    sessionHooks().afterFrame = nullptr;
}

// A section plane with a NaN never equals the renderer's: it is not pushed (once logged), so
// it cannot restart the accumulation on every iteration.
TEST_F(SessionLoop, ANonFiniteSectionPlaneIsNotPushed) {
    render_settings::LiveSectionPlane& live = render_settings::liveSectionPlane();
    live = render_settings::LiveSectionPlane{};
    live.placed = true;
    live.enabled = true;
    live.normal = {0, 0, std::nan("")};
    sessionHooks().stopAfterFrames = 3;
    EXPECT_FALSE(studioSession(inputs_, project_));
    EXPECT_EQ(count("SECTION PUSH skipped reason=non-finite"), 1);
    EXPECT_EQ(count("SECTION PUSH present="), 0);
    live.normal.z = 1;
    log_.clear();
    EXPECT_FALSE(studioSession(inputs_, project_));
    EXPECT_EQ(count("SECTION PUSH present=1 enabled=1"), 1);
    live = render_settings::LiveSectionPlane{};
}

// The local orbit request of a two-argument start (`halcyte <project> <folder>`) is taken
// from the folder with the orbit it asks for.
TEST_F(SessionLoop, TheLocalOrbitRequestIsTakenOnce) {
    const fs::path folder = test_support::freshFolder("orbit");
    std::ofstream(folder / "local-orbit.request") << "1";
    std::string first = project_.scenePath.string();
    std::string second = folder.string();
    char* argv[] = {args_.program.data(), first.data(), second.data(), nullptr};
    inputs_.argc = 3;
    inputs_.argv = argv;
    inputs_.offline = false;
    int orbits = 0;
    sessionHooks().afterFrame = [&](Renderer&) { orbits += session_state::demoOrbit().running ? 1 : 0; };
    sessionHooks().stopAfterFrames = 3;
    EXPECT_FALSE(studioSession(inputs_, project_));
    EXPECT_FALSE(fs::exists(folder / "local-orbit.request"));
    EXPECT_GE(orbits, 1);
    EXPECT_FALSE(takeLocalOrbitRequest(folder));
    sessionHooks().afterFrame = nullptr;
    session_state::stopDemoOrbit();
}

// The statistics figures of the session's renderer: the itemised video-memory breakdown only
// while the statistics dialog is open, each time with its census line.
TEST_F(SessionLoop, TheStatisticsCarryTheMemoryBreakdownWhileTheDialogIsOpen) {
    std::vector<std::optional<SceneStatistics>> taken;
    sessionHooks().afterFrame = [&](Renderer&) {
        if (taken.size() >= 2) return;
        setSceneStatisticsOpen(taken.size() == 1);
        taken.push_back(collectSceneStatistics());
    };
    sessionHooks().stopAfterFrames = 3;
    EXPECT_FALSE(studioSession(inputs_, project_));
    sessionHooks().afterFrame = nullptr;
    setSceneStatisticsOpen(false);
    EXPECT_FALSE(collectSceneStatistics()) << "no provider once the session ended";
    ASSERT_EQ(taken.size(), 2u);
    ASSERT_TRUE(taken[0] && taken[1]);
    EXPECT_GT(taken[0]->instances, 0u);
    EXPECT_FALSE(taken[0]->hasVramSnapshot);
    EXPECT_EQ(vram_accounting::categoryTotal(taken[0]->vramSnapshot), 0u);
    EXPECT_TRUE(taken[1]->hasVramSnapshot);
    EXPECT_GT(vram_accounting::categoryTotal(taken[1]->vramSnapshot), 0u);
    const std::string block = vram_accounting::statisticsBlock(taken[1]->vramSnapshot);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), vram_accounting::kCategoryCount) << block;
    EXPECT_NE(block.find(std::string(vram_accounting::categoryLabel(vram_accounting::kTargets)) + ": "), std::string::npos)
        << block;
    EXPECT_EQ(count("VRAM BREAKDOWN reason=statistics "), 1);
}

// An opening names what the studio does in the steps a crash file or problem report carries.
TEST_F(SessionLoop, AnOpeningNamesItsStepsUntilTheFirstFrame) {
    // Step lines are written only while a session log is open.
    problem_report::setSessionLogPath("/tmp/studio-session.log");
    struct Closed {
        ~Closed() { problem_report::setSessionLogPath(""); }
    } closed;
    sessionHooks().stopAfterFrames = 2;
    EXPECT_FALSE(studioSession(inputs_, project_));
    std::vector<std::string> steps;
    for (const auto& l : log_.lines())
        if (l.starts_with("STEP ")) steps.push_back(l);
    EXPECT_EQ(steps, (std::vector<std::string>{"STEP opening a scene: reading the scene files",
                                               "STEP opening a scene: building the GPU scene", "STEP viewing a scene"}));
}

// Frames that stop reaching the screen: the renderer's stall report reaches the log once, as
// a present incident of its first line.
TEST_F(SessionLoop, APresentStallIsLoggedAsAnIncident) {
    bool hooked = false;
    const auto started = std::chrono::steady_clock::now();
    sessionHooks().afterFrame = [&](Renderer& renderer) {
        // Once a frame reached the screen, none does any more.
        sgpu::FrameStatistics shown;
        if (!hooked && renderer.swapChain() && renderer.swapChain()->getFrameStatistics(&shown) >= 0 &&
            shown.presentCount != 0) {
            renderer.swapChain()->setShownHook([](std::uint32_t, std::int64_t&) { return false; });
            hooked = true;
        }
        session_state::liveCamera().azimuth += 1e-4f;  // the viewport keeps drawing
        if (count("PRESENT INCIDENT ") > 0 || std::chrono::steady_clock::now() - started > std::chrono::seconds(20))
            wl::postQuitMessage(0);
    };
    sessionHooks().stopAfterFrames = 100000;
    EXPECT_FALSE(studioSession(inputs_, project_));
    sessionHooks().afterFrame = nullptr;
    ASSERT_TRUE(hooked) << "no swap chain";
    ASSERT_EQ(count("PRESENT INCIDENT PRESENT STALL shown_present="), 1);
    for (const auto& l : log_.lines()) {
        if (l.starts_with("PRESENT INCIDENT ")) {
            EXPECT_EQ(l.find('\n'), std::string::npos) << l;
        }
    }
}

// A render's host frame collection while the view would go on drawing: the loop rests until the
// last host frame is saved instead of drawing a frame per host frame it asks for.
TEST_F(SessionLoop, AHostFrameCollectionIsNotPacedByDrawnFrames) {
    constexpr int kFrames = 20;
    LiveLinkSession link = listenLiveLink(true, "", 0);
    inputs_.liveLink = &link;
    inputs_.livePort = link.port();
    const fs::path folder = fs::path(test_support::freshFolder("loop-host-frames")) / "walk_hostframes";
    nlohmann::json job = {{"frames", nlohmann::json::array()}};
    for (int i = 0; i < kFrames; ++i) job["frames"].push_back({{"time", i / 24.0}});
    std::optional<test_support::LiveProcess> host;
    bool started = false, submitted = false;
    int drawnWhileCollecting = 0;
    const auto began = std::chrono::steady_clock::now();
    sessionHooks().afterFrame = [&](Renderer&) {
        session_state::liveCamera().azimuth += 1e-4f;  // the viewport keeps drawing
        if (!host && !link.sceneKey().empty())
            host.emplace(peers::resolve("python3"), std::vector<std::string>{std::string(HALCYTE_SOURCE_DIR) +
                                                                                 "/tests/peers/live_host.py",
                                                                             std::to_string(link.port()), "hostframes",
                                                                             std::to_string(kFrames), "1"});
        if (started && timeline::hostFrameCollectionActive()) ++drawnWhileCollecting;
        if (!started && link.hostWantsFrameRequests()) {
            HostAnimation& onDemand = timeline::animationPanelState().timeline.host;
            onDemand.fps = 24;
            onDemand.end = kFrames;
            onDemand.onDemand = true;
            started = timeline::collectHostFramesBeforeQueueing(job, folder, [&](nlohmann::json) { submitted = true; });
        }
        if (submitted || std::chrono::steady_clock::now() - began > std::chrono::seconds(120)) wl::postQuitMessage(0);
    };
    sessionHooks().stopAfterFrames = 1000000;
    EXPECT_FALSE(studioSession(inputs_, project_));
    sessionHooks().afterFrame = nullptr;
    timeline::resetAnimationState();
    ASSERT_TRUE(started) << "the host never linked";
    EXPECT_TRUE(submitted);
    EXPECT_EQ(count("HOST FRAME COLLECTED id="), kFrames);
    EXPECT_LE(drawnWhileCollecting, 1);
}
