// The geometry buffers of a streamed scene: growth by tiles from heaps (reserved) or by a
// larger copy, checked on the software device's heaps, tile mappings and simulated usage;
// the 4 GB limit; the staged copy through the one upload piece; the begin's modes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <sys/resource.h>

#include "platform/sgpu/resource.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using scene_build_test::LogCapture;
using scene_build_test::failure;
using scene_build_test::runChildTest;

// Checks how a streamed scene's geometry buffers are sized, grown and filled. A test sets the
// buffer mode through an environment variable before it makes the renderer, calls beginStream,
// then asks for room or copies data between resetCommandList and submitAndWait. The results are
// read back from the slots, their heaps and the device's counters. Cases that change a process
// limit or the adapter's tier are DISABLED_ tests, which an ordinary test of the same name starts
// in a child process.
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// Callers compare two readings, so whatever the renderer had allocated before the first one
// cancels out.
std::uint64_t localUsage(Renderer& r) {
    sgpu::QueryVideoMemoryInfo info{};
    r.device()->adapter()->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info);
    return info.currentUsage;
}

// Sets a variable for one scope.
struct ScopedEnv {
    // Only the pointer is kept, so the name must outlive the scope. The destructor removes the
    // variable and does not restore an earlier value, so scopes for one name must not nest.
    const char* name;
    ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~ScopedEnv() { unsetenv(name); }
};

// Dereferences the geometry unchecked, so call it after beginStream. Slot 0 holds the vertex
// positions (12 bytes a vertex), slot 3 the face records (16 bytes a face).
const StreamGeometryBuffer& slot(Renderer& r, int i) { return r.streamRoom().geometry->slots[i]; }

}  // namespace

TEST(StreamBuffers, GrowthFollowsTheTable) {
    struct Case {
        const char* mode;
        // A zero in `then` means there is no second ask.
        std::uint64_t first, then;                // two asks of buffer 0, from 64 KiB
        std::uint64_t capacity;                   // after both
        std::vector<std::uint64_t> heapBytes;     // reserved: every heap after both, in order
    };
    // Reserved growth adds what is missing, at least 64 MiB, in heaps of at most 1 GiB: one byte
    // past 1 GiB adds 64 MiB, and 3 GiB adds two full heaps and one of 1 GiB less the first tile.
    // Copy growth takes the ask plus the larger of half of it and 16 MiB: 10 becomes 26 MiB, 100
    // becomes 150, and 3 GiB would become 4.5 but stops at 0xFFFF0000.
    const std::vector<Case> cases = {
        {"reserved", 70 * MiB, 0, 70 * MiB, {64 * KiB, 70 * MiB - 64 * KiB}},
        {"reserved", 1 * GiB, 1 * GiB + 1, 1 * GiB + 64 * MiB, {64 * KiB, 1 * GiB - 64 * KiB, 64 * MiB}},
        {"reserved", 3 * GiB, 0, 3 * GiB, {64 * KiB, 1 * GiB, 1 * GiB, 1 * GiB - 64 * KiB}},
        {"reserved", 0xFFFF0000, 0, 0xFFFF0000, {64 * KiB, 1 * GiB, 1 * GiB, 1 * GiB, 1 * GiB - 128 * KiB}},
        {"copy", 10 * MiB, 0, 26 * MiB, {}},
        {"copy", 100 * MiB, 0, 150 * MiB, {}},
        {"copy", 3 * GiB, 0, 0xFFFF0000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.first));
        ScopedEnv buffers("HALCYTE_STREAM_BUFFERS", c.mode);
        auto r = streamRenderer();
        r->beginStream(StreamHints{});
        ASSERT_EQ(slot(*r, 0).capacity, 64 * KiB);
        // Kept for comparing addresses only; in copy mode the resource behind it is replaced
        // below.
        const sgpu::Resource* before = slot(*r, 0).resource.get();
        const std::uint64_t usage = localUsage(*r);
        r->resetCommandList();
        // The single | evaluates both sides, so a true result from one ask cannot skip the other,
        // as || would.
        const bool copied = StreamSceneOps::ensure(*r, 0, c.first) | (c.then && StreamSceneOps::ensure(*r, 0, c.then));
        r->submitAndWait();
        const StreamGeometryBuffer& s = slot(*r, 0);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(r->vertexPositions(), s.resource.get());
        if (std::string(c.mode) == "reserved") {
            EXPECT_FALSE(copied);
            EXPECT_EQ(s.resource.get(), before);  // same resource, same address
            std::vector<std::uint64_t> heaps;
            for (const auto& h : s.heaps) heaps.push_back(h->getDesc().sizeInBytes);
            EXPECT_EQ(heaps, c.heapBytes);
            // Only committed tiles count as usage, not the width of the reservation. The first 64
            // KiB were already in the earlier reading.
            EXPECT_EQ(localUsage(*r) - usage, c.capacity - 64 * KiB);
            // The last committed tile maps to the last heap's last tile; the next one to nothing.
            const std::uint32_t last = static_cast<std::uint32_t>(c.capacity / (64 * KiB)) - 1;
            EXPECT_EQ(s.resource->tile(last).heap, s.heaps.back().get());
            // For 70 MiB the last tile is number 1119; the second heap holds 1119 tiles, so it
            // maps to heap tile 1118.
            EXPECT_EQ(s.resource->tile(last).heapTile, s.heaps.back()->getDesc().sizeInBytes / (64 * KiB) - 1);
            // At 0xFFFF0000 the last tile is 65534 and the buffer ends there, so there is no next
            // tile to look at.
            if (last + 1 < 65535) {
                EXPECT_EQ(s.resource->tile(last + 1).heap, nullptr);
            }
            // The heap list already includes buffer 0's first heap, so the 4 stands for the other
            // buffers: the 70 MiB row gives 4 + 2 = 6.
            EXPECT_EQ(r->streamSceneStats().tileCommits, 4 + c.heapBytes.size());  // one heap per buffer at the begin
        } else {
            EXPECT_TRUE(copied);
            EXPECT_NE(s.resource.get(), before);
            EXPECT_EQ(s.resource->getDesc().width, c.capacity);
            // Old and new buffer exist together during the copy, so the peak is the sum of both.
            EXPECT_EQ(r->streamSceneStats().growPeakBytes, 64 * KiB + c.capacity);
        }
    }
}

