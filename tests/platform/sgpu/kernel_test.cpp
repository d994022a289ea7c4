// Kernels: manifests, modules from the kernel folder only, bindings by register,
// descriptor tables, and real computations (fill, copy, prefix sum, texture writes).

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// Runs small kernels and compares what they write with values worked out on the host, then checks
// how manifests are parsed and which module file gets loaded. KernelTest adds a root signature and
// shared binding to the device fixture; a test binds, dispatches, moves its output to a copy
// state, submits and reads it back. With the debug layer on, binding mistakes become stored
// messages, which tests search for or expect to be absent. The SgpuKernelModules tests use no
// device and work on temporary folders of their own.
class KernelTest : public DeviceTest {
protected:
    // The debug layer is switched on before the device is made, and the root signature follows the
    // base SetUp because it is created on that device.
    void SetUp() override {
        debug::enableDebugLayer(true);
        DeviceTest::SetUp();
        rs = testRootSignature();
    }
    void TearDown() override { debug::enableDebugLayer(false); }

    // Sets the root signature, the pipeline and four constant words. Their meaning is up to the
    // kernel: several tests pass a time limit as count or the bits of a float as value. Buffers
    // and tables are bound by the caller; those bound earlier under the same root signature stay
    // in place.
    void bindCommon(PipelineState* p, std::uint32_t value, std::uint32_t count, std::uint32_t w = 0, std::uint32_t h = 0) {
        list->setComputeRootSignature(rs.get());
        list->setPipelineState(p);
        std::uint32_t c[4] = {value, count, w, h};
        list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
    }

    // Searches from the first stored message on, so it also finds messages from earlier
    // submissions of the same test.
    bool hasMessage(std::uint32_t id, const std::string& text) {
        for (const auto& m : device->infoQueue()->storedMessages())
            if (m.id == id && m.description.find(text) != std::string::npos) return true;
        return false;
    }

    // Belongs to the device it was made on, so a test that replaces the device has to make it
    // again.
    Ref<RootSignature> rs;
};

} // namespace

