// The renderer on the software device: construction, the camera trace, kernel files,
// queue reuse, device loss, the watchdog, resize, video memory and BLAS residency.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "gpu/device_recovery.h"
#include "gpu/gpu_result.h"
#include "gpu/queue_registry.h"
#include "gpu/shader_warmup.h"
#include "kernels/frame/frame_contract.h"
#include "renderer/frame_test_support.h"
#include "renderer/sky/cloud_gpu_baker.h"
#include "renderer/scene_build_test_support.h"
#include "scene/asset.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "support/tiny_scene.h"

namespace {

namespace fs = std::filesystem;

// Two quads (meshes 0 and 1) five units in front of a camera at the origin looking down -z:
// instance 0 (mesh 0, the moving instance) on the left, 1 and 2 (both mesh 1) on the right,
// 2 hidden behind 1.
std::unique_ptr<Asset> twoQuads(std::uint32_t materialVersion = 1) {
    tiny_scene::Builder s(materialVersion);
    // The order of these calls fixes the mesh and instance numbers that the tests below use.
    // Hiding instance 0 leaves mesh 0 without a visible user, while mesh 1 stays in use until both
    // instance 1 and instance 2 are hidden.
    const std::uint32_t left = s.quad(1.0f), right = s.quad(0.8f);
    s.place(left, tiny_scene::translation(-2, 0, -5));
    s.place(right, tiny_scene::translation(2, 0, -5));
    s.place(right, tiny_scene::translation(2, 0, -6));
    return s.take();
}

using frame_test::at;
using frame_test::traceFrame;
using LogCapture = test_support::LogCapture;
using scene_build_test::frame;
using scene_build_test::kernelCopy;
using scene_build_test::kKernels;

}  // namespace

TEST(RendererCore, TracesCameraRaysAgainstTheBuiltScene) {
    LogCapture log;
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 64, 32);
    EXPECT_FALSE(r.hasPresentation());
    const sgpu::ResourceDesc image = r.rayOutput()->getDesc();
    EXPECT_EQ(image.format, sgpu::Format::R8G8B8A8_UNORM);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_EQ(r.rayOutput()->name(), "ray output image");
    EXPECT_EQ(r.renderQueue()->name(), "Halcyte renderer queue");
    EXPECT_EQ(log.count("RENDERER QUEUES reused="), 1u);

    const LightingSettings grey = frame_test::greyBackground(60, 64, 32);
    const std::vector<frame_test::Pixel> pixels = traceFrame(r, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 60, &grey);
    // With a 60 degree vertical field of view, the image is about 11.55 units wide at distance 5.
    // The centre of column 20 is then at x = (20.5 / 32 - 1) * 5.774 = -2.07, on the left quad,
    // and column 44 is at about 2.26, on the right one.
    const frame_test::Pixel left = at(pixels, 64, 20, 16), right = at(pixels, 64, 44, 16);
    EXPECT_EQ(left.instanceId, 0u);
    EXPECT_EQ(right.instanceId, 1u);  // the nearer of the two instances of mesh 1
    // The ray through that pixel leaves the axis: t = 5 |d| / |d.z|.
    EXPECT_NEAR(left.t, 5.414f, 0.01f);
    // A ray that hits nothing is recorded with a negative distance and an instance id of all ones,
    // so neither can be mistaken for a hit on instance 0.
    EXPECT_LT(at(pixels, 64, 32, 16).t, 0.0f);  // between the quads
    EXPECT_EQ(at(pixels, 64, 32, 16).instanceId, 0xFFFFFFFFu);
    EXPECT_LT(at(pixels, 64, 20, 0).t, 0.0f);  // above them

    // The same frame was path traced and post-processed into the display image: the quads,
    // lit by nothing, hide the grey background (0.25, sRGB-encoded by the post stage).
    const std::vector<std::uint8_t> rgba = r.readImagePixels();
    ASSERT_EQ(rgba.size(), 64u * 32u * 4u);
    // The index is row times width plus column, times 4 bytes. The readback puts blue first, but
    // the quads are black and the background is grey, so the channel order does not matter here.
    EXPECT_EQ(rgba[(16 * 64 + 20) * 4], 0);
    // Linear 0.25 encodes to about 0.537, or 137 of 255. The tolerance of 1.5 leaves room for
    // rounding in the post stage.
    EXPECT_NEAR(rgba[(16 * 64 + 32) * 4], 255.0 * (1.055 * std::pow(0.25, 1 / 2.4) - 0.055), 1.5);
    EXPECT_EQ(rgba[(16 * 64 + 32) * 4 + 3], 255);
}

