/*
 * Checks frame generation from the mode's text to the frames that reach the window. The mode and
 * the frame's situation go into decideFrameGeneration, which keeps its history in a record; jobs
 * of generated frames followed by the rendered one go to FrameGenerationPresenter, which spaces
 * them out. The presenter is driven directly with a fake clock, and also through ViewportBackends
 * with a real Renderer, where shown pixels, log lines and PNG files are the evidence. The probe
 * result, the failure text and the capture count outlive a test, so tests reset what they depend
 * on or leave behind.
 */
#include "denoise/frame_generation.h"
#include "denoise/frame_generation_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "denoise/dlss_rr_viewport.h"
#include "denoise/viewport_backends.h"
#include "renderer/renderer.h"
#include "image/imaging_codecs.h"
#include "sgpu_test_queue.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

using namespace denoise_test;

TEST(FrameGeneration, ParsesTheMode) {
    struct Case { const char* text; int multiplier, always; };
    // A multiplier that is missing or out of range gives 1, which means off: "5" and "always" both
    // do. Letter case and the x do not matter, and an unknown word after the colon, as in
    // "3:sometimes", leaves always at 0.
    const Case cases[] = {{"4X:ALWAYS", 4, 1}, {"2x:", 2, 0}, {"5", 1, 0}, {"always", 1, 0}, {"3x:always", 3, 1},
                          {"off", 1, 0}, {"2:moving", 2, 0}, {"3:sometimes", 3, 0}};
    for (const Case& c : cases) {
        const FrameGenerationMode m = parseFrameGenerationMode(c.text);
        EXPECT_EQ(m.multiplier, c.multiplier) << c.text;
        EXPECT_EQ(m.always, c.always) << c.text;
    }
    // A cap of 1 allows no generated frame, so support becomes 0; otherwise the smaller number
    // wins. Before the probe (-1) the cap itself is returned, and a null cap changes nothing.
    EXPECT_EQ(capFrameGenerationSupport(4, "1"), 0);
    EXPECT_EQ(capFrameGenerationSupport(4, "3"), 3);
    EXPECT_EQ(capFrameGenerationSupport(-1, "3"), 3);
    EXPECT_EQ(capFrameGenerationSupport(0, "3"), 0);
    EXPECT_EQ(capFrameGenerationSupport(4, nullptr), 4);
}

// On this platform: the probe says DLSS-RR is unavailable, so frame generation is "unsupported".
TEST(FrameGeneration, UnsupportedHere) {
    resetDlssProbeForTests();
    EXPECT_EQ(supportedFrameGenerationMultiplier(), -1);  // not probed yet
    TestGpu gpu(0x5001);
    DlssRrViewport rr(gpu.device.get(), "/opt/halcyte/kernels", 64, 64);
    std::uint32_t w = 0, h = 0;
    // Called only for the probe it runs; the refusal itself is tested elsewhere.
    rr.ensure(gpu.list.get(), w, h);
    EXPECT_EQ(supportedFrameGenerationMultiplier(), 0);
    EXPECT_EQ(frameGenerationUnavailableReason(),
              "DLSS Frame Generation needs DLSS Ray Reconstruction: not an NVIDIA adapter");
    FrameSituation s;
    s.viewportSession = true;
    // Turns the "not probed" value -1 into 0, so the situation never carries a negative
    // multiplier.
    s.supportedMultiplier = std::max(supportedFrameGenerationMultiplier(), 0);
    FrameGenerationRecord record;
    EXPECT_EQ(decideFrameGeneration({2, 0}, s, record).stateWord, "unsupported");
}