// Runs four kernels in one list, so the result also depends on the barriers that separate the
// passes.
TEST_F(KernelTest, FillCopyAndPrefixSumComputeRealResults) {
    const std::uint32_t n = 1000;
    std::vector<std::uint32_t> input(n);
    std::mt19937 rng(7);
    // Values stay below 100, so the whole sum is at most 99,000 and cannot wrap around in 32 bits.
    for (auto& v : input) v = rng() % 100;
    Ref<Resource> in = upload(input);
    Ref<Resource> a = buffer(n * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    Ref<Resource> b = buffer(n * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    // The 64 bytes are the 16 four-byte elements that the view below describes. The kernels reach
    // this buffer through the descriptor table and not through a root view.
    Ref<Resource> totals = buffer(64, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    Ref<DescriptorHeap> heap;
    DescriptorHeapDesc hd{DescriptorHeapType::CbvSrvUav, 4, DescriptorHeapFlags::ShaderVisible, 0};
    ASSERT_EQ(device->createDescriptorHeap(hd, heap.put()), hr::Ok);
    UnorderedAccessViewDesc ud;
    ud.viewDimension = UavDimension::Buffer;
    ud.numElements = 16;
    ud.structureByteStride = 4;
    device->createUnorderedAccessView(totals.get(), nullptr, &ud, heap->getCPUDescriptorHandleForHeapStart());

    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    Ref<PipelineState> copy = kernel(rs.get(), "test-copy.dxil");
    Ref<PipelineState> scanBlocks = kernel(rs.get(), "test-scan-blocks.dxil");
    Ref<PipelineState> scanAdd = kernel(rs.get(), "test-scan-add.dxil");
    ASSERT_TRUE(fill && copy && scanBlocks && scanAdd);

    // Fill a with 0xABCD, copy the input into b.
    bindCommon(fill.get(), 0xABCD, n);
    list->setComputeRootUnorderedAccessView(kUav0, a->getGPUVirtualAddress());
    // Rounds up to whole groups of 64: 1000 words need 16 groups, which reach 1024. The count n
    // goes along in the constants, since the last group extends past the end of the buffer.
    list->dispatch((n + 63) / 64, 1, 1);
    bindCommon(copy.get(), 0, n);
    list->setComputeRootUnorderedAccessView(kUav0, b->getGPUVirtualAddress());
    list->setComputeRootShaderResourceView(kSrv0, in->getGPUVirtualAddress());
    list->dispatch((n + 63) / 64, 1, 1);
    // Prefix sum of b into a: block scans, then block offsets.
    ResourceBarrier uav = ResourceBarrier::uav(nullptr);
    list->resourceBarrier(1, &uav);
    DescriptorHeap* heaps[] = {heap.get()};
    // The heap is set before the table, because the table's handle points into it.
    list->setDescriptorHeaps(1, heaps);
    bindCommon(scanBlocks.get(), 0, n);
    list->setComputeRootUnorderedAccessView(kUav0, a->getGPUVirtualAddress());
    list->setComputeRootShaderResourceView(kSrv0, b->getGPUVirtualAddress());
    list->setComputeRootDescriptorTable(kTable, heap->getGPUDescriptorHandleForHeapStart());
    // Here a group takes a block of 256 words, so 1000 words make 4 groups.
    list->dispatch((n + 255) / 256, 1, 1);
    // The second pass builds on what the first wrote, so the two must not overlap.
    list->resourceBarrier(1, &uav);
    // Only the pipeline and the constants change. The buffers and the table of the block pass stay
    // bound, because the same root signature is set again.
    bindCommon(scanAdd.get(), 0, n);
    list->dispatch((n + 255) / 256, 1, 1);
    ResourceBarrier toCopy[] = {
        ResourceBarrier::transition(a.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource),
        ResourceBarrier::transition(b.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource)};
    list->resourceBarrier(2, toCopy);
    submit();

    std::vector<std::uint32_t> expected(n);
    // An exclusive sum leaves out the element itself: 3, 5, 2 becomes 0, 3, 8.
    std::exclusive_scan(input.begin(), input.end(), expected.begin(), 0u);
    EXPECT_EQ(readBack<std::uint32_t>(a.get(), n), expected);
    EXPECT_EQ(readBack<std::uint32_t>(b.get(), n), input);
    // The first message is read only when the check fails, so an empty list is not indexed.
    EXPECT_TRUE(device->infoQueue()->storedMessages().empty()) << device->infoQueue()->storedMessages()[0].description;
}

TEST_F(KernelTest, AtomicsFromManyGroupsAddUp) {
    Ref<Resource> counter = buffer(256, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    Ref<PipelineState> count = kernel(rs.get(), "test-count.dxil");
    const std::uint32_t n = 100000;
    bindCommon(count.get(), 0, n);
    list->setComputeRootUnorderedAccessView(kUav0, counter->getGPUVirtualAddress());
    // 100,000 items make 1563 groups, enough for several threads to add to the same two words at
    // once.
    list->dispatch((n + 63) / 64, 1, 1);
    ResourceBarrier b = ResourceBarrier::transition(counter.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    submit();
    auto words = readBack<std::uint32_t>(counter.get(), 2);
    EXPECT_EQ(words[0], n);
    float sum;
    // The second word holds the bits of a float, so they are copied into one and not converted as
    // a number.
    std::memcpy(&sum, &words[1], 4);
    EXPECT_EQ(sum, n * 0.5f); // halves add exactly in any order at this size
}

// A manifest's grain: ranges of that many groups or fewer are not split further, so a
// dispatch of many cheap groups is handed out in ranges of more than half the grain, and
// every group still runs once.
TEST_F(KernelTest, GrainKeepsRangesLongAndRunsEveryGroupOnce) {
    const std::uint32_t groups = 1024;
    // Two summary words come first, followed by one counter for each group.
    Ref<Resource> out = buffer((groups + 2) * 4, HeapType::Default, ResourceStates::UnorderedAccess,
                               ResourceFlags::AllowUnorderedAccess);
    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    Ref<PipelineState> ranges = kernel(rs.get(), "test-ranges.dxil");
    ASSERT_TRUE(fill && ranges);
    EXPECT_EQ(ranges->manifest().grain, 16u);
    // A count of 1 confines the fill to word 0, which starts at the largest value so that a range
    // length can lower it. The counters rely on a new buffer starting at zero.
    bindCommon(fill.get(), 0xFFFFFFFFu, 1);
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    list->dispatch(1, 1, 1);
    // Without this barrier the starting value could be written after groups of the second kernel
    // have already used word 0.
    ResourceBarrier uav = ResourceBarrier::uav(out.get());
    list->resourceBarrier(1, &uav);
    bindCommon(ranges.get(), 0, 0);
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    list->dispatch(groups, 1, 1);
    ResourceBarrier toCopy = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &toCopy);
    submit();
    const auto words = readBack<std::uint32_t>(out.get(), groups + 2);
    // Words 0 and 1 hold the shortest and the longest range. With a grain of 16 a range of 17 may
    // still be split, into 8 and 9, so 8 is the shortest to expect.
    EXPECT_GE(words[0], 8u);
    EXPECT_LE(words[0], words[1]);
    // Each counter must be exactly 1: a 0 would be a group left out, a 2 a group run twice.
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 2, words.end()), std::vector<std::uint32_t>(groups, 1u));
}

// Dispatches of kernels that may overlap, recorded back to back with no barrier between,
// run as one wave: two one-group dispatches whose groups each wait for the other both see
// the other in. A UAV barrier between them, or a dispatch of another kernel, keeps them
// apart: the first group waits its time limit alone.
TEST_F(KernelTest, OverlappingKernelsBackToBackRunAtOnceAndBarriersKeepThemApart) {
    // Two groups that wait for each other need a thread each; with one thread the second could not
    // start before the first gave up.
    if (device->dispatchPool().threads() < 2) GTEST_SKIP() << "one dispatch thread";
    Ref<PipelineState> overlap = kernel(rs.get(), "test-overlap.dxil");
    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    ASSERT_TRUE(overlap && fill);
    EXPECT_TRUE(overlap->manifest().overlap);
    EXPECT_FALSE(fill->manifest().overlap);
    enum class Between { nothing, barrier, otherKernel };
    struct Case {
        Between between;
        std::uint32_t limitMs;
        std::uint32_t firstSaw, secondSaw;
    };
    // The limit is long where the groups must meet, so that a busy machine does not fail the test;
    // they leave as soon as they have met. It is short where the first group has to wait it out in
    // vain.
    const Case cases[] = {
        {Between::nothing, 20000, 2, 2},
        {Between::barrier, 50, 1, 2},
        {Between::otherKernel, 50, 1, 2},
    };
    for (const Case& c : cases) {
        // New buffers in each round make the arrival count start again from zero.
        Ref<Resource> words = buffer(64, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
        Ref<Resource> scratch = buffer(256, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
        // The count slot carries the time limit for this kernel.
        bindCommon(overlap.get(), 2, c.limitMs);
        list->setComputeRootUnorderedAccessView(kUav0, words->getGPUVirtualAddress());
        list->dispatch(1, 1, 1);
        if (c.between == Between::barrier) {
            ResourceBarrier uav = ResourceBarrier::uav(words.get());
            list->resourceBarrier(1, &uav);
        } else if (c.between == Between::otherKernel) {
            bindCommon(fill.get(), 7, 64);
            list->setComputeRootUnorderedAccessView(kUav0, scratch->getGPUVirtualAddress());
            list->dispatch(1, 1, 1);
            // The fill replaced both the pipeline and the buffer at kUav0, so both are bound again
            // for the second overlap dispatch.
            bindCommon(overlap.get(), 2, c.limitMs);
            list->setComputeRootUnorderedAccessView(kUav0, words->getGPUVirtualAddress());
        }
        list->dispatch(1, 1, 1);
        ResourceBarrier toCopy = ResourceBarrier::transition(words.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        list->resourceBarrier(1, &toCopy);
        submit();
        const auto w = readBack<std::uint32_t>(words.get(), 3);
        // Word 0 counts arrivals, and words 1 and 2 hold what the first and the second group saw.
        // Kept apart, the first sees itself alone (1), and the second finds the count already at
        // 2.
        EXPECT_EQ(w[0], 2u);
        EXPECT_EQ(w[1], c.firstSaw) << "between: " << static_cast<int>(c.between);
        EXPECT_EQ(w[2], c.secondSaw) << "between: " << static_cast<int>(c.between);
    }
}

TEST_F(KernelTest, ClearsWriteThroughCopiedDescriptors) {
    Ref<Resource> b = buffer(1024, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    ResourceDesc td = ResourceDesc::texture2D(Format::R16G16B16A16_FLOAT, 8, 4, 1, 1, ResourceFlags::AllowUnorderedAccess);
    Ref<Resource> t;
    ASSERT_EQ(device->createCommittedResource(HeapProperties{}, HeapFlags::None, td, ResourceStates::UnorderedAccess, nullptr, t.put()), hr::Ok);
    Ref<DescriptorHeap> cpuHeap, gpuHeap;
    // The views are created in a heap that shaders cannot see and then copied to one they can,
    // because a clear is given a handle from each.
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 2, DescriptorHeapFlags::None, 0}, cpuHeap.put()), hr::Ok);
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 2, DescriptorHeapFlags::ShaderVisible, 0}, gpuHeap.put()), hr::Ok);
    // A heap that is not shader visible has no GPU handle to give, which shows as zero.
    EXPECT_EQ(cpuHeap->getGPUDescriptorHandleForHeapStart().ptr, 0u);
    UnorderedAccessViewDesc ud;
    ud.viewDimension = UavDimension::Buffer;
    ud.format = Format::R32_TYPELESS;
    ud.bufferFlags = BufferUavFlags::Raw;
    // 256 elements of four bytes cover the whole 1024-byte buffer.
    ud.numElements = 256;
    CpuDescriptorHandle c0 = cpuHeap->getCPUDescriptorHandleForHeapStart();
    // Handles are plain addresses, and the distance between neighbours is asked of the device
    // rather than assumed.
    CpuDescriptorHandle c1{c0.ptr + device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav)};
    device->createUnorderedAccessView(b.get(), nullptr, &ud, c0);
    device->createUnorderedAccessView(t.get(), nullptr, nullptr, c1);
    device->copyDescriptorsSimple(2, gpuHeap->getCPUDescriptorHandleForHeapStart(), c0, DescriptorHeapType::CbvSrvUav);
    // A raw buffer view has one component, so the first value is repeated through the buffer and
    // the other three go unused.
    const std::uint32_t words[4] = {0xDEADBEEF, 0, 0, 0};
    const float colour[4] = {0.5f, -2.0f, 1.0f, 1.0f};
    list->clearUnorderedAccessViewUint(gpuHeap->getGPUDescriptorHandleForHeapStart(), c0, b.get(), words);
    // The GPU handle is empty here, so this clear has to find its view through the CPU handle c1.
    list->clearUnorderedAccessViewFloat(GpuDescriptorHandle{}, c1, t.get(), colour);
    ResourceBarrier bs[] = {ResourceBarrier::transition(b.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource),
                            ResourceBarrier::transition(t.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource)};
    list->resourceBarrier(2, bs);
    PlacedSubresourceFootprint f;
    std::uint64_t total = 0;
    // Rows in the readback buffer are spaced by the footprint's row pitch, which can be larger
    // than the 64 bytes that 8 texels take.
    device->getCopyableFootprints(td, 0, 1, 0, &f, nullptr, nullptr, &total);
    Ref<Resource> rb = buffer(total, HeapType::Readback);
    TextureCopyLocation dst{rb.get(), TextureCopyType::PlacedFootprint, 0, f}, src{t.get(), TextureCopyType::SubresourceIndex, 0, {}};
    list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    submit();
    auto got = readBack<std::uint32_t>(b.get(), 256);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0xDEADBEEFu), 256);
    std::uint16_t half[4];
    // This is the last texel of the 8 x 4 image, row 3 and column 7, at eight bytes a texel, so a
    // clear that stopped early would show.
    std::memcpy(half, rb->data() + 3 * f.footprint.rowPitch + 7 * 8, 8);
    EXPECT_EQ(half[0], 0x3800); // 0.5
    EXPECT_EQ(half[1], 0xC000); // -2
    EXPECT_EQ(half[3], 0x3C00); // 1
}

