// The studio's high-quality render headless: the real renderer on the sample room in a small
// viewport, the job handed to the start request slot the way the control channel hands it,
// the picture against the batch render of the same project, samples and size, and what the
// user can do while it runs (stop and save, cancel, ask for another project). Then every
// guarded step failing on its own: its text, and what survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "studio/session/headless_session.h"
#include "live/link/session.h"
#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/message_queue.h"
#include "renderer/renderer.h"
#include "storage/project_file.h"
#include "denoise/viewport_denoiser_choice.h"
#include "platform/os/utf8_text.h"
#include "services/report/report_draft.h"
#include "studio/recovery/gpu.h"
#include "studio/render/high_quality.h"
#include "studio/recovery/render.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "ui/queue/render_workspace.h"
#include "studio/session/recording_shell.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoom = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior";
constexpr int kViewW = 48, kViewH = 27;

// The recording shell, whose live state says whether the final denoiser is OIDN.
class HqShell final : public RecordingShell {
public:
    HqShell() : RecordingShell(kViewW, kViewH) {}
    std::optional<StudioProject> captureProject() override {
        StudioProject p = shown;
        p.finalDenoiserOidn = oidn;
        return p;
    }

    bool oidn = false;
    StudioProject shown;  // the project the studio shows
};

RenderJobSpec stillJob(const fs::path& output, std::int32_t samples) {
    RenderJobSpec job;
    job.output = output;
    job.samples = samples;
    job.width = 64;
    job.height = 36;
    return job;
}

class HighQuality : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        auto shell = std::make_unique<HqShell>();
        shell_ = shell.get();
        installStudioShell(std::move(shell));
        prepareHeadlessSession(inputs_, args_);
        sessionHooks().stopAfterFrames = 400;
        highQualityHooks() = HighQualityHooks{};
        highQualityHooks().fallbackFolders = std::vector<fs::path>{};
        render_queue::renderRunState() = render_queue::RenderQueueRunState{};
        render_queue::controlRenderStatus() = render_queue::ControlRenderStatus{};
        render_queue::setLastRenderImage(0, 0, {}, {});
        folder_ = test_support::freshFolder("high-quality");
        projectFile_ = fs::canonical(kRoom / "interior.pstudio");
        project_ = storage::loadStudioProject(projectFile_);
        shell_->shown = project_;
    }
    void TearDown() override {
        highQualityHooks() = HighQualityHooks{};
        render_queue::renderRunState() = render_queue::RenderQueueRunState{};
        finishHeadlessSession();
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : log_.lines()) n += l.starts_with(prefix) ? 1 : 0;
        return n;
    }
    bool statusSaid(const std::string& prefix) const {
        return std::any_of(shell_->statuses.begin(), shell_->statuses.end(),
                           [&](const std::string& s) { return s.starts_with(prefix); });
    }
    // Marks the job as a control render, hands it to the slot after the first frame (or
    // before the session with `early`), calls `during` on each frame of the render, and ends
    // the session a few frames after it ended.
    void run(RenderJobSpec job, std::function<void(Renderer&, std::uint32_t frame)> during = nullptr, bool early = false) {
        render_queue::ControlRenderStatus& control = render_queue::controlRenderStatus();
        control = render_queue::ControlRenderStatus{};
        control.id = 1;
        control.controlRenderActive = control.reportsToControl = true;
        control.requested = job.output.u16string();
        if (early) render_queue::renderRunState().highQualityStartRequest = job;
        std::uint32_t frames = 0, hqFrames = 0, after = 0;
        sessionHooks().afterFrame = [&, job](Renderer& renderer) {
            ++frames;
            const bool running = render_queue::renderRunState().highQualityActive;
            if (frames == 1 && !early) render_queue::renderRunState().highQualityStartRequest = job;
            if (running) {
                ++hqFrames;
                if (during) during(renderer, hqFrames);
            } else if (hqFrames > 0 || control.done) {
                viewportSizes_.push_back({renderer.width(), renderer.height()});
                if (++after == 3) wl::postQuitMessage(0);
            }
        };
        EXPECT_FALSE(studioSession(inputs_, project_));
        sessionHooks().afterFrame = nullptr;
    }

    test_support::LogCapture log_;
    HqShell* shell_ = nullptr;
    HeadlessSessionArgs args_;
    SessionInputs inputs_;
    fs::path folder_, projectFile_;
    StudioProject project_;
    std::vector<std::pair<int, int>> viewportSizes_;
};

}  // namespace