TEST(FrameGeneration, DecisionRules) {
    // A situation in which everything allows frame generation. The cases below each spoil one
    // condition and expect the word for it.
    FrameSituation s;
    s.viewportSession = true;
    s.supportedMultiplier = 4;
    s.rrActive = true;
    s.moving = true;
    // Exactly at the limit: 25 frames per second allow 1000/25 = 40 ms. 40.5 ms is too slow, and
    // 0, no measured interval, counts as too slow as well.
    s.movingIntervalMs = 40;
    s.minFps = 25;
    FrameGenerationRecord record;
    const FrameGenerationMode two{2, 0};
    struct Case { const char* expected; void (*change)(FrameSituation&); };
    const Case cases[] = {
        {"final render", [](FrameSituation& f) { f.finalRender = true; }},
        {"needs DLSS Ray Reconstruction", [](FrameSituation& f) { f.rrActive = false; }},
        {"idle", [](FrameSituation& f) { f.idle = true; }},
        {"special frame", [](FrameSituation& f) { f.specialFrame = true; }},
        {"still", [](FrameSituation& f) { f.moving = false; }},
        {"low frame rate", [](FrameSituation& f) { f.movingIntervalMs = 40.5; }},
        {"low frame rate", [](FrameSituation& f) { f.movingIntervalMs = 0; }},
        {"not a viewport session", [](FrameSituation& f) { f.viewportSession = false; }},
    };
    for (const Case& c : cases) {
        FrameSituation changed = s;
        c.change(changed);
        // A fresh record for each case, because an active frame before it would relax the
        // frame-rate limit.
        FrameGenerationRecord r;
        EXPECT_EQ(decideFrameGeneration(two, changed, r).stateWord, c.expected);
    }
    EXPECT_EQ(decideFrameGeneration({1, 0}, FrameSituation{}, record).stateWord, "off");

    // The first active frame asks for a reset; the next generates; after an active frame 46 ms stays active.
    FrameGenerationDecision d = decideFrameGeneration({3, 0}, s, record);
    EXPECT_TRUE(d.active);
    EXPECT_EQ(d.stateWord, "starting");
    // The first frame has no earlier one to generate from, so it is active but adds nothing.
    EXPECT_EQ(d.generatedPerFrame, 0);
    // 46 ms is over the 40 ms needed to start, but is accepted once the record holds an active
    // frame. This keeps the state from flickering near the limit.
    s.movingIntervalMs = 46;
    d = decideFrameGeneration({3, 0}, s, record);
    EXPECT_EQ(d.stateWord, "active");
    // 3x means three frames shown for each one rendered, so two are generated.
    EXPECT_EQ(d.generatedPerFrame, 2);
    // Both flags are set, and the camera cut is the one named. Once it is cleared the plain reset
    // shows.
    s.cameraCut = true;
    s.resetRequested = true;
    EXPECT_EQ(decideFrameGeneration({3, 0}, s, record).stateWord, "camera cut");
    s.cameraCut = false;
    EXPECT_EQ(decideFrameGeneration({3, 0}, s, record).stateWord, "history reset");
    // One reset each for the start, the camera cut and the requested reset.
    EXPECT_EQ(record.historyResets, 3u);
    // "always": still only after 1000 ms of rest.
    s.moving = false;
    // With "always" a resting camera stays active at 999 ms and goes still at 1000 ms.
    s.stillMs = 999;
    s.resetRequested = false;
    EXPECT_TRUE(decideFrameGeneration({2, 1}, s, record).active);
    s.stillMs = 1000;
    EXPECT_EQ(decideFrameGeneration({2, 1}, s, record).stateWord, "still");
    // With no earlier value the new one is taken as it is. Otherwise the result moves a quarter of
    // the way: 20 + (40 - 20) / 4 = 25. A gap as long as 150 ms clears the average to 0.
    EXPECT_EQ(smoothFrameInterval(0, 20), 20);
    EXPECT_EQ(smoothFrameInterval(20, 40), 25);
    EXPECT_EQ(smoothFrameInterval(20, 150), 0);
}