TEST(StreamBuffers, TheLimitIsOneBufferOf65535Tiles) {
    for (const char* mode : {"reserved", "copy"}) {
        ScopedEnv buffers("HALCYTE_STREAM_BUFFERS", mode);
        auto r = streamRenderer();
        r->beginStream(StreamHints{});
        r->resetCommandList();
        // One byte past 65535 tiles of 64 KiB. The message cuts 4095.9 down to 4095.
        EXPECT_EQ(failure([&] { StreamSceneOps::ensure(*r, 3, 0xFFFF0001ull); }),
                  "This scene is larger than the graphics API allows: its material face records (stream) would need "
                  "4095 MB in one GPU buffer (at most 4 GB).");
        // A refused ask leaves the slot as it was, and the same command list can still take the
        // next ask, which is exactly the limit.
        EXPECT_EQ(slot(*r, 3).capacity, 64 * KiB);
        EXPECT_EQ(failure([&] { StreamSceneOps::ensure(*r, 3, 0xFFFF0000ull); }), "");
        r->submitAndWait();
        EXPECT_EQ(slot(*r, 3).capacity, 0xFFFF0000ull);
    }
}

TEST(StreamBuffers, AStagedCopyGoesInPiecesOf128MiBWithAWaitBetween) {
    auto r = streamRenderer();
    r->beginStream(StreamHints{});
    r->resetCommandList();
    StreamSceneOps::ensure(*r, 0, 300 * MiB);
    // The growth is submitted first, so the fence and list counts below belong to the staged copy
    // alone.
    r->submitAndWait();
    std::vector<std::uint32_t> data(300 * MiB / 4);
    // Each word holds its own index, so a piece copied to the wrong offset shows up as a wrong
    // value.
    std::iota(data.begin(), data.end(), 0u);
    sgpu::Resource* target = r->vertexPositions();
    r->resetCommandList();
    StreamSceneOps::stageOpen(*r);
    const std::uint64_t before = r->fenceValue(), lists = r->device()->faults().listsExecuted;
    r->transitionBarrier(target, sgpu::ResourceStates::NonPixelShaderResource, sgpu::ResourceStates::CopyDest);
    StreamSceneOps::stageCopy(*r, target, 0, data.data(), 300 * MiB);
    EXPECT_EQ(r->fenceValue() - before, 2u);  // two waits: after 128 and after 256 MiB
    EXPECT_EQ(r->device()->faults().listsExecuted - lists, 2u);
    // The last piece, 300 - 256 = 44 MiB, is still waiting in the open command list; the
    // submitAndWait below sends it together with the closing barrier.
    EXPECT_EQ(r->streamRoom().state->uploadUsed, 44 * MiB);
    r->transitionBarrier(target, sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
    r->submitAndWait();
    // Read through the reserved buffer's address: every piece landed where it belongs.
    const auto* seen = reinterpret_cast<const std::uint32_t*>(target->getGPUVirtualAddress());
    // The words sit on both sides of the first piece boundary, inside the third piece and at the
    // very end.
    for (const std::uint64_t word : {std::uint64_t(0), 128 * MiB / 4 - 1, 128 * MiB / 4, 256 * MiB / 4 + 5, 300 * MiB / 4 - 1})
        EXPECT_EQ(seen[word], word);
    // Growing from 64 KiB to 300 MiB commits exactly 300 MiB, so this word lies just past the
    // committed tiles and reads as zero.
    EXPECT_EQ(seen[300 * MiB / 4], 0u);
}

TEST(StreamBuffers, TheBeginChoosesTheModeAndSizesFromTheHints) {
    LogCapture log;
    // The order is vertices, faces, meshes, instances, as the logged line shows.
    const StreamHints hints{100000, 200000, 10, 3000};
    {
        auto r = streamRenderer();
        r->beginStream(hints);
        // rfind from position 0 is a prefix test; the video memory figure after it is left open.
        EXPECT_EQ(log.last("STREAM BEGIN").rfind("STREAM BEGIN buffers=reserved hint_meshes=10 hint_vertices=100000 "
                                                 "hint_faces=200000 hint_instances=3000 committed_mb=9 vram_mb=",
                                                 0),
                  0u)
            << log.last("STREAM BEGIN");
        // 100,000 vertices of 12 bytes are 1,200,000 bytes, which round up to 19 tiles.
        EXPECT_EQ(slot(*r, 0).capacity, stream_sizing::roundUpToTile(1200000));
        EXPECT_EQ(slot(*r, 3).capacity, stream_sizing::roundUpToTile(3200000));
        EXPECT_EQ(failure([&] { r->beginStream(hints); }), "The streamed scene has already begun");
    }
    {
        // The mixed case shows that the mode name is matched without regard to case.
        ScopedEnv buffers("HALCYTE_STREAM_BUFFERS", "CoPy");
        ScopedEnv ignore("HALCYTE_STREAM_IGNORE_HINTS", "1");
        auto r = streamRenderer();
        r->beginStream(hints);
        EXPECT_EQ(log.last("STREAM BEGIN").rfind("STREAM BEGIN buffers=copy hint_meshes=0 hint_vertices=0 hint_faces=0 "
                                                 "hint_instances=0 committed_mb=0 vram_mb=",
                                                 0),
                  0u)
            << log.last("STREAM BEGIN");
        for (int i = 0; i < kStreamBufferCount; ++i) EXPECT_EQ(slot(*r, i).capacity, 64 * KiB);
        EXPECT_FALSE(slot(*r, 0).reserved);
    }
    {
        // 400,000,000 faces: the positions are made, the triangle indices refused.
        auto r = streamRenderer();
        // Three 4-byte indices a face make 4.8 billion bytes, above the limit of 4,294,901,760.
        EXPECT_EQ(failure([&] { r->beginStream(StreamHints{1000, 400000000, 1, 1}); }),
                  "This scene is larger than the graphics API allows (one GPU buffer of at most 4 GB)");
        EXPECT_EQ(slot(*r, 0).capacity, stream_sizing::roundUpToTile(12000));
        EXPECT_TRUE(slot(*r, 0).reserved);
        // A begin that failed halfway still counts as begun, so it cannot be retried on this
        // renderer.
        EXPECT_EQ(failure([&] { r->beginStream(hints); }), "The streamed scene has already begun");
    }
    {
        // A renderer of a scene with meshes is no stream.
        tiny_scene::Builder s;
        s.place(s.quad(1));
        Renderer r(0, s.asset(), kRay, 16, 16);
        EXPECT_EQ(failure([&] { r.beginStream(hints); }), "This renderer was not built for a streamed scene");
        EXPECT_EQ(r.streamSceneStats().meshes, 0u);
        // Starts as true so that the false below must have been written by the call.
        bool found = true;
        EXPECT_EQ(r.streamGeometryCapacity(r.vertexPositions(), &found, 1), 0u);
        EXPECT_FALSE(found);
    }
}

// Runs in a child whose address space cannot hold a 4 GB reservation.
TEST(StreamBuffers, DISABLED_AReservedBufferThatCannotBeMadeTurnsTheStreamToCopies) {
    LogCapture log;
    // Made before the limit is lowered, so that only the stream's own buffers meet it.
    auto r = streamRenderer();
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    std::uint64_t vm = 0;
    {
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        ASSERT_EQ(std::fscanf(f, "%lu", &pages), 1);
        std::fclose(f);
        vm = std::uint64_t(pages) * 4096;
    }
    // Leaves 2 GiB above what is mapped now: too little for a 4 GB reservation, ample for the
    // small copy buffers.
    limit.rlim_cur = vm + 2 * GiB;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    r->beginStream(StreamHints{1000, 1000, 1, 1});
    EXPECT_EQ(log.last("STREAM BEGIN").rfind("STREAM BEGIN buffers=copy ", 0), 0u) << log.last("STREAM BEGIN");
    // One failed reservation turns the whole stream to copies; the modes are not mixed.
    for (int i = 0; i < kStreamBufferCount; ++i) EXPECT_FALSE(slot(*r, i).reserved) << i;
    EXPECT_EQ(r->streamSceneStats().reservedMode, 0u);
}

TEST(StreamBuffers, AReservedBufferThatCannotBeMadeTurnsTheStreamToCopies) {
    const auto child =
        runChildTest("StreamBuffers.DISABLED_AReservedBufferThatCannotBeMadeTurnsTheStreamToCopies", {});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // The exit code alone is not enough, since a filter that matches no test also ends with 0.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Runs in a child whose adapter reports tiled resources below tier 2.
TEST(StreamBuffers, DISABLED_ADeviceBelowTier2StreamsIntoCopies) {
    LogCapture log;
    auto r = streamRenderer();
    r->beginStream(StreamHints{});
    EXPECT_EQ(log.last("STREAM BEGIN").rfind("STREAM BEGIN buffers=copy ", 0), 0u) << log.last("STREAM BEGIN");
}

TEST(StreamBuffers, ADeviceBelowTier2StreamsIntoCopies) {
    const auto child =
        runChildTest("StreamBuffers.DISABLED_ADeviceBelowTier2StreamsIntoCopies", {{"HALCYTE_SGPU_TILED_TIER", "1"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(StreamBuffers, StaticStructureCapacityAndReallocationRule) {
    // Descriptor capacities: a floor of 1024 and of the hinted instances, then by half.
    EXPECT_EQ(stream_sizing::descriptorCapacity(0, 1, 0), 1024u);
    EXPECT_EQ(stream_sizing::descriptorCapacity(1024, 1000, 0), 1024u);
    // 1025 no longer fits, so the capacity becomes 1025 + 512 = 1537.
    EXPECT_EQ(stream_sizing::descriptorCapacity(1024, 1025, 0), 1537u);
    EXPECT_EQ(stream_sizing::descriptorCapacity(0, 1, 5000), 5000u);
    // A new buffer when none, too small, or more than a quarter too large.
    EXPECT_TRUE(stream_sizing::tlasNeedsNewBuffer(false, 0, 100));
    EXPECT_TRUE(stream_sizing::tlasNeedsNewBuffer(true, 100, 101));
    // The quarter is taken from the buffer's size: of 100, a need of 75 keeps the buffer and 74
    // replaces it.
    EXPECT_FALSE(stream_sizing::tlasNeedsNewBuffer(true, 100, 75));
    EXPECT_TRUE(stream_sizing::tlasNeedsNewBuffer(true, 100, 74));

    // The same on a renderer: 1, 1000 and 1025 instances without a hint.
    auto r = streamRenderer();
    r->beginStream(StreamHints{});
    const MeshData quad = square(0.5f);
    const StreamMesh mesh = quad.mesh(1);
    r->appendStreamMeshes({&mesh, 1});
    std::vector<StreamInstance> instances(1025, instanceOf(1));
    std::uint32_t sent = 0;
    for (const std::uint32_t total : {1u, 1000u, 1025u}) {
        // Sends only the new instances, 1, then 999, then 25; the first argument is the index at
        // which they continue.
        r->appendStreamInstances(sent, {instances.data() + sent, total - sent});
        sent = total;
        EXPECT_TRUE(r->commitStreamBatch());
        EXPECT_EQ(r->streamRoom().state->descCapacity, total == 1025 ? 1537u : 1024u) << total;
    }
}