TEST(RendererCore, SizeLimitsAndKernelFilesAreChecked) {
    // Each pair breaks one limit by a single pixel, 15 below the minimum and 8193 above the
    // maximum, while the other side stays valid.
    for (auto [w, h] : {std::pair{15, 64}, {64, 8193}}) {
        try {
            Renderer r(0, *twoQuads(), kKernels / "ray.dxil", w, h);
            FAIL() << w << "x" << h;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Render resolution must be 16 to 8192 pixels per side");
        }
    }
    const fs::path folder = kernelCopy("renderer-missing-kernel");
    // Both faults are set up at once: one file is gone and another is emptied. The first
    // construction stops at the missing file, so the empty one is reached only after the missing
    // one has been put back.
    fs::remove(folder / "ray-filter.dxil");
    std::ofstream(folder / "post-glare.dxil", std::ios::trunc).close();
    try {
        Renderer r(0, *twoQuads(), folder / "ray.dxil", 16, 16);
        FAIL() << "a missing kernel file was not noticed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open compute shader " + (folder / "ray-filter.dxil").string());
    }
    // The restored copy lets the next construction get past this kernel and on to the empty
    // post-effect file.
    std::ofstream(folder / "ray-filter.dxil") << std::ifstream(kKernels / "ray-filter.dxil").rdbuf();
    try {
        Renderer r(0, *twoQuads(), folder / "ray.dxil", 16, 16);
        FAIL() << "an empty kernel file was not noticed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Post-effect shader is empty");
    }
    // A scene of version 8 loads the oct-diffuse variant of the main kernel.
    Renderer v8(0, *twoQuads(8), kKernels / "ray.dxil", 16, 16);
    EXPECT_TRUE(v8.oct());
    EXPECT_TRUE(v8.diffuse());
}

TEST(RendererCore, QueuesAreReusedAfterAHealthyEndOnly) {
    // The registry is shared by the whole process, so pairs pooled by earlier tests have to go
    // first; otherwise the first renderer could already start on a reused queue.
    gpu::queueRegistry().clear();
    auto a = std::make_unique<Renderer>(0, *twoQuads(), kKernels / "ray.dxil", 16, 16);
    auto b = std::make_unique<Renderer>(0, *twoQuads(), kKernels / "ray.dxil", 16, 16);
    // Both renderers are alive together and the pool started empty, so each had to create its own
    // queues.
    EXPECT_FALSE(a->queuesReused());
    EXPECT_FALSE(b->queuesReused());
    sgpu::CommandQueue* queueOfA = a->renderQueue();
    // Destroying a healthy renderer returns its queues to the pool as one pair. The raw pointer
    // saved above is used only to compare identities afterwards.
    a.reset();
    EXPECT_EQ(gpu::queueRegistry().pooledPairs(), 1u);
    Renderer c(0, *twoQuads(), kKernels / "ray.dxil", 16, 16);
    EXPECT_TRUE(c.queuesReused());
    EXPECT_EQ(c.renderQueue(), queueOfA);
    // Taking the pair removes it from the pool, so two live renderers cannot be handed the same
    // queues.
    EXPECT_EQ(gpu::queueRegistry().pooledPairs(), 0u);
}