namespace {

// A swap chain on the test GPU's queue, jobs of textures like its back buffers, and a fake
// clock whose timer fires at once at its target.
struct PresenterRig {
    TestGpu gpu;
    sgpu::Ref<sgpu::SwapChain> swapChain;
    // Guards clock and waits, which the presenter reaches through the pacing functions while the
    // test runs.
    std::mutex mutex;
    double clock = 1000;
    std::vector<double> presentsAt, waits;
    std::function<bool(double)> onWait;  // a test hook; true: woken instead
    explicit PresenterRig(std::uint32_t luid) : gpu(luid) {
        sgpu::Ref<sgpu::Factory> factory;
        sgpu::createFactory(nullptr, factory.put());
        sgpu::SwapChainDesc desc;
        desc.width = 32;
        desc.height = 16;
        sgpu::createSwapChainForWindow(factory.get(), gpu.queue.get(), 0, desc, swapChain.put());
    }
    PresenterPacing pacing() {
        PresenterPacing p;
        p.nowMs = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return clock;
        };
        p.waitUntil = [this](double target, sgpu::Event*) {
            // The hook runs before the lock is taken, because it may submit a job, and anything
            // that reads the clock needs the same non-recursive mutex. False tells the presenter
            // that it was woken before the target.
            if (onWait && onWait(target)) return false;
            std::lock_guard<std::mutex> lock(mutex);
            waits.push_back(target);
            // Jumps to the target instead of sleeping, so the recorded waits are exact and the
            // test takes no real time.
            clock = target;
            return true;
        };
        p.fenceTimeoutMs = 50;
        return p;
    }
    FrameGenerationJob job(std::uint32_t frames, std::uint32_t slot, double interval) {
        FrameGenerationJob j;
        sgpu::ResourceDesc desc;
        sgpu::Ref<sgpu::Resource> back;
        // The job's textures copy the description of back buffer 0, so that size and format match
        // the swap chain.
        swapChain->getBuffer(0, back.put());
        for (std::uint32_t i = 0; i < frames; ++i) {
            sgpu::HeapProperties heap;
            gpu.device->createCommittedResource(heap, sgpu::HeapFlags::None, back->getDesc(),
                                                sgpu::ResourceStates::Common, nullptr, j.textures[i].put());
        }
        // The count includes the rendered frame, which comes last: 4 means three generated and one
        // rendered.
        j.frameCount = frames;
        j.slot = slot;
        std::lock_guard<std::mutex> lock(mutex);
        j.readyMs = clock;
        j.startMs = clock - 5;
        j.intervalMs = interval;
        return j;
    }
};

}  // namespace

TEST(FrameGenerationPresenter, SpreadsFramesOverTheInterval) {
    PresenterRig rig(0x5002);
    FrameGenerationPresenter presenter(rig.gpu.device.get(), rig.gpu.queue.get(), rig.swapChain.get(), rig.pacing());
    presenter.submit(rig.job(4, 0, 30));
    // The presenter must be idle before waits is read without the mutex.
    presenter.waitIdle();
    // The step is 30 / 4 = 7.5 ms from the ready time of 1000. The first frame goes out at once,
    // so four frames need only three waits.
    EXPECT_EQ(rig.waits, (std::vector<double>{1007.5, 1015, 1022.5}));
    FrameGenerationStatistics s = presenter.statistics();
    EXPECT_EQ(s.presentedFrames, 4u);
    EXPECT_EQ(s.presentedGenerated, 3u);
    EXPECT_EQ(rig.swapChain->lastPresented().presentCount, 4u);
    // Interval 0: back to back.
    rig.waits.clear();
    presenter.submit(rig.job(2, 1, 0));
    presenter.waitIdle();
    EXPECT_TRUE(rig.waits.empty());
    // The statistics run on across jobs: 4 + 2 = 6.
    EXPECT_EQ(presenter.statistics().presentedFrames, 6u);
    EXPECT_EQ(presenter.failure(), "");
}

