// The Ray Reconstruction energy correction: its countdown and constants as tables, and its
// three passes on frames of a viewport renderer whose Ray Reconstruction is a recording
// backend that writes a known output, so the cells, the readback and the rescaled output
// are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "kernels/shading/vec.h"
#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

// rrEnergyAfterEvaluation returns whether this frame records the passes, tells through its last
// argument whether they start afresh, and updates the state. A reset that cannot go with a pass
// stays pending for the next one that is recorded.
TEST(RrEnergy, CountdownAndResetAfterEachEvaluation) {
    struct Case {
        const char* name;
        // The first three values and the frame are the input; the rest is expected: the return
        // value, the reset flag, and the pending flag and countdown left in the state.
        bool restHold, resetPending;
        std::uint32_t countdown;
        RrEnergyFrame frame;
        bool recorded, reset, pendingAfter;
        std::uint32_t countdownAfter;
    };
    RrEnergyFrame plain;
    plain.evaluated = plain.wanted = true;
    // Each variant differs from the plain frame in one flag; the last one stays as it is
    // constructed.
    RrEnergyFrame moved = plain, evalReset = plain, unwanted = plain, none;
    moved.moved = true;
    evalReset.evaluationReset = true;
    unwanted.wanted = false;
    // With 7 frames left, a resting view keeps 7 after a plain frame, so this function does not
    // itself count down. A move or an evaluation reset cuts 7 to 0, while an unwanted frame keeps
    // 7 and only leaves a reset pending. Without rest, a leftover 3 drops to 0.
    const Case cases[] = {
        {"moving view: every frame, countdown 0", false, false, 0, plain, true, false, false, 0},
        {"pending reset goes with the next pass", false, true, 0, plain, true, true, false, 0},
        {"evaluation reset", false, false, 0, evalReset, true, true, false, 0},
        {"resting, counting down", true, false, 7, plain, true, false, false, 7},
        {"resting, countdown over: skipped, reset kept", true, false, 0, plain, false, false, true, 0},
        {"resting, moved: countdown cut", true, false, 7, moved, false, false, true, 0},
        {"resting, evaluation reset: countdown cut", true, false, 7, evalReset, false, false, true, 0},
        {"resting, not wanted", true, false, 7, unwanted, false, false, true, 7},
        {"no evaluation, no rest", false, false, 3, none, false, false, false, 0},
    };
    for (const Case& c : cases) {
        RrEnergyState s;
        s.restHold = c.restHold;
        s.resetPending = c.resetPending;
        s.countdown = c.countdown;
        bool reset = false;
        EXPECT_EQ(rrEnergyAfterEvaluation(s, c.frame, reset), c.recorded) << c.name;
        EXPECT_EQ(reset, c.reset) << c.name;
        EXPECT_EQ(s.resetPending, c.pendingAfter) << c.name;
        EXPECT_EQ(s.countdown, c.countdownAfter) << c.name;
    }
}

// Values out of range are pulled in, not refused: a grid width of 64 becomes 32 and a height of 0
// becomes 1, so the grid is never empty here.
TEST(RrEnergy, RootConstantsClampGridAndGain) {
    RrEnergySettings s;
    s.gridWidth = 64;
    s.gridHeight = 0;
    rr_energy::Constants c = makeRrEnergyConstants(s, 24, 16, 32, 24, true, 12, 9.0f);
    EXPECT_EQ(c.gridWidth, 32u);
    EXPECT_EQ(c.gridHeight, 1u);
    EXPECT_EQ(c.reset, 1u);
    // The blend is the countdown over 12: 12 gives full strength, and 11 gives 11/12 below.
    EXPECT_FLOAT_EQ(c.blend, 1.0f);
    // The gain is kept between 0.5 and 4: 9 comes out as 4 and 0.1 as 0.5. NaN becomes the neutral
    // 1.
    EXPECT_FLOAT_EQ(c.gain, 4.0f);
    EXPECT_FLOAT_EQ(makeRrEnergyConstants(s, 24, 16, 32, 24, false, 11, 0.1f).gain, 0.5f);
    EXPECT_FLOAT_EQ(makeRrEnergyConstants(s, 24, 16, 32, 24, false, 11, 0.1f).blend, 11.0f / 12.0f);
    EXPECT_FLOAT_EQ(makeRrEnergyConstants(s, 24, 16, 32, 24, false, 0, std::nanf("")).gain, 1.0f);
    // With depth matching off, a gain within the range is ignored as well: 1.5 becomes 1.
    s.depthMatch = false;
    EXPECT_FLOAT_EQ(makeRrEnergyConstants(s, 24, 16, 32, 24, false, 0, 1.5f).gain, 1.0f);
}