TEST(RendererCore, AHungDeviceBecomesDeviceLostAndTheProcessRecovers) {
    gpu::queueRegistry().clear();
    // Taking the record also discards a loss left by an earlier test, so the one read further down
    // belongs to this hang.
    gpu::takeDeviceLossRecord();
    LogCapture log;
    {
        Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
        // The short timeout lets the simulated hang be detected after 50 ms and keeps the test
        // quick. The fault applies to the next list submitted, which is the one from the traced
        // frame.
        r.device()->faults().hangTimeoutMs = 50;
        r.device()->faults().hangNextList = true;
        try {
            traceFrame(r);
            FAIL() << "the hang was not noticed";
        } catch (const gpu::DeviceLost& e) {
            // The message prints the result code in decimal: 2289696774 is 0x887A0006, the code
            // that the log line below shows in hexadecimal.
            EXPECT_STREQ(e.what(), "GPU work GPU removed HRESULT=2289696774");
        }
        EXPECT_EQ(log.count("GPU DEVICE LOST where=GPU work call=0x887A0006 DEVICE_HUNG reason=0x887A0006 DEVICE_HUNG"),
                  1u);
    }
    // Teardown found the device already reported, and pooled nothing of it.
    EXPECT_EQ(log.count("GPU DEVICE LOST"), 1u);
    // The renderer has been destroyed at the end of the block above. Queues of a lost device are
    // not pooled, or the next renderer would start on a dead queue.
    EXPECT_EQ(gpu::queueRegistry().pooledPairs(), 0u);

    // The shared state is let go before the probe, and the loss record is taken before the new
    // renderer is built, so the probe finds a fresh device at its first attempt.
    gpu::releaseSharedState();
    EXPECT_TRUE(gpu::takeDeviceLossRecord().lost);
    EXPECT_EQ(gpu::probeDeviceRecovery(1.0), 0);
    EXPECT_NE(log.last("GPU RECOVERY device probe attempt=1 result=fresh seconds="), "");
    Renderer fresh(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
    EXPECT_FALSE(fresh.queuesReused());
    // A correct hit on the left quad shows that the new device really renders, beyond merely being
    // created.
    EXPECT_EQ(at(traceFrame(fresh), 32, 10, 8).instanceId, 0u);
}

TEST(RendererCore, TheWatchdogGivesUpWithoutFreeingWhatTheQueuedListUses) {
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
    traceFrame(r);
    ::setenv("HALCYTE_GPU_WATCHDOG_S", "0.3", 1);
    // A stall differs from a hang: the work stays queued and can still finish once the stall is
    // released. The limit set above makes the wait give up after 0.3 s.
    r.device()->faults().stall = true;
    try {
        r.readHitRecords();
        FAIL() << "the watchdog did not fire";
    } catch (const gpu::DeviceLost&) {
        // A stall must surface as the plain busy error. Reporting it as a lost device would start
        // a recovery while the device is still alive.
        FAIL() << "a stalled GPU is not a lost one";
    } catch (const std::runtime_error& e) {
        // The message shows whole seconds, so the limit of 0.3 appears as 0 s.
        EXPECT_STREQ(e.what(), "GPU busy: GPU work did not finish in 0 s (another program may be using the GPU heavily)");
    }
    ::unsetenv("HALCYTE_GPU_WATCHDOG_S");
    EXPECT_EQ(r.keptAliveCount(), 1u);  // the readback the list copies into
    // The stall is released first, because waiting for idle could not succeed while the queue is
    // held. After the wait the old list is finished, and the next frame must render as usual.
    r.device()->releaseStall();
    r.waitIdle();
    EXPECT_EQ(at(traceFrame(r), 32, 10, 8).instanceId, 0u);
}

TEST(RendererCore, ResizeRebuildsTheOutputAndRescalesTheCursor) {
    LogCapture log;
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 64, 32);
    // Asking for the current size is a no-op that returns false, and an out-of-range size throws.
    // Neither writes a resize line, which the count below confirms.
    EXPECT_FALSE(r.resizeOutput(64, 32));
    EXPECT_THROW(r.resizeOutput(8193, 600), std::invalid_argument);
    EXPECT_EQ(log.count("INTERACTIVE RESIZE"), 0u);
    r.setCursorPixel(63, 31, 64, 32);
    EXPECT_TRUE(r.resizeOutput(32, 16));
    // The cursor is packed as y * 65536 + x. Halving the image takes (63, 31) to (31, 15), so the
    // packed value is 983071, the bottom-right pixel of the new image.
    EXPECT_EQ(r.cursorPixel(), 15u * 65536u + 31u);
    EXPECT_NE(log.last("INTERACTIVE RESIZE 64x32 -> 32x16 ms="), "");
    EXPECT_EQ(r.rayOutput()->getDesc().width, 32u);
    // Tracing again shows that the hit records and the display image both follow the new size,
    // beyond the description of the output image.
    const auto pixels = traceFrame(r);
    ASSERT_EQ(pixels.size(), 32u * 16u);
    EXPECT_EQ(at(pixels, 32, 10, 8).instanceId, 0u);
    EXPECT_EQ(r.readImagePixels().size(), 32u * 16u * 4u);
}