TEST(FrameGenerationPresenter, ANewJobDropsTheGeneratedFramesLeft) {
    PresenterRig rig(0x5003);
    // The hook needs the presenter, and the presenter is built from a rig that already has the
    // hook. The pointer closes the circle and is set before the first submit.
    FrameGenerationPresenter* presenter = nullptr;
    std::atomic<int> waitsSeen{0};
    FrameGenerationJob second;
    rig.onWait = [&](double) {
        // While it waits for the second of three generated frames, the next job arrives.
        if (++waitsSeen == 1) {
            presenter->submit(second);
            return true;
        }
        return false;
    };
    FrameGenerationPresenter p(rig.gpu.device.get(), rig.gpu.queue.get(), rig.swapChain.get(), rig.pacing());
    presenter = &p;
    // Built before the first submit, because the hook hands it over from inside a wait.
    second = rig.job(2, 1, 0);
    p.submit(rig.job(4, 0, 30));
    p.waitIdle();
    const FrameGenerationStatistics s = p.statistics();
    // Of three generated frames the first was already shown, so two are dropped. The rendered
    // frame is still presented.
    EXPECT_EQ(s.droppedFrames, 2u);
    EXPECT_EQ(s.presentedFrames, 2u + 2u);  // first generated and the rendered frame, then the second job
    EXPECT_EQ(s.jobsSubmitted, 2u);
}

// A fence that never arrives within the time-out is a failure: later jobs are ignored and
// waiters return, and nothing the GPU may still read was reset.
TEST(FrameGenerationPresenter, FenceTimeOutIsAFailure) {
    PresenterRig rig(0x5004);
    FrameGenerationPresenter p(rig.gpu.device.get(), rig.gpu.queue.get(), rig.swapChain.get(), rig.pacing());
    // The device holds its work back, so the fence is not signalled within the rig's 50 ms.
    rig.gpu.device->faults().stall = true;
    p.submit(rig.job(1, 0, 0));
    p.waitIdle();
    EXPECT_EQ(p.failure(), "Presenter fence event failed (0x00000102)");
    p.submit(rig.job(1, 1, 0));
    // The second job was ignored after the failure, so the count stays at 1.
    EXPECT_EQ(p.statistics().jobsSubmitted, 1u);
    // Has to return although no job for slot 1 was taken; otherwise the test would hang here.
    p.waitForSlot(1);
    // The stall is lifted before the shutdown, so the work held back can finish while the textures
    // and the queue still exist.
    rig.gpu.device->faults().stall = false;
    rig.gpu.device->releaseStall();
    p.shutdown();
}

namespace {

// A renderer of 32 by 16 pixels with a single quad in front of the camera. Window 0 gives a
// renderer without a swap chain.
std::unique_ptr<Renderer> windowRenderer(std::uint64_t window) {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    // The kernels are taken from the folder beside the tested program.
    const std::filesystem::path kernels = std::filesystem::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    return std::make_unique<Renderer>(window, *s.take(), kernels, 32, 16);
}

// A job of textures like the back buffers, the first byte of every pixel of frame i set to
// marks[i].
FrameGenerationJob markedJob(sgpu::Device* device, const std::vector<std::uint8_t>& marks) {
    FrameGenerationJob job;
    // The same size as windowRenderer uses, so the frames fit its back buffers.
    const sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(sgpu::Format::R8G8B8A8_UNORM, 32, 16, 1, 1,
                                                                  sgpu::ResourceFlags::None);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        device->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None, desc, sgpu::ResourceStates::Common,
                                        nullptr, job.textures[i].put());
        // Rows may be padded, so the address uses the row pitch: pixel x=1, y=2 lies at offset + 2
        // * rowPitch + 4. Only the first of its four bytes is written, which leaves alpha at 0.
        const sgpu::PlacedSubresourceFootprint f = job.textures[i]->footprint(0);
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 32; ++x)
                job.textures[i]->data()[f.offset + y * f.footprint.rowPitch + x * 4] = marks[i];
    }
    // The last mark belongs to the rendered frame, the ones before it to generated frames.
    job.frameCount = static_cast<std::uint32_t>(marks.size());
    return job;
}

}  // namespace