constexpr std::uint16_t kHalfHalf = 0x3800, kHalfOne = 0x3C00;  // 0.5 and 1.0

// The failure check is an EXPECT because ASSERT can only be used in functions that return void. A
// failed creation is therefore reported, but the test runs on with the reference it has.
sgpu::Ref<sgpu::Resource> halfTexture(sgpu::Device* device, std::uint32_t width, std::uint32_t height) {
    sgpu::HeapProperties heap;
    heap.type = sgpu::HeapType::Default;
    sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(sgpu::Format::R16G16B16A16_FLOAT, width, height);
    desc.flags = sgpu::ResourceFlags::AllowUnorderedAccess;
    sgpu::Ref<sgpu::Resource> t;
    EXPECT_GE(device->createCommittedResource(heap, sgpu::HeapFlags::None, desc, sgpu::ResourceStates::UnorderedAccess,
                                              nullptr, t.put()),
              0);
    return t;
}

// Points at the four half floats of one texel, 8 bytes in all. Rows are stepped by the footprint's
// pitch, which may be larger than width x 8, and y is widened first so that the product cannot
// overflow 32 bits.
std::uint16_t* texel(sgpu::Resource* t, std::uint32_t x, std::uint32_t y) {
    const sgpu::PlacedSubresourceFootprint f = t->footprint(0);
    return reinterpret_cast<std::uint16_t*>(t->data() + f.offset + std::uint64_t(y) * f.footprint.rowPitch + x * 8u);
}

// Sets all four channels, alpha included.
void fill(sgpu::Resource* t, std::uint16_t value) {
    for (std::uint32_t y = 0; y < t->getDesc().height; ++y)
        for (std::uint32_t x = 0; x < t->getDesc().width; ++x) std::fill(texel(t, x, y), texel(t, x, y) + 4, value);
}

// Ray Reconstruction that "denoises" to a flat grey of 0.5 from a noisy colour of 1.0.
struct RecordingRr : FrameBackends {
    // The output has the size of the displayed image; the noisy colour has the smaller render
    // size.
    sgpu::Ref<sgpu::Resource> output, colour;
    sgpu::Ref<sgpu::DescriptorHeap> heap;
    std::size_t evaluations = 0;
    RecordingRr(sgpu::Device* device, std::uint32_t width, std::uint32_t height) {
        output = halfTexture(device, width, height);
        // Must match the 24 x 16 that ensureDlss answers, since the passes compare this colour
        // with the output.
        colour = halfTexture(device, 24, 16);
        fill(colour.get(), kHalfOne);
        sgpu::DescriptorHeapDesc d;
        d.numDescriptors = 8;
        d.flags = sgpu::DescriptorHeapFlags::ShaderVisible;
        EXPECT_GE(device->createDescriptorHeap(d, heap.put()), 0);
        sgpu::UnorderedAccessViewDesc view;
        view.format = sgpu::Format::R16G16B16A16_FLOAT;
        view.viewDimension = sgpu::UavDimension::Texture2D;
        // Only the first of the eight slots gets a view, that of the noisy colour.
        device->createUnorderedAccessView(colour.get(), nullptr, &view, heap->getCPUDescriptorHandleForHeapStart());
    }
    bool dlssAvailable() override { return true; }
    // The requested size is ignored and the answer is fixed, so the render size does not depend on
    // the settings under test.
    bool ensureDlss(std::uint32_t, std::uint32_t, DlssRenderSize& size) override {
        size = {24, 16, 16, 8};
        return true;
    }
    // Refills the whole output on each evaluation. The apply pass rescales that texture in place,
    // so without the refill the next frame would measure 0.95 and not 0.5.
    void evaluateDlss(const DlssEvaluation&) override {
        ++evaluations;
        fill(output.get(), kHalfHalf);
    }
    sgpu::Resource* dlssOutput() override { return output.get(); }
    sgpu::DescriptorHeap* dlssInputsHeap() override { return heap.get(); }
};