// A live edit restarts the accumulation but keeps a pick that waits for the next frame.
TEST(RendererCore, AnEditsRestartKeepsThePendingPick) {
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 64, 32);
    r.setCursorPixel(10, 8, 64, 32);
    const std::uint32_t pending = r.cursorPixel();
    // If the cursor already held the value for no pick, the comparisons below would pass without
    // proving anything.
    ASSERT_NE(pending, frame_contract::kNoCursorPixel);
    r.setClayFlags(0x20000u);  // clay on: an edit that restarts the accumulation
    EXPECT_EQ(r.cursorPixel(), pending);
    // Switching clay off is a second edit, so the pick has to survive two restarts in a row.
    r.setClayFlags(0);
    EXPECT_EQ(r.cursorPixel(), pending);
}

TEST(RendererCore, TheBudgetPolicyFollowsASimulatedBudgetChangedAtRunTime) {
    // The time is held through a shared pointer that the renderer's clock function also captures.
    // Moving the pointed-to value moves the renderer's time, so no real waiting is needed.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto advance = [&](int ms) { *clock += std::chrono::milliseconds(ms); };
    LogCapture log;
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
    r.setClock([clock] { return *clock; });
    sgpu::Adapter* adapter = r.device()->adapter();
    const std::uint64_t budget = adapter->budget(sgpu::MemorySegmentGroup::Local);

    r.updateVramBudget();  // batch renderers never run the policy
    EXPECT_EQ(log.count("VRAM "), 0u);
    r.setInteractive(true);
    // A step of 600 ms is just over the 500 ms window between checks, so each such step lets one
    // check run.
    advance(600);
    r.updateVramBudget();
    EXPECT_EQ(log.count("VRAM BREAKDOWN reason=first-frame "), 1u);
    // The spaces around the field make the match exact: without the trailing one, a value that
    // merely starts with 0 would match as well.
    EXPECT_NE(log.last("VRAM adapter=").find(" over_budget=0 "), std::string::npos) << log.last("VRAM adapter=");
    advance(100);
    r.updateVramBudget();  // inside the 500 ms window: nothing
    EXPECT_EQ(log.count("VRAM adapter="), 1u);

    // 64 << 10 is 65536 bytes, far below what the scene uses, and it prints as 0 in whole
    // megabytes.
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, 64ull << 10);
    for (int step = 0; step < 10; ++step) {
        advance(600);
        r.updateVramBudget();
    }
    // Ten steps cover 6 s, yet only one adapter line is added: the change of state is logged, and
    // the repeated checks in the same state are not.
    EXPECT_EQ(log.count("VRAM adapter="), 2u);
    EXPECT_NE(log.last("VRAM adapter=").find(" budget_mb=0 "), std::string::npos) << log.last("VRAM adapter=");
    EXPECT_NE(log.last("VRAM adapter=").find(" over_budget=1 "), std::string::npos);
    // Only 6.1 s have passed since the first breakdown, so the later one is not due yet.
    EXPECT_EQ(log.count("VRAM BREAKDOWN reason=10s-later "), 0u);
    EXPECT_EQ(log.count("ADAPTIVE SCENE TOO LARGE budget_mb=0 usage_mb="), 1u);
    EXPECT_TRUE(r.sceneTooLarge());

    adapter->setBudget(sgpu::MemorySegmentGroup::Local, budget);
    // Eighteen steps add 10.8 s, making 16.9 s since the first breakdown. That is enough for the
    // warning to clear under the restored budget and for the ten-second breakdown to appear once.
    for (int step = 0; step < 18; ++step) {
        advance(600);
        r.updateVramBudget();
    }
    EXPECT_NE(log.last("VRAM adapter=").find(" over_budget=0 "), std::string::npos);
    EXPECT_EQ(log.count("ADAPTIVE SCENE fits the VRAM budget again"), 1u);
    EXPECT_EQ(log.count("VRAM BREAKDOWN reason=10s-later "), 1u);
    EXPECT_FALSE(r.sceneTooLarge());
}