TEST_F(KernelTest, IndirectDispatchReadsGroupCountsWhenTheListRuns) {
    Ref<Resource> out = buffer(4096 * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    // A record is three group counts and one unused word, 16 bytes in all, which is why the stride
    // is 16 and not 12.
    std::vector<std::uint32_t> args = {4, 1, 1, 0, 64, 1, 1, 0};
    Ref<Resource> argBuf = upload(args);
    std::vector<std::uint32_t> countValue = {1};
    Ref<Resource> countBuf = upload(countValue);
    IndirectArgumentDesc arg;
    CommandSignatureDesc sd;
    sd.byteStride = 16;
    sd.argumentDescs = &arg;
    Ref<CommandSignature> sig;
    ASSERT_EQ(device->createCommandSignature(sd, nullptr, sig.put()), hr::Ok);
    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    // The count allows all 4096 words, so the number of groups alone limits how far the fill gets.
    bindCommon(fill.get(), 7, 4096);
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    // Two records, but the count buffer says one: 4 groups of 64 words.
    list->executeIndirect(sig.get(), 2, argBuf.get(), 0, countBuf.get(), 0);
    ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    submit();
    auto words = readBack<std::uint32_t>(out.get(), 4096);
    // 4 groups x 64 words are 256. The second record's 64 groups would have filled all 4096 words,
    // so a zero at word 256 shows that it did not run.
    EXPECT_EQ(std::count(words.begin(), words.end(), 7u), 256);
    EXPECT_EQ(words[255], 7u);
    EXPECT_EQ(words[256], 0u);
}

TEST_F(KernelTest, TextureWritesThroughATableAndDescriptorChecks) {
    ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 20, 10, 1, 1, ResourceFlags::AllowUnorderedAccess);
    HeapProperties props;
    Ref<Resource> tex;
    ASSERT_EQ(device->createCommittedResource(props, HeapFlags::None, desc, ResourceStates::UnorderedAccess, nullptr, tex.put()), hr::Ok);
    Ref<DescriptorHeap> heap;
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 2, DescriptorHeapFlags::ShaderVisible, 0}, heap.put()), hr::Ok);
    device->createUnorderedAccessView(tex.get(), nullptr, nullptr, heap->getCPUDescriptorHandleForHeapStart());
    Ref<PipelineState> store = kernel(rs.get(), "test-store.dxil");
    DescriptorHeap* heaps[] = {heap.get()};
    list->setDescriptorHeaps(1, heaps);
    bindCommon(store.get(), 0, 0, 20, 10);
    list->setComputeRootDescriptorTable(kTable, heap->getGPUDescriptorHandleForHeapStart());
    list->dispatch(3, 2, 1);
    ResourceBarrier b = ResourceBarrier::transition(tex.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    PlacedSubresourceFootprint f;
    std::uint64_t total = 0;
    device->getCopyableFootprints(desc, 0, 1, 0, &f, nullptr, nullptr, &total);
    Ref<Resource> rb = buffer(total, HeapType::Readback);
    TextureCopyLocation dst{rb.get(), TextureCopyType::PlacedFootprint, 0, f}, src{tex.get(), TextureCopyType::SubresourceIndex, 0, {}};
    list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    submit();
    // Column 13 and row 7 differ, so swapped coordinates would show. Red is the column as a share
    // of the width: 13 / 20 x 255 = 165.75, stored as 166.
    const std::uint8_t* px = rb->data() + 7 * f.footprint.rowPitch + 13 * 4;
    EXPECT_EQ(px[0], static_cast<std::uint8_t>(std::lround(13.0 / 20 * 255)));
    EXPECT_EQ(px[1], static_cast<std::uint8_t>(std::lround(7.0 / 10 * 255)));
    EXPECT_EQ(px[3], 255);
    // This has to be checked before the deliberate mistakes below add messages of their own.
    EXPECT_TRUE(device->infoQueue()->storedMessages().empty());

    // A shader-resource view where the kernel writes (u1) is reported, and the kernel sees a null view.
    ShaderResourceViewDesc sd;
    sd.viewDimension = SrvDimension::Texture2D;
    // Overwrites the slot the first dispatch used. That is possible here because submit() has
    // waited for the list that read it.
    device->createShaderResourceView(tex.get(), &sd, heap->getCPUDescriptorHandleForHeapStart());
    list->setDescriptorHeaps(1, heaps);
    bindCommon(store.get(), 0, 0, 20, 10);
    list->setComputeRootDescriptorTable(kTable, heap->getGPUDescriptorHandleForHeapStart());
    list->dispatch(3, 2, 1);
    submit();
    EXPECT_TRUE(hasMessage(message_id::kDescriptorKind, "u1 holds a descriptor of another kind"));

    // A descriptor of a destroyed resource is caught, not followed.
    device->createUnorderedAccessView(tex.get(), nullptr, nullptr, heap->getCPUDescriptorHandleForHeapStart());
    // The view was written while the texture still existed, so the slot now names a resource that
    // is gone. The check therefore has to happen when the list runs, not when the view is made.
    tex.reset();
    list->setDescriptorHeaps(1, heaps);
    bindCommon(store.get(), 0, 0, 20, 10);
    list->setComputeRootDescriptorTable(kTable, heap->getGPUDescriptorHandleForHeapStart());
    list->dispatch(3, 2, 1);
    submit();
    EXPECT_TRUE(hasMessage(message_id::kDescriptorKind, "destroyed resource"));
}