// A renderer's jobs: the first one makes the presenter on the renderer's swap chain, which
// shows the generated frames and then the rendered one; the renderer's next ordinary present
// waits until the presenter is idle, so it comes after them.
TEST(FrameGenerationPresenter, TheRendererHandsItsJobsToThePresenter) {
    std::mutex mutex;
    std::vector<std::uint8_t> shown;
    // The sink is global and may be called from the presenter's side, so it takes a lock and keeps
    // only this window's images. The first byte of the image is the frame's mark.
    sgpu::setPresentSink([&](const sgpu::PresentedImage& image) {
        std::lock_guard<std::mutex> lock(mutex);
        if (image.window == 9301) shown.push_back(image.pixels[0]);
    });
    {
        auto renderer = windowRenderer(9301);
        ViewportBackends backends(*renderer);
        backends.queueFrameGenerationFrames();  // no job: nothing
        EXPECT_EQ(backends.presenter(), nullptr);
        backends.setFrameGenerationJob(markedJob(renderer->device(), {10, 20, 30}));
        backends.queueFrameGenerationFrames();
        ASSERT_NE(backends.presenter(), nullptr);
        CameraState camera;
        camera.distance = 3;
        // An ordinary draw after the job. Its present has to come fourth, behind the three marked
        // frames.
        renderer->draw(camera, Vec3f{0, 0, 0}, LightingSettings{});
        renderer->waitIdle();
        // Read without waiting for the presenter here: the draw's present has already waited for
        // it to be idle.
        const FrameGenerationStatistics stats = backends.presenter()->statistics();
        EXPECT_EQ(stats.presentedFrames, 3u);
        EXPECT_EQ(stats.presentedGenerated, 2u);
        EXPECT_EQ(backends.presenter()->failure(), "");
    }
    // Cleared while shown and mutex still exist, since the sink refers to both.
    sgpu::setPresentSink(nullptr);
    // Three frames from the job and one from the draw. The draw's own pixel is not compared,
    // because it depends on the rendered scene.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(shown.begin(), shown.begin() + 3), (std::vector<std::uint8_t>{10, 20, 30}));
}

// Without a swap chain there is no presenter: frame generation goes off for the renderer with
// its reason, and the rendered frame is presented directly.
TEST(FrameGenerationPresenter, NoPresenterPresentsTheRenderedFrameDirectly) {
    auto renderer = windowRenderer(0);
    ViewportBackends backends(*renderer);
    backends.setFrameGenerationJob(markedJob(renderer->device(), {10, 20}));
    // Only the difference counts: the job must add exactly one present, the rendered frame, and
    // none for the generated one.
    const std::uint64_t presents = renderer->presentCount();
    std::ostringstream err;
    // std::cerr writes into a local stream here, so its buffer is put back before anything else is
    // done.
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    backends.queueFrameGenerationFrames();
    std::cerr.rdbuf(old);
    EXPECT_EQ(err.str(), "DLSS Frame Generation presenter unavailable: the renderer has no swap chain\n");
    EXPECT_EQ(backends.presenter(), nullptr);
    EXPECT_EQ(backends.frameGenerationState(), "failed");
    EXPECT_EQ(frameGenerationUnavailableReason(), "DLSS Frame Generation presenter unavailable: the renderer has no swap chain");
    EXPECT_EQ(renderer->presentCount(), presents + 1);
    // The failure text outlives the renderer, so it is cleared for the tests that follow.
    setFrameGenerationFailure("");
}