TEST(RendererCore, TheCensusCountsEachResourceOnceAndOtherRenderersApart) {
    Renderer a(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
    vram_accounting::Snapshot s;
    a.collectVramSnapshot(s);
    // The figure is kept as a baseline and not assumed to be zero, so the checks below depend only
    // on what the second renderer adds and takes away.
    const std::uint64_t alone = s.bytes[vram_accounting::kOtherRenderers];
    EXPECT_EQ(s.meshes, 2u);
    EXPECT_EQ(s.blas, 2u);
    // Three instances share two meshes, so the bottom-level structures number two. Counting them
    // per instance would give three.
    EXPECT_EQ(s.instances, 3u);
    EXPECT_EQ(s.counts[vram_accounting::kBlas], 2u);
    EXPECT_GT(s.bytes[vram_accounting::kTargets], 0u);
    EXPECT_GT(s.budget, 0u);
    {
        Renderer b(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
        // The same snapshot object is filled again, so the difference is right only if a
        // collection replaces the earlier totals and does not add to them.
        a.collectVramSnapshot(s);
        EXPECT_EQ(s.bytes[vram_accounting::kOtherRenderers] - alone,
                  vram_accounting::registry().totalsFor(&b).localBytes);
    }
    a.collectVramSnapshot(s);
    // The second renderer was destroyed at the end of the block, and its bytes have to leave the
    // census with it.
    EXPECT_EQ(s.bytes[vram_accounting::kOtherRenderers], alone);
}

TEST(RendererCore, BlasOfHiddenInstancesAreEvictedAndMadeResidentAgain) {
    LogCapture log;
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
    r.setInteractive(true);
    r.makeStaticUpdatable();
    sgpu::Adapter* adapter = r.device()->adapter();
    r.setInstanceHidden(1, true);  // mesh 1 is still used by instance 2
    frame(r);
    // Instance 2 still needs the structure of mesh 1, so hiding instance 1 evicts nothing, even
    // though the top level is rebuilt.
    EXPECT_EQ(log.count("BLAS RESIDENCY"), 0u);
    EXPECT_EQ(r.topLevel().hiddenRebuilds, 1u);  // a hidden set change rebuilds the static structure
    // The usage is read after the first rebuild and just before the hide that evicts, so the later
    // difference holds the evicted structure alone.
    const std::uint64_t usage = adapter->usage(sgpu::MemorySegmentGroup::Local);
    r.setInstanceHidden(0, true);
    frame(r);
    // The structure is smaller than a megabyte, so the size prints as 0 although one structure was
    // evicted.
    EXPECT_EQ(log.last("BLAS RESIDENCY"), "BLAS RESIDENCY evicted=1 resident=0 evicted_total=1 evicted_mb=0");
    EXPECT_EQ(r.evictedBlasCount(), 1u);
    // The marks are indexed by mesh, not by instance: mesh 0 is out and mesh 1 is still resident.
    EXPECT_EQ(r.evictedMarks(), (std::vector<std::uint8_t>{1, 0}));
    // The evicted bytes really leave the simulated usage.
    EXPECT_EQ(usage - adapter->usage(sgpu::MemorySegmentGroup::Local),
              r.device()->getResourceAllocationInfo(0, r.blasList()[0]->getDesc()).sizeInBytes);
    vram_accounting::Snapshot s;
    r.collectVramSnapshot(s);
    // The census counts resident structures here and reports the evicted one separately, so the
    // two figures add up to the two meshes.
    EXPECT_EQ(s.counts[vram_accounting::kBlas], 1u);
    EXPECT_EQ(s.blasEvicted, 1u);
    // The pixel that normally shows instance 0 now misses, so the trace does not reach the evicted
    // structure.
    EXPECT_LT(at(traceFrame(r), 32, 10, 8).t, 0.0f);
    r.setInstanceHidden(0, false);
    // The frame after the unhide brings the structure back before the next trace relies on it.
    frame(r);
    EXPECT_EQ(log.last("BLAS RESIDENCY"), "BLAS RESIDENCY evicted=0 resident=1 evicted_total=0 evicted_mb=0");
    EXPECT_EQ(at(traceFrame(r), 32, 10, 8).instanceId, 0u);
    // The three rebuilds come from hiding instance 1, hiding instance 0 and showing instance 0
    // again. The traced frames in between add none, because the hidden set did not change.
    EXPECT_EQ(r.topLevel().hiddenRebuilds, 3u);
    // Leaving interactive mode makes everything resident again.
    r.setInstanceHidden(0, true);
    frame(r);
    EXPECT_EQ(r.evictedBlasCount(), 1u);
    r.setInteractive(false);
    // Instance 0 is still hidden at this point, so the structure returns because of the mode
    // change and not because something needs it.
    r.updateBlasResidency(false);
    EXPECT_EQ(r.evictedBlasCount(), 0u);
}

TEST(RendererCore, OptionalFamiliesReportMissingFilesOnceAndTwinsAlwaysReturn) {
    const fs::path folder = frame_test::kernelFolderWithout("renderer-families", {"-clip"});
    Renderer r(0, *twoQuads(), folder / "ray.dxil", 16, 16);
    gpu::ShaderWarmup::instance().reset();  // the warm-up lets go of the renderer's device: it serves it no more
    ASSERT_FALSE(gpu::ShaderWarmup::instance().isShared(r.device(), r.rootSignature()));
    // Both requests fall into one capture, and the text is compared as a whole, so a repeated
    // message from the second request would fail the test.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.ensureClipperKernels(false));
    EXPECT_FALSE(r.ensureClipperKernels(true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CLIPPER kernels missing (" + (folder / "ray-ld-clip.dxil").string() +
                  "): the section plane is not rendered\n");
    r.setShadowKernels(true);  // a new configuration is evaluated again
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.ensureClipperKernels(false));
    // The file name now carries the shadow part, which shows that the earlier failure was not
    // simply remembered for the new configuration.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ray-shadow-ld-clip.dxil"), std::string::npos);
    r.setShadowKernels(false);

    // Waiting for a twin returns on a renderer the warm-up cannot serve: it compiles the twin itself.
    sgpu::PipelineState* twin = r.ensureHmrTwin(r.mainKernel(), true);
    ASSERT_NE(twin, nullptr);
    // Once the waiting call has compiled the twin, the call that does not wait returns the same
    // pipeline, so callers can compare pointers.
    EXPECT_EQ(r.ensureHmrTwin(r.mainKernel(), false), twin);
    // Without a source kernel there is nothing to find a twin for, and the result is null even
    // when asked to wait.
    EXPECT_EQ(r.ensureHmrTwin(nullptr, true), nullptr);

    Renderer oct(0, *twoQuads(5), kKernels / "ray.dxil", 16, 16);
    // Material version 5 has no reduced builds, so the request returns false even though the
    // complete kernel folder is used.
    EXPECT_FALSE(oct.ensureVariantKernel(0, 1, true));
}

TEST(RendererCore, ARendererIsBuiltFromALoadedSceneFolder) {
    const fs::path folder = test_support::freshFolder("renderer-loaded-scene");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());  // unit cubes at x 0 and 2
    const Asset asset(folder / "scene.pgr");
    Renderer r(0, asset, kKernels / "ray.dxil", 32, 32);
    const auto pixels = traceFrame(r, {0.5f, 0.5f, 5.0f});
    // The camera stands at z = 5 and looks at the middle of the first cube, whose front face is at
    // z = 1, hence the distance of 4.
    EXPECT_NEAR(at(pixels, 32, 16, 16).t, 4.0f, 0.01f);
    EXPECT_EQ(at(pixels, 32, 16, 16).instanceId, 0u);  // ids are instance indices from the build on
    EXPECT_LT(at(pixels, 32, 0, 16).t, 0.0f);
    vram_accounting::Snapshot s;
    r.collectVramSnapshot(s);
    // Both cubes come from one mesh, so the loaded scene keeps the sharing: one mesh and two
    // instances.
    EXPECT_EQ(s.meshes, 1u);
    EXPECT_EQ(s.instances, 2u);
}

TEST(RendererCore, BreakdownsComeAtTheFirstCheckAfterResizesAndTenSecondsLater) {
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    LogCapture log;
    Renderer r(0, *twoQuads(), kKernels / "ray.dxil", 32, 16);
    r.setClock([clock] { return *clock; });
    r.setInteractive(true);
    // A reason set before the first check takes the place of the first-frame reason seen in the
    // budget test.
    r.setPendingBreakdownReason("scene-switch");
    auto step = [&](int ms) {
        *clock += std::chrono::milliseconds(ms);
        r.updateVramBudget();
    };
    step(600);
    // This step adds no breakdown, as the list of reasons below shows: the pending reason is used
    // up by the first check.
    step(600);
    // The resize only marks a breakdown as due, and the check in the next step writes it.
    r.resizeOutput(48, 16);
    step(600);
    // Twenty steps cover 12 s, which passes the ten-second mark, and the exact list below also
    // proves that the later breakdown is not repeated.
    for (int i = 0; i < 20; ++i) step(600);
    // The searched prefix is 22 characters long, so the text from there to the next space is the
    // bare reason, such as resize.
    std::vector<std::string> reasons;
    for (const auto& l : log.lines())
        if (l.rfind("VRAM BREAKDOWN reason=", 0) == 0) reasons.push_back(l.substr(22, l.find(' ', 22) - 22));
    EXPECT_EQ(reasons, (std::vector<std::string>{"scene-switch", "resize", "10s-later"}));
    EXPECT_NE(log.last("VRAM BREAKDOWN").find(" size=48x16 trace=48x16"), std::string::npos);
}

// Every kernel family the frame asks for loads with its delta twin, for the plain, shadow,
// octahedral and octahedral diffuse-source kernels: one request of each writes no missing
// line. The reduced builds (every tier with every pass) come for the two encodings whose
// flags agree. In the folder, every path-tracer kernel has its delta twin and each of them
// its material-record twin.
TEST(RendererCore, EveryKernelFamilyLoadsWithItsDeltaTwin) {
    struct Case {
        const char* name;
        std::uint32_t materialVersion;
        bool shadow;
    };
    for (const Case& c : {Case{"plain", 1, false}, Case{"shadow", 1, true}, Case{"octahedral", 5, false},
                          Case{"octahedral shadow", 5, true}, Case{"octahedral diffuse", 8, false},
                          Case{"octahedral diffuse shadow", 8, true}}) {
        SCOPED_TRACE(c.name);
        // The renderer is built before the captures start, so only messages from the kernel
        // requests below are examined.
        Renderer r(0, *twoQuads(c.materialVersion), kKernels / "ray.dxil", 16, 16);
        // Both settings select which kernel files are asked for, so they have to be in place
        // before the first request.
        r.setShadowKernels(c.shadow);
        r.setDeltaKernelHeld(true);
        LogCapture log;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(r.ensureClipperKernels(true));
        EXPECT_TRUE(r.ensureSamplerKernels(true));
        EXPECT_TRUE(r.ensureLightCacheKernels(0, true));
        EXPECT_TRUE(r.ensureLightCacheKernels(1, true));
        EXPECT_TRUE(r.ensureCausticKernels(true));
        EXPECT_TRUE(r.ensureAtmosphereKernels(true));
        EXPECT_TRUE(r.ensureFogPassKernels(true));
        // Of the versions in the table, 1 and 8 have the reduced builds and 5 does not. The
        // expected result therefore depends on the encoding and not on the shadow setting.
        const bool reduced = c.materialVersion != 5;
        for (std::uint64_t tier = 0; tier < 2; ++tier)
            for (int pass = 0; pass < 4; ++pass)
                EXPECT_EQ(r.ensureVariantKernel(tier, pass, true), reduced) << "tier " << tier << " pass " << pass;
        // A report of a missing file can reach the log or the error stream, so the lines of both
        // are joined before the search. Fetching the captured text also ends the capture, which
        // the next case has to start afresh.
        std::vector<std::string> lines = log.lines();
        std::istringstream err(testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        for (const std::string& line : lines) EXPECT_EQ(line.find("missing"), std::string::npos) << line;
        // The clouds' device bake loads its seven kernels from the same folder.
        if (c.materialVersion == 1 && !c.shadow) {
            cloud_gpu::Baker baker;
            std::string error;
            EXPECT_TRUE(baker.init(r.device(), kKernels, error)) << error;
        }
    }
    // The path tracer's kernel files say so on their second line.
    int kernels = 0;
    for (const auto& e : fs::directory_iterator(kKernels)) {
        if (e.path().extension() != ".dxil") continue;
        const std::string stem = e.path().stem().string();
        // Files that are themselves material-record twins are skipped, or the test would demand a
        // twin of a twin. The length check comes first because a shorter name would make the start
        // position wrap around and the comparison throw.
        if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, "-hmr") == 0) continue;
        std::ifstream manifest(e.path());
        std::string first, second;
        std::getline(manifest, first);
        std::getline(manifest, second);
        // The name alone is not enough: other kernels may also start with ray, so the second line
        // of the file has to mark it as a path tracer.
        if (stem.rfind("ray", 0) != 0 || second.rfind("# path tracer", 0) != 0) continue;
        ++kernels;
        EXPECT_TRUE(fs::exists(kKernels / (stem + "-hmr.dxil"))) << stem;
        if (stem.rfind("ray-delta", 0) != 0) {
            // Dropping the first three letters keeps the variant suffix: ray-oct becomes
            // ray-delta-oct, and plain ray becomes ray-delta. Delta kernels are left out because
            // they are the twins being looked for.
            EXPECT_TRUE(fs::exists(kKernels / ("ray-delta" + stem.substr(3) + ".dxil"))) << stem;
        }
    }
    // Without a minimum count, an empty folder or a changed marker line would let the loop pass
    // without checking a single kernel.
    EXPECT_GT(kernels, 100);
}