// A request made before the session starts renders as soon as the scene opens complete (no
// wait for a first frame); the render traces the job's samples at its size, saves the picture the batch render of the same
// project, samples and size saves (denoised alike), and the viewport goes back to its size.
TEST_F(HighQuality, RendersTheRequestInPlaceAsTheBatchRendersIt) {
    shell_->oidn = true;
    const fs::path output = folder_ / "still.png";
    run(stillJob(output, 4), nullptr, true);
    EXPECT_EQ(count("HQ REQUEST held until the scene is complete"), 0);
    EXPECT_EQ(count("SAMPLE PARITY requested=4 traced=3"), 1);
    EXPECT_EQ(count("HIGH QUALITY SAVED " + output.string() + " samples=3 saved_file=" + output.string()), 1);
    EXPECT_TRUE(statusSaid("High-quality image saved: " + output.string() + " (OIDN denoised)"));
    const render_queue::ControlRenderStatus& control = render_queue::controlRenderStatus();
    EXPECT_TRUE(control.done && control.saved && !control.controlRenderActive);
    EXPECT_EQ(control.file, output.u16string());
    const render_queue::LastRenderImage& last = render_queue::lastRenderImage();
    EXPECT_EQ(last.file, output);
    EXPECT_EQ(last.pixels.size(), 64u * 36 * 4);
    ASSERT_FALSE(viewportSizes_.empty());
    EXPECT_EQ(viewportSizes_.back(), std::make_pair(kViewW, kViewH));
    EXPECT_EQ(shell_->activity, "");

    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, (folder_ / "home").string());
    const fs::path reference = folder_ / "batch.png";
    const auto batch = test_support::runProcess(
        test_support::halcyteBinary(),
        {"--render", projectFile_.string(), reference.string(), "4", "--resolution", "64x36", "--oidn"}, options);
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    const auto studio = wl::Bitmap::loadPng(output.string());
    const auto batchPicture = wl::Bitmap::loadPng(reference.string());
    ASSERT_TRUE(studio && batchPicture);
    ASSERT_EQ(studio->width, 64);
    ASSERT_EQ(studio->height, 36);
    int differing = 0;
    std::uint32_t lowest = 0xFFFFFF, highest = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            differing += studio->pixel(x, y) != batchPicture->pixel(x, y) ? 1 : 0;
            lowest = std::min(lowest, studio->pixel(x, y) & 0xFF);
            highest = std::max(highest, studio->pixel(x, y) & 0xFF);
        }
    EXPECT_EQ(differing, 0) << "pixels that differ from the batch render";
    EXPECT_GT(highest - lowest, 40u) << "a picture, not one colour";
}