TEST_F(KernelTest, PipelineCreationReportsEachProblem) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Each text pairs with a fragment of its reason. A module name with a path is refused, whether
    // relative or absolute. The count of 2 asks for more descriptors than the range at u1 holds,
    // and a group of 64 x 64 x 1 has 4096 threads against a limit of 1024.
    const Case cases[] = {
        {"", "empty"},
        {"DXBC\x01\x02", "not a kernel manifest"},
        {"sgpu-kernel 2\n", "version 2"},
        {"sgpu-kernel 1\nmodule ../libsgpu_test_kernels.so\nentry test_fill\n", "plain .so file name"},
        {"sgpu-kernel 1\nmodule /tmp/libx.so\nentry test_fill\n", "plain .so file name"},
        {"sgpu-kernel 1\nmodule libsgpu_test_kernels.so\nentry no_such_kernel\n", "has no entry no_such_kernel"},
        {"sgpu-kernel 1\nmodule libmissing.so\nentry test_fill\n", "not a file of the kernel folder"},
        {"sgpu-kernel 1\nmodule libsgpu_test_kernels.so\nentry test_fill\nbinding u9\n", "binds u9 space 0"},
        {"sgpu-kernel 1\nmodule libsgpu_test_kernels.so\nentry test_fill\nbinding u1 count 2\n", "range holds 1"},
        {"sgpu-kernel 1\nmodule libsgpu_test_kernels.so\nentry test_fill\ngroup 64 64 1\n", "at most 1024"},
    };
    for (const Case& c : cases) {
        ComputePipelineStateDesc desc;
        desc.rootSignature = rs.get();
        // Points into the table's string, which outlives the call. For the first case the size is
        // zero, which gives the reason "empty".
        desc.cs = {c.text.data(), c.text.size()};
        Ref<PipelineState> p;
        EXPECT_EQ(device->createComputePipelineState(desc, p.put()), hr::InvalidArg) << c.text;
        EXPECT_NE(lastFailure().find(c.reason), std::string::npos) << c.text << " -> " << lastFailure();
    }
}