// Before the presenter takes a job: with the alpha check every job, each frame is checked
// (generated first, rendered last), the pose check records the job, and the watch sees the
// presenter's presents.
TEST(FrameGenerationPresenter, EachJobIsCheckedBeforeThePresenterTakesIt) {
    // Set before the renderer is built, so the check is on from its first job.
    setenv("HALCYTE_PRESENT_ALPHA_CHECK", "1", 1);
    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) {
        if (l.starts_with("PRESENT ALPHA")) lines.emplace_back(l);
    });
    {
        auto renderer = windowRenderer(9302);
        ViewportBackends backends(*renderer);
        backends.setFrameGenerationJob(markedJob(renderer->device(), {10, 20, 30}));
        backends.queueFrameGenerationFrames();
        // The presents are logged as the presenter makes them, so the log is dumped only after it
        // is idle.
        backends.waitFrameGenerationIdle();
        EXPECT_NE(renderer->presentLog().dump(0).find("what=FG job"), std::string::npos);
    }
    // The tee's lambda refers to lines, so it is removed before that vector goes away.
    log_stream::setTee({});
    unsetenv("HALCYTE_PRESENT_ALPHA_CHECK");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("what=FG generated"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("what=FG generated"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("what=FG rendered"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("min=0 "), std::string::npos) << lines[2];  // the marked jobs leave alpha at 0
}

// HALCYTE_FG_CAPTURE: jobs of one frame are not counted; jobs 120 and 121 are read back and
// logged, and their PNG files appear only once job 121 has been read; later jobs write nothing.
TEST(FrameGenerationPresenter, TheCaptureWritesJobs120And121AfterTheSecond) {
    // Neither of the two inner folders exists yet, so the capture has to create the whole path.
    const std::filesystem::path folder = std::filesystem::path(test_support::freshFolder("fg-capture")) / "nested" / "folder";
    setenv("HALCYTE_FG_CAPTURE", folder.c_str(), 1);
    // The variable was set just now, so the switches are reset to pick it up. The job count is
    // reset too, because earlier tests may have raised it.
    switches::resetForTests();
    resetFrameGenerationCaptureForTests();
    // Optional, so that the log capture can be ended before the checks at the end.
    std::optional<test_support::LogCapture> log(std::in_place);
    auto renderer = windowRenderer(0);
    const FrameGenerationJob single = markedJob(renderer->device(), {7});
    const FrameGenerationJob pair = markedJob(renderer->device(), {40, 200});
    sgpu::Resource* const one[] = {single.textures[0].get()};
    sgpu::Resource* const two[] = {pair.textures[0].get(), pair.textures[1].get()};
    // If this job counted, the loop below would already reach 121 and write the files too early.
    renderer->captureFrameGenerationJob(one);
    for (int job = 1; job <= 120; ++job) renderer->captureFrameGenerationJob(two);
    EXPECT_EQ(log->all("FRAME GENERATION capture"), std::vector<std::string>{"FRAME GENERATION capture 120 frames=2"});
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // made for job 120, written after 121
    // Job 121 triggers the writing; the next call is job 122 and must leave no trace.
    renderer->captureFrameGenerationJob(two);
    renderer->captureFrameGenerationJob(two);
    const std::size_t captured = log->all("FRAME GENERATION capture").size();
    log.reset();
    // The environment and the counters are restored before the ASSERT lines, which could leave the
    // test early.
    unsetenv("HALCYTE_FG_CAPTURE");
    switches::resetForTests();
    resetFrameGenerationCaptureForTests();
    EXPECT_EQ(captured, 2u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // The order of a directory listing is not defined, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fg-120-0-generated.png", "fg-120-1-rendered.png",
                                               "fg-121-0-generated.png", "fg-121-1-rendered.png"}));
    const FloatImage generated = readImageWic(folder / "fg-121-0-generated.png");
    const FloatImage rendered = readImageWic(folder / "fg-121-1-rendered.png");
    ASSERT_EQ(generated.width, 32u);
    ASSERT_EQ(generated.height, 16u);
    // Pixels are read as floats from 0 to 1, so 40 comes back as about 40/255. Rounding after the
    // multiplication absorbs the float error.
    EXPECT_EQ(std::lround(generated.pixels[0] * 255), 40);
    EXPECT_EQ(std::lround(rendered.pixels[0] * 255), 200);
    // The mark went only into the first channel, so a non-zero second one would mean that channels
    // were mixed up.
    EXPECT_EQ(rendered.pixels[1], 0.0f);
}