// A viewport renderer with a clock the test moves by hand, so that the time until a view counts as
// resting passes without waiting.
struct Harness {
    std::shared_ptr<std::chrono::steady_clock::time_point> clock =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<RecordingRr> rr;
    std::vector<std::string> commands;
    CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    LightingSettings settings;
    explicit Harness(const char* restSwitch) {
        tiny_scene::Builder s;
        place(s, addSquare(s, 1), {0, 0, -3});
        // The variables are set only while the renderer is constructed and removed right after, so
        // they do not reach later renderers in the same process. A null switch leaves the rest
        // setting at its default.
        if (restSwitch) ::setenv("HALCYTE_RR_ENERGY_REST", restSwitch, 1);
        ::setenv("HALCYTE_NEE_VISIBILITY", "0", 1);
        renderer = std::make_unique<Renderer>(0, *s.take(), kernelFolder() / "ray.dxil", 32, 24);
        ::unsetenv("HALCYTE_NEE_VISIBILITY");
        ::unsetenv("HALCYTE_RR_ENERGY_REST");
        // The lambda holds its own shared pointer, so the clock stays valid for as long as the
        // renderer keeps the function.
        renderer->setClock([c = clock] { return *c; });
        renderer->setCommandLog(&commands);
        renderer->setViewportSession(true);
        // Created after the renderer because its textures come from the renderer's device. The
        // renderer is given a plain pointer; this harness stays the owner.
        rr = std::make_unique<RecordingRr>(renderer->device(), 32, 24);
        renderer->setFrameBackends(rr.get());
        renderer->enableNrd(true);
        settings = verticalFov(60, 32, 24);
    }
    // True when the frame recorded the apply pass.
    bool draw(int ms = 50) {
        *clock += std::chrono::milliseconds(ms);
        // Without this, an apply pass of an earlier frame would be found again and counted for
        // this one.
        commands.clear();
        renderer->draw(camera, Vec3f{0, 0, 0}, settings);
        // The 32 x 24 output takes 4 x 3 groups, 8 x 8 pixels each.
        return std::find(commands.begin(), commands.end(), "dispatch rr-energy-apply.dxil 4x3x1") != commands.end();
    }
};

TEST(RrEnergy, PassesMeasureTheOutputAndRescaleIt) {
    Harness h(nullptr);
    Renderer& r = *h.renderer;
    ASSERT_TRUE(h.draw());
    EXPECT_EQ(h.rr->evaluations, 1u);
    EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "dispatch rr-energy-cells.dxil 32x18x1"), h.commands.end());
    EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "dispatch rr-energy-tiles.dxil 1x1x1"), h.commands.end());
    // Noisy 1.0 against an output of 0.5: the scale 2 (at most maxScale 2), pulled by the steady
    // factor to 1 + 0.9, applied in full on a fresh history: 0.5 x 1.9.
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 23u}, {13u, 7u}})
        EXPECT_NEAR(shading::halfToFloat(texel(h.rr->output.get(), x, y)[1]), 0.95f, 1e-3f) << x << "," << y;
    // Readbacks are consumed by the next frame. The first frame's camera counts as moved: its
    // readback clears the statistics; the second's adds the output's mean luminance, 0.5, at
    // the frame's depth.
    const std::uint32_t depth = r.rrEnergyState().readbackDepth;
    ASSERT_TRUE(r.rrEnergyState().readbackPending);
    ASSERT_TRUE(r.rrEnergyState().readbackStatisticsReset);
    ASSERT_GE(depth, 1u);
    ASSERT_TRUE(h.draw());
    // Still 0: the consumed readback belonged to the first frame, which resets the statistics.
    EXPECT_EQ(r.rrEnergyState().gains.count[depth], 0u);
    ASSERT_TRUE(h.draw());
    EXPECT_EQ(r.rrEnergyState().gains.count[depth], 1u);
    // The measured mean is 0.5 and not the rescaled 0.95, so the output is measured before it is
    // corrected.
    EXPECT_NEAR(r.rrEnergyState().gains.sum[depth], 0.5, 1e-6);
    // Three frames in: a converged still of mean 0.8 pulls that depth's gain halfway to 1.6.
    h.draw();
    // The fourth draw consumed the third frame's readback, which made the count 2. This call takes
    // the fourth frame's readback without another draw and makes it 3, the fewest that let a gain
    // move.
    r.readRrEnergyStats();
    ASSERT_EQ(r.rrEnergyState().gains.count[depth], 3u);
    // Four records of 21 floats, with the colour in the first three. All are 0.8, so the mean
    // luminance is 0.8 too.
    std::vector<float> still(21 * 4, 0.0f);
    for (int p = 0; p < 4; ++p) std::fill(still.begin() + p * 21, still.begin() + p * 21 + 3, 0.8f);
    // Passing depth + 1 as the depth count just includes this depth; a count equal to the depth
    // would leave its gain alone.
    rrDepthMatchStats(r, still.data(), still.size(), depth + 1, 0.0f);
    // From 1, halfway to 0.8 / 0.5 = 1.6, is 1.3.
    EXPECT_NEAR(r.rrEnergyState().gains.gain[depth], 1.3f, 1e-5f);
    // Depth match off: gain 1 and no readback.
    RrEnergySettings off = r.rrEnergy();
    off.depthMatch = false;
    r.setRrEnergySettings(off);
    // The passes still run without depth matching; only the readback and the learned gains go.
    EXPECT_TRUE(h.draw());
    EXPECT_FALSE(r.rrEnergyState().readbackPending);
    EXPECT_FLOAT_EQ(r.rrEnergyState().gains.gain[depth], 1.0f);
}