TEST(SgpuKernelModules, LoadOnlyFromTheKernelFolderItself) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folders.
    fs::path folder = fs::path(HALCYTE_TEST_BINARY_DIR) / ("kernel-folder-test-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left, which would make creating the
    // link or the copy fail.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path real = fs::path(HALCYTE_KERNEL_BUILD_DIR) / "libsgpu_test_kernels.so";
    // The same module is offered as a link and as a copy. Only the copy loads, so what decides is
    // whether the file itself lies in the folder, not what it contains.
    fs::create_symlink(real, folder / "liblinked.so");
    fs::copy_file(real, folder / "libcopied.so");
    KernelModuleCache cache(folder);
    std::string reason;
    EXPECT_EQ(cache.entry("liblinked.so", "test_fill", &reason), nullptr);
    EXPECT_NE(reason.find("not a file of the kernel folder"), std::string::npos);
    // Cleared so that a failure below does not print the reason of the refused link.
    reason.clear();
    EXPECT_NE(cache.entry("libcopied.so", "test_fill", &reason), nullptr) << reason;
    fs::remove_all(folder);
}

// Modules built before a field kernels read changed its meaning (the first interface; the
// second, whose views' short-path steps and reserved words meant something else; the third,
// whose views ended before the unmapped-read counter; the fourth, whose ray batches ended
// before the hit-fields word; the fifth, whose BSDF records read flag 0x10 as a metal edge
// and 0x20 as rough glass; the sixth, whose ray batches held their rays as arrays of each
// field) are refused with the sentence that names both versions.
TEST(SgpuKernelModules, ModulesOfEarlierKernelInterfacesAreRefused) {
    namespace fs = std::filesystem;
    // Raising the version stops the build here, since the list of old versions and the 7 in the
    // expected sentence have to follow it.
    static_assert(SGPU_KERNEL_ABI_VERSION == 7);
    fs::path folder = fs::path(HALCYTE_TEST_BINARY_DIR) / ("kernel-abi-test-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int version : {1, 2, 3, 4, 5, 6}) {
        const std::string name = "libold" + std::to_string(version) + ".so";
        fs::copy_file(fs::path(HALCYTE_TEST_BINARY_DIR) / ("libsgpu_abi" + std::to_string(version) + "_module.so"), folder / name);
        // A new cache in each round keeps one refused module from influencing the next.
        KernelModuleCache cache(folder);
        std::string reason;
        EXPECT_EQ(cache.entry(name, "test_fill", &reason), nullptr);
        EXPECT_EQ(reason, "kernel module " + name + " was built for another kernel interface (version " +
                              std::to_string(version) + "; this device runs version 7)");
    }
    fs::remove_all(folder);
}

