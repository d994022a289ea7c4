// Where a final frame's sample sequence starts: set before the first draw only, and the first
// frame traces the chosen index.
#include <gtest/gtest.h>

#include "renderer/frame_test_support.h"

using namespace frame_test;

TEST(RendererSampleStart, OnlyBeforeTheFirstDrawAndTheFrameTracesIt) {
    const auto scene = markerScene({0, 0, -5}, 1);
    auto r = std::make_unique<Renderer>(0, *scene, kernelFolder() / "ray.dxil", 32, 24);
    EXPECT_THROW(r->setSampleSequenceStart(0), std::logic_error);
    r->setSampleSequenceStart(1);
    EXPECT_EQ(r->frameState().accumulation.frameIndex, 0u);
    r->setSampleSequenceStart(5);
    EXPECT_EQ(r->frameState().accumulation.frameIndex, 4u);
    r->draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, r->width(), r->height()));
    EXPECT_EQ(r->frameState().accumulation.frameIndex, 5u);
    try {
        r->setSampleSequenceStart(2);
        ADD_FAILURE() << "no error after the first draw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Sample sequence must be set before the first draw");
    }
}
