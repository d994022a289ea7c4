/*
 * Checks the bookkeeping of GPU memory per owner and the texts built from such figures. Resources
 * are created on a real sgpu device, tracked under an owner's address and released, and the
 * registry's totals must follow each step without a call to untrack. The text tests need no
 * device: they fill in sizes or a Snapshot by hand and compare rounding, optional parts and row
 * order.
 */
#include "gpu/vram_accounting.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vram_accounting;

// Upload buffers start in GenericRead, as Direct3D 12 asks of upload heaps; other types start in
// Common. A failed creation is reported without stopping the test, so the caller then gets an
// empty reference.
sgpu::Ref<sgpu::Resource> buffer(sgpu::Device* device, std::uint64_t size, sgpu::HeapType type) {
    sgpu::HeapProperties heap;
    heap.type = type;
    sgpu::Ref<sgpu::Resource> r;
    const auto state = type == sgpu::HeapType::Upload ? sgpu::ResourceStates::GenericRead : sgpu::ResourceStates::Common;
    EXPECT_GE(device->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(size), state,
                                              nullptr, r.put()),
              0);
    return r;
}

}  // namespace

TEST(VramAccounting, SentinelsKeepTheOwnerTotalsExact) {
    sgpu::Ref<sgpu::Device> device;
    ASSERT_GE(sgpu::createDevice(nullptr, sgpu::FeatureLevel::Level12_0, device.put()), 0);
    // Owners are told apart by address only; the values of these integers play no part.
    int ownerA = 0, ownerB = 0;
    auto local = buffer(device.get(), 100000, sgpu::HeapType::Default);
    auto upload = buffer(device.get(), 70000, sgpu::HeapType::Upload);
    track(device.get(), local.get(), &ownerA);
    track(device.get(), local.get(), &ownerA);  // tracked once
    track(device.get(), upload.get(), &ownerA);
    EXPECT_TRUE(isTracked(local.get()));
    OwnerTotals a = registry().totalsFor(&ownerA);
    // 100000 bytes need two pages of 65536, hence 131072. The 70000 bytes of the upload buffer
    // also round up to two, so both heaps show the same figure.
    EXPECT_EQ(a.localBytes, 131072u);  // allocations are whole 64 KiB pages
    EXPECT_EQ(a.localCount, 1u);
    EXPECT_EQ(a.nonLocalBytes, 131072u);
    EXPECT_EQ(a.nonLocalCount, 1u);

    auto other = buffer(device.get(), 65536, sgpu::HeapType::Default);
    track(device.get(), other.get(), &ownerB);
    EXPECT_EQ(registry().totalsExcept(&ownerA).localBytes, registry().totalsFor(&ownerB).localBytes);
    // Dropping the last reference is all it takes to leave the registry, so tracking must not hold
    // a reference of its own.
    other.reset();
    EXPECT_EQ(registry().totalsFor(&ownerB).localCount, 0u);
    EXPECT_EQ(registry().totalsExcept(&ownerA).localBytes, 0u);
    local.reset();
    upload.reset();
    a = registry().totalsFor(&ownerA);
    EXPECT_EQ(a.localBytes + a.nonLocalBytes + a.localCount + a.nonLocalCount, 0u);
}

TEST(VramAccounting, SizesAndExplanations) {
    // This is 512 KB short of 1 GB. It rounds to 1024 MB but keeps the smaller unit, because the
    // unit changes only at the full 1073741824 bytes.
    EXPECT_EQ(formatByteSize(1073217536), "1024 MB");
    EXPECT_EQ(formatByteSize(1073741824), "1.00 GB");
    EXPECT_EQ(formatByteSize(0), "0 MB");
    EXPECT_EQ(outOfMemoryDetails(0, nullptr, 0, 0, 0, 0), "");
    // Each unknown part is dropped: an empty purpose removes the "for" phrase, and zero figures
    // remove the sentence part about usage.
    EXPECT_EQ(outOfMemoryDetails(268435456, "", 0, 0, 0, 0), " It needed 256 MB more.");
    // The limit comes before the usage in the arguments. Their difference, 96636518 bytes, is the
    // 92 MB shown as free.
    EXPECT_EQ(outOfMemoryDetails(268435456, "scene upload piece", 8482560000ull, 8385923482ull, 0, 0),
              " It needed 256 MB more for scene upload piece; Halcyte uses 7.81 GB of the 7.90 GB of graphics memory "
              "the system allows it right now (92 MB free).");
}

TEST(VramAccounting, BreakdownAndStatisticsTexts) {
    Snapshot s;
    s.usage = 10ull << 20;
    addToCategory(s, kTargets, 12ull << 20, 2);
    addToCategory(s, kTexAlbedo, 1ull << 20, 40);
    addToCategory(s, kBlas, 3ull << 20, 5);
    s.blas = 1840;
    s.blasEvicted = 12;
    const std::string line = breakdownLine(s, "first-frame");
    // The budget was left at zero and usage is 10 MB, yet free_mb stops at 0 and does not go
    // negative.
    EXPECT_EQ(line.rfind("VRAM BREAKDOWN reason=first-frame budget_mb=0 usage_mb=10 free_mb=0", 0), 0u);
    for (int c = 0; c < kCategoryCount; ++c)
        EXPECT_NE(line.find(std::string(" ") + categoryKey(c) + "_mb="), std::string::npos) << categoryKey(c);
    // The categories add up to 12 + 1 + 3 = 16 MB against a usage of 10 MB. The gap of -6 is
    // printed with its sign, so it must not be computed as an unsigned value.
    EXPECT_NE(line.find(" accounted_mb=16 unaccounted_mb=-6 "), std::string::npos) << line;
    EXPECT_EQ(statisticsText(s, kTargets).second, "12 MB  (2 buffers)");
    // The count of 40 given above is not shown for this category.
    EXPECT_EQ(statisticsText(s, kTexAlbedo).second, "1 MB");
    // The numbers come from the snapshot's blas and blasEvicted fields, not from the category
    // count of 5.
    EXPECT_EQ(statisticsText(s, kBlas).second, "3 MB  (1840 BLAS, 12 hidden, evicted)");
    EXPECT_EQ(statisticsText(s, kBlas).first, "Geometry acceleration (BLAS)");
    // The whole table as the statistics dialog takes it: every row in order, one a line.
    const std::string block = statisticsBlock(s);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), kCategoryCount);
    EXPECT_NE(block.find("Geometry acceleration (BLAS): 3 MB  (1840 BLAS, 12 hidden, evicted)\n"), std::string::npos) << block;
    std::size_t at = 0;
    for (int c = 0; c < kCategoryCount; ++c) {
        const auto [label, value] = statisticsText(s, c);
        const std::size_t next = block.find(label + ": " + value + "\n", at);
        ASSERT_NE(next, std::string::npos) << label;
        // Each search starts behind the previous hit, so a row that is out of order is not found.
        at = next + 1;
    }
}