// Frames of a view that comes to rest: how many of the first `frames` record the passes once
// the final-depth mode of a resting view begins.
std::vector<bool> restingFrames(const char* restSwitch, int frames) {
    Harness h(restSwitch);
    // These frames come 50 ms apart, too short a time for the view to count as resting.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(h.draw());
    h.draw(1600);  // still for 1.5 s: the resting view's final depth begins
    std::vector<bool> passes;
    // The long frame before the loop is not in the result, so counts made from it are one lower
    // than the countdown.
    for (int k = 0; k < frames; ++k) passes.push_back(h.draw());
    return passes;
}

// By default 11 of the 16 frames record the passes, without a gap, and the last 5 do not. With the
// switch at 1 the correction never eases out, and all 16 record them.
TEST(RrEnergy, ARestingViewEasesTheCorrectionOutOverTwelveFrames) {
    const std::vector<bool> off = restingFrames(nullptr, 16);
    EXPECT_EQ(std::count(off.begin(), off.end(), true), 11) << "the rest frame itself is the twelfth";
    EXPECT_TRUE(std::all_of(off.begin(), off.begin() + 11, [](bool b) { return b; }));
    EXPECT_TRUE(std::none_of(off.begin() + 11, off.end(), [](bool b) { return b; }));
    const std::vector<bool> on = restingFrames("1", 16);
    EXPECT_TRUE(std::all_of(on.begin(), on.end(), [](bool b) { return b; }));
}

// One missing kernel of the three is enough to turn the whole correction off, with a message that
// names the file.
TEST(RrEnergy, MissingPassFileSwitchesThePassesOff) {
    namespace fs = std::filesystem;
    const fs::path folder = test_support::freshFolder("rr-energy-missing");
    for (const auto& e : fs::directory_iterator(kernelFolder()))
        if (e.is_regular_file() && e.path().filename() != "rr-energy-tiles.dxil") fs::copy_file(e.path(), folder / e.path().filename());
    tiny_scene::Builder s;
    place(s, addSquare(s, 1), {0, 0, -3});
    ::setenv("HALCYTE_NEE_VISIBILITY", "0", 1);
    Renderer r(0, *s.take(), folder / "ray.dxil", 32, 24);
    ::unsetenv("HALCYTE_NEE_VISIBILITY");
    r.setViewportSession(true);
    RecordingRr rr(r.device(), 32, 24);
    r.setFrameBackends(&rr);
    r.enableNrd(true);
    testing::internal::CaptureStderr();
    // Two frames, so that a message repeated on each frame would show.
    for (int k = 0; k < 2; ++k) r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 24));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "RR ENERGY passes missing (rr-energy-tiles.dxil): DLSS-RR output shown as it is\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and the last match are at the same place, so the line was printed once.
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_TRUE(r.rrEnergyState().passesMissing);
    // Exactly what the backend wrote; a correction would have made it about 0.95.
    EXPECT_FLOAT_EQ(shading::halfToFloat(texel(rr.output.get(), 3, 3)[0]), 0.5f);  // shown as it is
}

}  // namespace