// A kernel folder of empty files with the given names, removed with the object.
struct ModuleFolder {
    // The path depends on the process alone, so two of these objects must not be alive at once:
    // the second would delete the first one's files, and whichever ends first would remove the
    // folder for both.
    explicit ModuleFolder(const std::vector<std::string>& files) {
        path = std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / ("kernel-builds-test-" + std::to_string(getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        // Each file gets a single zero byte. That is enough for choosing a build by its presence,
        // but such a file cannot be loaded as a module.
        for (const std::string& file : files) std::ofstream(path / file).put('\0');
    }
    ~ModuleFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

TEST_F(KernelTest, TheWidestModuleTheProcessorRunsIsLoadedUnlessTheBaselineIsAskedFor) {
    KernelManifest m;
    std::string reason;
    const ModuleFolder folder({"libnarrow.so", "libmiddle.so", "libwide.so"});
    // The builds are listed out of order on purpose, to show that parsing sorts them by level.
    const std::string text =
        "sgpu-kernel 1\nmodule x86-64-v4 libwide.so\nmodule x86-64-v2 libnarrow.so\nmodule x86-64-v3 libmiddle.so\nentry e\n";
    ASSERT_TRUE(parseKernelManifest(text.data(), text.size(), &m, &reason)) << reason;
    ASSERT_EQ(m.modules.size(), 3u);
    EXPECT_EQ(m.modules[0].file, "libnarrow.so"); // lowest level first
    EXPECT_EQ(m.modules[1].file, "libmiddle.so");
    EXPECT_EQ(m.grain, 1u);                        // ranges split down to single groups
    EXPECT_FALSE(m.overlap);                       // dispatches one after another
    // The second argument caps the level. A cap of 1 lies below each build listed here, and the
    // narrowest one is then taken.
    EXPECT_EQ(KernelModuleCache(folder.path, 1).choose(m, &reason)->file, "libnarrow.so");
    // The expected file depends on the machine running the test: a cap of 3 does not let a level 2
    // processor run the level 3 build.
    EXPECT_EQ(KernelModuleCache(folder.path, 3).choose(m, &reason)->file,
              processorLevel() >= 3 ? "libmiddle.so" : "libnarrow.so");
    EXPECT_EQ(KernelModuleCache(folder.path).choose(m, &reason)->file,
              processorLevel() >= 4 ? "libwide.so" : processorLevel() == 3 ? "libmiddle.so" : "libnarrow.so");
    const std::string wideOnly = "sgpu-kernel 1\nmodule x86-64-v4 libwide.so\nentry e\n";
    ASSERT_TRUE(parseKernelManifest(wideOnly.data(), wideOnly.size(), &m, &reason));
    // A processor of level 4 can run this build, so the refusal can be checked only on narrower
    // ones.
    if (processorLevel() < 4) {
        EXPECT_EQ(KernelModuleCache(folder.path).choose(m, &reason), nullptr);
        EXPECT_NE(reason.find("needs a processor of level x86-64-v4"), std::string::npos);
    }
    // From here on each text has one bad line: an unknown level, a grain of zero, and a value
    // after overlap, which stands as a bare word.
    const std::string bad = "sgpu-kernel 1\nmodule x86-64-v9 libx.so\nentry e\n";
    EXPECT_FALSE(parseKernelManifest(bad.data(), bad.size(), &m, &reason));
    EXPECT_NE(reason.find("unknown processor level 'x86-64-v9'"), std::string::npos);
    const std::string noGrain = "sgpu-kernel 1\nmodule x86-64-v2 libx.so\nentry e\ngrain 0\n";
    EXPECT_FALSE(parseKernelManifest(noGrain.data(), noGrain.size(), &m, &reason));
    EXPECT_NE(reason.find("grain takes one positive group count"), std::string::npos);
    const std::string overlapValue = "sgpu-kernel 1\nmodule x86-64-v2 libx.so\nentry e\noverlap 1\n";
    EXPECT_FALSE(parseKernelManifest(overlapValue.data(), overlapValue.size(), &m, &reason));
    EXPECT_NE(reason.find("overlap takes no value"), std::string::npos);

    // The test kernels come in every build; with the baseline forced, the narrow one runs.
    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    // The file name carries a suffix from level 3 on; the narrowest build has none.
    EXPECT_EQ(fill->moduleFile(), processorLevel() >= 4   ? "libsgpu_test_kernels.x86-64-v4.so"
                                  : processorLevel() == 3 ? "libsgpu_test_kernels.x86-64-v3.so"
                                                          : "libsgpu_test_kernels.so");
    // What was made from the device is let go before the device itself. A reference kept here
    // could keep the old device alive, and with it the old settings.
    fill.reset();
    list.reset();
    allocator.reset();
    queue.reset();
    fence.reset();
    rs.reset();
    device.reset(); // the adapter's next device takes the new settings
    DeviceSettings settings;
    settings.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
    // A level of 1 asks for the baseline, as the cap of 1 did for the cache above.
    settings.kernelLevel = 1;
    setDefaultDeviceSettings(settings);
    ASSERT_EQ(createDevice(adapter.get(), FeatureLevel::Level12_0, device.put()), hr::Ok);
    // The settings have done their work once the device exists, so the defaults go back at once
    // for the tests that follow.
    setDefaultDeviceSettings(DeviceSettings{});
    // The fixture's own members are filled again, because submit() and the other helpers work
    // through them.
    ASSERT_EQ(device->createCommandQueue(CommandQueueDesc{}, queue.put()), hr::Ok);
    ASSERT_EQ(device->createCommandAllocator(CommandListType::Direct, allocator.put()), hr::Ok);
    ASSERT_EQ(device->createCommandList(0, CommandListType::Direct, allocator.get(), nullptr, list.put()), hr::Ok);
    ASSERT_EQ(device->createFence(0, FenceFlags::None, fence.put()), hr::Ok);
    rs = testRootSignature();
    Ref<PipelineState> narrow = kernel(rs.get(), "test-fill.dxil");
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->moduleFile(), "libsgpu_test_kernels.so");
    Ref<Resource> out = buffer(256, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    // Loading the right file is not enough, so the narrow build is also run: one group fills the
    // 64 words of the 256-byte buffer.
    bindCommon(narrow.get(), 0x5EED, 64);
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    list->dispatch(1, 1, 1);
    ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    submit();
    EXPECT_EQ(readBack<std::uint32_t>(out.get(), 64), std::vector<std::uint32_t>(64, 0x5EED));
}

// A build folder may hold only some of a module's builds (a program-only build makes just the
// level its own processor runs): the device loads the widest build present that the processor
// runs, and names the missing files when it runs none of those present.
TEST(SgpuKernelModules, TheWidestBuildPresentThatTheProcessorRunsIsChosen) {
    const std::string text = "sgpu-kernel 1\nmodule x86-64-v2 libk.so\nmodule x86-64-v3 libk.x86-64-v3.so\n"
                             "module x86-64-v4 libk.x86-64-v4.so\nentry e\n";
    KernelManifest m;
    std::string reason;
    ASSERT_TRUE(parseKernelManifest(text.data(), text.size(), &m, &reason)) << reason;
    const std::string v2 = "libk.so", v3 = "libk.x86-64-v3.so", v4 = "libk.x86-64-v4.so";
    struct Case {
        std::vector<std::string> present;
        std::uint32_t processor;
        std::uint32_t maxLevel;  // 0: the processor's
        std::string chosen;      // empty: none, for the reason that follows
        std::string reason;
    };
    // The processor's level is a hard limit and maxLevel a preference. With all builds present,
    // processor 4 capped at 3 takes v3. With v3 alone, processor 3 capped at 1 still takes v3, as
    // nothing narrower is there. With v4 alone, processor 3 gets none.
    const Case cases[] = {
        {{v2, v3, v4}, 4, 0, v4, ""},
        {{v2, v3, v4}, 3, 0, v3, ""},
        {{v2, v3, v4}, 4, 3, v3, ""},
        {{v2, v3, v4}, 3, 1, v2, ""},  // the baseline asked for
        {{v3}, 3, 0, v3, ""},          // a build made for this processor alone
        {{v3}, 4, 0, v3, ""},          // ... run on a wider one
        {{v3}, 3, 1, v3, ""},          // the baseline asked for, and missing: the narrowest present
        {{v2, v4}, 3, 0, v2, ""},
        {{v4}, 3, 0, "", "kernel e has no build of its module that this processor (x86-64-v3) runs: neither libk.so nor libk.x86-64-v3.so is a file of the kernel folder "},
        {{v3, v4}, 2, 0, "", "kernel e has no build of its module that this processor (x86-64-v2) runs: libk.so is not a file of the kernel folder "},
        {{}, 4, 0, "", "kernel e has no build of its module that this processor (x86-64-v4) runs: none of libk.so, libk.x86-64-v3.so or libk.x86-64-v4.so is a file of the kernel folder "},
        {{v2, v3, v4}, 1, 0, "", "kernel e needs a processor of level x86-64-v2; this one is x86-64"},
    };
    for (const Case& c : cases) {
        const ModuleFolder folder(c.present);
        reason.clear();
        // The processor level is passed in rather than read from the machine, so the rows give the
        // same answers wherever the test runs.
        const KernelModuleBuild* build = chooseModuleBuild(m, folder.path, c.processor, c.maxLevel, &reason);
        const std::string label = "processor v" + std::to_string(c.processor) + ", at most " + std::to_string(c.maxLevel) +
                                  ", " + std::to_string(c.present.size()) + " builds present";
        if (c.chosen.empty()) {
            EXPECT_EQ(build, nullptr) << label;
            // Reasons about missing files end with the folder's path, which contains the process
            // id and cannot stand in the table. Those rows end in a space and the path is added
            // here; the reason about the processor's level is compared as it stands.
            const std::string expected =
                c.reason.find("kernel folder") != std::string::npos ? c.reason + folder.path.string() : c.reason;
            EXPECT_EQ(reason, expected) << label;
        } else {
            ASSERT_NE(build, nullptr) << label << ": " << reason;
            EXPECT_EQ(build->file, c.chosen) << label;
        }
    }
}

// Every kernel of a module with no build in the folder fails with the reason; the device says
// it once on standard error, not once a kernel.
TEST(SgpuKernelModules, AModuleWithNoBuildPresentIsSaidOnce) {
    const ModuleFolder empty({});
    // One cache serves both kernels, since it is what has to remember that the missing module was
    // already reported.
    KernelModuleCache cache(empty.path);
    std::vector<std::string> reasons;
    // Capturing starts before the first choice and ends after the second, so a repeated message
    // would be caught.
    testing::internal::CaptureStderr();
    for (const char* entry : {"first", "second"}) {
        const std::string text = std::string("sgpu-kernel 1\nmodule x86-64-v2 libk.so\nmodule x86-64-v3 libk.x86-64-v3.so\n") +
                                 "module x86-64-v4 libk.x86-64-v4.so\nentry " + entry + "\n";
        KernelManifest m;
        std::string reason;
        ASSERT_TRUE(parseKernelManifest(text.data(), text.size(), &m, &reason)) << reason;
        EXPECT_EQ(cache.choose(m, &reason), nullptr);
        reasons.push_back(reason);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reasons.size(), 2u);
    // The second caller still gets a full reason, naming its own kernel, although nothing more is
    // printed.
    EXPECT_EQ(reasons[1].find("kernel second has no build of its module that this processor"), 0u) << reasons[1];
    // Standard error must hold the first kernel's reason and one line break, and nothing else.
    EXPECT_EQ(said, reasons[0] + "\n");
}

TEST_F(KernelTest, KernelsFlushDenormalsOnEveryThread) {
    // Many groups, so that the queue's own thread and the workers all run some of them.
    const std::uint32_t n = 64 * 256;
    std::vector<float> input(n);
    for (std::uint32_t i = 0; i < n; ++i) input[i] = i % 2 ? 1e-39f : 1e-30f; // a denormal, and a normal
    Ref<Resource> in = upload(input);
    Ref<PipelineState> scale = kernel(rs.get(), "test-scale.dxil");
    auto run = [&](float factor) {
        Ref<Resource> out = buffer(n * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
        std::uint32_t bits;
        // The constants are 32-bit integers, so the factor travels as its bit pattern in the value
        // word.
        std::memcpy(&bits, &factor, 4);
        bindCommon(scale.get(), bits, n);
        list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kSrv0, in->getGPUVirtualAddress());
        // n is a multiple of 64, so no rounding up is needed here.
        list->dispatch(n / 64, 1, 1);
        ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        list->resourceBarrier(1, &b);
        submit();
        return readBack<float>(out.get(), n);
    };
    // Denormal inputs read as zero; 1e-30 x 1e-9 would be a denormal result and flushes to zero.
    std::vector<float> same = run(1.0f), small = run(1e-9f);
    for (std::uint32_t i = 0; i < n; ++i) {
        // An assertion ends the test at the first wrong value, where an expectation could print
        // thousands of failures.
        ASSERT_EQ(same[i], i % 2 ? 0.0f : 1e-30f) << i;
        ASSERT_EQ(small[i], 0.0f) << i;
    }
}
