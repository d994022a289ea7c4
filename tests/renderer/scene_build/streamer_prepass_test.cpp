// A tiled streamer as the final frame's texture pre-pass sees it: the pre-pass stops on the
// streamer's rule when only a trickle of small loads is still coming in.
#include "renderer/scene_build/streamer_prepass.h"

#include <gtest/gtest.h>

#include "renderer/frame/texture_prepass.h"

namespace {

// A streamer whose every feedback read queues one small load that finishes at once, with all
// it was asked for resident: what a scene does whose rarely seen textures keep asking for a
// finer mip, one unit a pass.
struct TricklingStreamer : texture_streaming::Streamer {
    std::uint64_t resident = 64ull << 20, trickle = 64ull << 10;
    std::uint32_t feedbackReads = 0;
    TextureArrayUpload albedoArrayView() const override { return {}; }
    TextureArrayUpload surfaceArrayViewA() const override { return {}; }
    TextureArrayUpload surfaceArrayViewB() const override { return {}; }
    bool hasQueuedJobs() const override { return false; }
    std::uint64_t heapBytes() const override { return 64ull << 20; }
    std::string logStats() const override { return "size=512"; }
    std::uint64_t byteCap() const override { return ~0ull; }
    std::uint32_t largestMipRefinement() const override { return 0; }
    sgpu::Resource* residencyBuffer() const override { return nullptr; }
    sgpu::Resource* feedbackBuffer() const override { return nullptr; }
    std::uint32_t feedbackEntryCount() const override { return 0; }
    void freeze() override {}
    void processFeedback(bool readBackValid) override { feedbackReads += readBackValid ? 1 : 0; }
    std::uint64_t bytesQueued() const override { return trickle; }
    std::uint32_t jobsQueued() const override { return 1; }
    texture_streaming::StreamingStats snapshotStats() const override {
        texture_streaming::StreamingStats s;
        s.valid = 1;
        s.residentBytes = resident;
        s.requestedBytes = resident;  // everything asked for is resident
        return s;
    }
};

}  // namespace

TEST(StreamerPrepass, ATrickleOfSmallLoadsEndsThePrepassAtItsSixthPass) {
    struct Case {
        std::uint64_t trickle;
        std::uint32_t passes;
    };
    // Below a hundredth of the resident bytes the sixth pass ends it; at a hundredth it goes on to 24.
    const Case cases[] = {{64ull << 10, 6}, {(64ull << 20) / 100 - 1, 6}, {(64ull << 20) / 100 + 1, 24}};
    for (const Case& c : cases) {
        TricklingStreamer streamer;
        streamer.trickle = c.trickle;
        StreamerPrepass adapter(&streamer, [] { return static_cast<sgpu::CommandList*>(nullptr); });
        EXPECT_EQ(adapter.requestedBytes(), c.trickle);
        EXPECT_EQ(adapter.residentBytes(), streamer.resident);
        int traces = 0;
        PrepassSteps steps;
        steps.tracePass = [&] { ++traces; };
        steps.submitAndWait = [] {};
        steps.resetList = [] {};
        steps.applyBindings = [] {};
        steps.nowMs = [] { return 0.0; };
        const PrepassResult r = runTexturePrepass(&adapter, nullptr, steps);
        EXPECT_EQ(r.passes, c.passes) << c.trickle;
        EXPECT_EQ(traces, static_cast<int>(c.passes)) << c.trickle;
        EXPECT_EQ(r.loads, c.passes) << c.trickle;
        EXPECT_EQ(streamer.feedbackReads, c.passes) << c.trickle;
    }
}