// A still that ends queues its usage event: mode, origin, result, seconds with one decimal and
// the traced size.
TEST_F(HighQuality, AFinishedStillQueuesItsUsageEvent) {
    storage_test::UserFolders user("hq_usage_event");
    storage_test::ScopedEnvironment env(user.env);
    run(stillJob(folder_ / "usage.png", 2));
    EXPECT_EQ(count("TELEMETRY queued render"), 1);
    std::ifstream in(user.base / "data/halcyte/account/outbox/events.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const nlohmann::json props = nlohmann::json::parse(line)["props"];
    EXPECT_EQ(props["mode"], "still");
    EXPECT_EQ(props["origin"], "studio");
    EXPECT_EQ(props["result"], "ok");
    EXPECT_EQ(props["width"], "64");
    EXPECT_EQ(props["height"], "36");
    const std::string seconds = props["seconds"];
    EXPECT_EQ(seconds.size() - seconds.find('.'), 2u) << seconds;
}

// While it renders: another project is refused with the status text and the render goes on;
// stop and save finishes with the samples traced so far.
TEST_F(HighQuality, StopAndSaveAndAProjectRequestDuringTheRender) {
    const fs::path output = folder_ / "stopped.png";
    EXPECT_FALSE(render_queue::requestHighQualityStopAndSave()) << "nothing renders";
    run(stillJob(output, 100000), [&](Renderer&, std::uint32_t frame) {
        if (frame == 1) shell_->requested = project_;
        if (frame == 3) {
            EXPECT_TRUE(render_queue::requestHighQualityStopAndSave());
        }
    });
    EXPECT_TRUE(statusSaid("Finish or cancel the current render before opening another scene."));
    EXPECT_EQ(count("SCENE SWITCH requested"), 0);
    EXPECT_EQ(count("RENDER STOP AND SAVE in-process samples="), 1);
    EXPECT_EQ(count("HIGH QUALITY STOP AND SAVE samples=4 of 100000"), 1);
    EXPECT_EQ(count("HIGH QUALITY SAVED " + output.string() + " samples=4 "), 1);
    EXPECT_TRUE(fs::exists(output));
    EXPECT_TRUE(render_queue::controlRenderStatus().saved);
}

// Esc in the viewport cancels the render: no file, the control render ends canceled.
TEST_F(HighQuality, CancelEndsTheRenderWithoutAFile) {
    const fs::path output = folder_ / "canceled.png";
    run(stillJob(output, 100000), [&](Renderer&, std::uint32_t frame) {
        if (frame == 2) wl::sendMessage(shell_->viewport(), wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
    });
    EXPECT_TRUE(statusSaid("High-quality render canceled."));
    EXPECT_FALSE(fs::exists(output));
    const render_queue::ControlRenderStatus& control = render_queue::controlRenderStatus();
    EXPECT_TRUE(control.done && control.canceled && !control.saved);
    EXPECT_FALSE(render_queue::renderRunState().highQualityActive);
    ASSERT_FALSE(viewportSizes_.empty());
    EXPECT_EQ(viewportSizes_.back(), std::make_pair(kViewW, kViewH));
}

// Each guarded step failing on its own (a fault, or a real unwritable output): its text, and
// what survives.
TEST_F(HighQuality, EachStepFailsOnItsOwn) {
    struct Row {
        std::string name;
        const char* step;      // the failing step, or none for the real save failure
        bool unwritable;       // the output's folder is a file
        std::string line;      // a log line that begins so, once
        std::string status;    // a status text that begins so
        std::string error;     // an error box, "" for none
        bool saved;            // the file is written and the control render saved
        bool pixelsKept;       // the last render keeps the picture
    };
    const std::vector<Row> rows = {
        {"starting fails: the box and the viewport", "start", false, "CONTROL RENDER END id=1 saved=0 canceled=0",
         "Could not start high-quality export. Viewport ready.", "High-quality export: injected start", false, false},
        {"arming the elements fails: they trace their own passes", "elements", false,
         "HQ ELEMENTS not armed: injected elements", "High-quality image saved: ", "", true, true},
        {"denoising fails: saved undenoised with the note", "denoise", false, "HIGH QUALITY SAVED ",
         "High-quality image saved: ", "", true, true},
        {"the save throws: the picture is kept", "save", false, "HQ SAVE FAILED ",
         "High-quality image NOT saved: it is kept, use Render > Save last render as...", "", false, true},
        {"reading the picture fails: saved, nothing kept in memory", "snapshot", false,
         "HQ KEEP failed: injected snapshot", "High-quality image saved: ", "", true, false},
        {"saving fails everywhere: the picture is kept", nullptr, true, "HQ SAVE FAILED ",
         "High-quality image NOT saved: it is kept, use Render > Save last render as...", "", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log_.clear();
        shell_->statuses.clear();
        shell_->errors.clear();
        shell_->oidn = true;
        viewportSizes_.clear();
        render_queue::setLastRenderImage(0, 0, {}, {});
        highQualityHooks().fault = [&r](const char* step) {
            if (r.step && std::string(step) == r.step) throw std::runtime_error(std::string("injected ") + step);
        };
        const fs::path folder = folder_ / (std::string(r.step ? r.step : "save") + (r.unwritable ? ".file" : ""));
        if (r.unwritable) std::ofstream(folder) << "a file where the folder should be";
        else fs::create_directories(folder);
        RenderJobSpec job = stillJob(folder / "still.png", 2);
        job.elements = {2};
        testing::internal::CaptureStderr();
        run(job);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(r.line), 1);
        EXPECT_TRUE(statusSaid(r.status)) << (shell_->statuses.empty() ? "" : shell_->statuses.back());
        EXPECT_EQ(shell_->errors.empty() ? "" : shell_->errors.front(), r.error);
        EXPECT_EQ(fs::exists(job.output), r.saved);
        const render_queue::ControlRenderStatus& control = render_queue::controlRenderStatus();
        EXPECT_TRUE(control.done);
        EXPECT_EQ(control.saved, r.saved);
        if (!r.saved) {
            EXPECT_FALSE(control.error.empty());
        }
        EXPECT_EQ(!render_queue::lastRenderImage().pixels.empty(), r.pixelsKept);
        // A picture that could not be saved is a render problem, kept for "Send report...".
        if (r.line == "HQ SAVE FAILED ") {
            const auto draft = problem_report::pendingDraft();
            ASSERT_TRUE(draft);
            EXPECT_EQ(draft->kind, problem_report::ProblemKind::render);
            EXPECT_TRUE(draft->summary.starts_with("A high-quality image could not be saved: ")) << draft->summary;
            EXPECT_LE(draft->summary.size(), std::string("A high-quality image could not be saved: ").size() + 160);
            problem_report::storePendingDraft({});
        }
        if (r.step && std::string(r.step) == "denoise") {
            EXPECT_NE(err.find("OIDN skipped: injected denoise"), std::string::npos) << err;
            EXPECT_TRUE(statusSaid("High-quality image saved: " + job.output.string() + " (OIDN skipped: injected denoise) + 1 render element(s)"));
        }
        // The light element beside the image, as the batch writes it.
        if (r.saved) {
            EXPECT_TRUE(fs::exists(folder / "still.lighting.exr"));
            EXPECT_EQ(count("ELEMENT SAVED lighting samples=2 " + (folder / "still.lighting.exr").string()), 1);
            EXPECT_TRUE(statusSaid("High-quality image saved: " + job.output.string()));
            EXPECT_NE(shell_->statuses.back().find(" + 1 render element(s)"), std::string::npos) << shell_->statuses.back();
        }
        // The viewport renders again at its own size whatever failed.
        ASSERT_FALSE(viewportSizes_.empty());
        EXPECT_EQ(viewportSizes_.back(), std::make_pair(kViewW, kViewH));
        EXPECT_FALSE(render_queue::renderRunState().highQualityActive);
    }
}

// On a scene whose beauty pass carries the light elements: their images are read from it; when
// reading them fails the elements trace their own passes and the job is saved with them.
TEST_F(HighQuality, TheBeautyPassElementsAreReadOrTracedOnTheirOwn) {
    scene_writer::Scene cube = scene_writer::makeCubeScene();
    cube.materialVersion = 8;
    cube.surfaceSettings.assign(cube.layerCount, {1u, 0u, scene_writer::floatBits(1.0f), scene_writer::floatBits(0.5f)});
    cube.surfaceTexels.assign(std::size_t(cube.textureSize) * cube.textureSize * cube.layerCount, 0xFFFF8080u);
    cube.reflection.assign(cube.layerCount + 1, {0, 0, 0, scene_writer::floatBits(1.5f), 0, 0, 0, 0});
    scene_writer::writeScene(folder_ / "cube", cube);
    project_ = StudioProject{};
    project_.scenePath = folder_ / "cube" / "scene.pgr";
    struct Row {
        const char* name;
        bool readFails;
        const char* line;
    };
    const Row rows[] = {
        {"read from the beauty pass", false, "BEAUTY ELEMENTS samples=2 in-process images=1"},
        {"reading them fails", true, "BEAUTY ELEMENTS fallback to element passes: injected read-elements"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log_.clear();
        highQualityHooks().fault = [&r](const char* step) {
            if (r.readFails && std::string(step) == "read-elements") throw std::runtime_error("injected read-elements");
        };
        const fs::path output = folder_ / (r.readFails ? "fails" : "reads") / "still.png";
        fs::create_directories(output.parent_path());
        RenderJobSpec job = stillJob(output, 2);
        job.elements = {2};
        run(job);
        EXPECT_EQ(count(r.line), 1);
        EXPECT_EQ(count("HIGH QUALITY SAVED " + output.string()), 1);
        EXPECT_TRUE(fs::exists(output.parent_path() / "still.lighting.exr"));
        EXPECT_TRUE(statusSaid("High-quality image saved: " + output.string()));
    }
}

// A Live Link update that arrives during the render waits for it: nothing is applied or
// answered while the render runs, and once it ended the update is applied and answered
// after its frame. The test is the host, on a real connection to the studio's listener.
TEST_F(HighQuality, LiveLinkUpdatesWaitForTheRender) {
    LiveLinkSession link = listenLiveLink(true, "", 0);
    ASSERT_TRUE(link.listening());
    inputs_.liveLink = &link;
    const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(host, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(link.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string received;
    const auto receive = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(host, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) received.append(buffer, n);
    };
    const auto send = [&](const nlohmann::json& line) {
        const std::string text = line.dump() + "\n";
        ASSERT_EQ(::send(host, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    };
    std::string session;
    std::uint32_t sentAt = 0;
    bool answeredDuring = false;
    run(stillJob(folder_ / "live.png", 100000), [&](Renderer&, std::uint32_t frame) {
        receive();
        if (frame == 1) send({{"protocol", "K4LiveLink"}, {"version", 3}, {"op", "hello"}, {"host", "blender"}});
        if (session.empty() && received.find('\n') != std::string::npos)
            session = nlohmann::json::parse(received.substr(0, received.find('\n'))).value("session", "");
        if (sentAt == 0 && !session.empty() && !link.sceneKey().empty()) {
            send({{"protocol", "K4LiveLink"}, {"version", 3}, {"op", "frame"}, {"seq", 1}, {"session", session},
                  {"scene_key", link.sceneKey()},
                  {"transforms", {{{"instance", 0}, {"worldFromObject", {1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0}}}}}});
            sentAt = frame;
        }
        answeredDuring = answeredDuring || received.find("\"seq\":1") != std::string::npos;
        if (sentAt != 0 && frame == sentAt + 4) render_queue::requestHighQualityStopAndSave();
    });
    inputs_.liveLink = nullptr;
    receive();
    ::close(host);
    ASSERT_NE(sentAt, 0u) << "the host's update was never sent: " << received;
    EXPECT_FALSE(answeredDuring) << received;
    EXPECT_EQ(count("HIGH QUALITY SAVED "), 1);
    EXPECT_EQ(count("LIVE FRAME rendered seq=1 "), 1) << log_.joined();
    EXPECT_NE(received.find(R"({"version":3,"seq":1,"status":"rendered"})"), std::string::npos) << received;
}

// The one-retry rule's switch: only a value beginning with "0" turns it off.
TEST(HighQualityRecovery, TheRetryOnceSwitch) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {nullptr, true}, {"", true}, {"1", true}, {"false", true}, {"0", false}, {"0ff", false}};
    for (const auto& [value, holds] : rows) EXPECT_EQ(gpuRenderRetryOnceRule(value), holds) << (value ? value : "unset");
}

// A device lost while the render traces: the studio reopens the scene and traces the job again
// from its first sample, once. A second loss in the same render ends it with the driver-reset
// box (the waiting script told why); the viewport draws on.
TEST_F(HighQuality, ADeviceLossRestartsTheRenderOnceAndASecondLossEndsIt) {
    recoveryHooks() = RecoveryHooks{};
    recoveryHooks().probe = [](double) { return 0; };
    for (const int losses : {1, 2}) {
        SCOPED_TRACE(losses);
        studioRecovery() = StudioRecovery{};
        studioRecovery().liveCapture = true;  // never a restart of this test program
        log_.clear();
        shell_->errors.clear();
        render_queue::controlRenderStatus() = render_queue::ControlRenderStatus{};
        render_queue::ControlRenderStatus& control = render_queue::controlRenderStatus();
        control.id = 1;
        control.controlRenderActive = control.reportsToControl = true;
        const fs::path output = folder_ / ("lost-" + std::to_string(losses) + ".png");
        render_queue::renderRunState().highQualityStartRequest = stillJob(output, 6);
        int lost = 0, sessions = 0, after = 0;
        sessionHooks().afterFrame = [&](Renderer& renderer) {
            const bool running = render_queue::renderRunState().highQualityActive;
            if (running && renderer.accumulatedSamples() >= 3 && lost < losses) {
                ++lost;
                renderer.qaRemoveDevice("test");
            } else if (!running && control.done && ++after == 3) {
                wl::postQuitMessage(0);
            }
        };
        std::optional<StudioProject> current = project_;
        for (bool again = true; again && sessions < 4; ++sessions) {
            again = false;
            try {
                EXPECT_FALSE(studioSession(inputs_, *current));
            } catch (const std::exception& e) {
                ASSERT_TRUE(reopenAfterSessionFailure(e, inputs_, current)) << e.what();
                again = true;
            }
        }
        sessionHooks().afterFrame = nullptr;
        EXPECT_EQ(lost, losses);
        EXPECT_EQ(sessions, losses + 1);
        EXPECT_EQ(count("GPU RECOVERY captured camera="), losses);
        EXPECT_EQ(count("HIGH QUALITY interrupted output=" + output.string() + " (the GPU recovery restarts it)"), 1);
        EXPECT_EQ(count("GPU RECOVERY high-quality render restarted queue_index=18446744073709551615"), 1);
        EXPECT_EQ(count("HIGH QUALITY START output=" + output.string()), 2);
        EXPECT_TRUE(control.done);
        EXPECT_FALSE(control.canceled);
        EXPECT_EQ(render_queue::renderRunState().gpuResetsThisRender, 0u);
        if (losses == 1) {
            EXPECT_EQ(count("HIGH QUALITY SAVED " + output.string() + " samples=5 "), 1) << log_.joined();  // parity traces 5 of 6
            EXPECT_TRUE(control.saved && fs::exists(output));
            EXPECT_TRUE(shell_->errors.empty());
        } else {
            EXPECT_EQ(count("HIGH QUALITY interrupted output=" + output.string() + " (the GPU recovery ends it)"), 1);
            EXPECT_EQ(count("GPU RECOVERY high-quality render not restarted (the GPU reset twice during it) "
                            "queue_index=18446744073709551615"),
                      1);
            EXPECT_FALSE(control.saved || fs::exists(output));
            EXPECT_EQ(control.error, utf8_text::toUtf16(std::string(kRenderResetTwiceText), utf8_text::Repair::eachSequence));
            ASSERT_EQ(shell_->errors.size(), 1u);
            EXPECT_EQ(shell_->errors[0], "High-quality render: " + std::string(kRenderResetTwiceText));
            EXPECT_EQ(count("HIGH QUALITY SAVED "), 0);
        }
        EXPECT_FALSE(render_queue::renderRunState().highQualityActive);
        EXPECT_FALSE(render_queue::highQualityRequestWaiting());
    }
    recoveryHooks() = RecoveryHooks{};
    studioRecovery() = StudioRecovery{};
    resetViewportDenoiserChoiceForTests();  // a second recovery in ten minutes turned safe mode on
}
