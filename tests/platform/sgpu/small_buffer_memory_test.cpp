// Small committed buffers share larger host mappings: memory a freed buffer wrote reads
// zero again in whichever buffer gets it next, as a new resource's memory must, and freed
// slots keep few pages.

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/sgpu/memory_pool.h"
#include "sgpu_fixture.h"
#include "support/resident_bytes.h"

using namespace sgpu_test;

TEST_F(DeviceTest, SmallBuffersStartZeroedAfterFreedOnesWroteTheirMemory) {
    // Sizes of one, two and four 64 KiB slots (and one past the pooled sizes); rounds of
    // 300 buffers each outlast both the free slots of a mapping and the freed slots held back.
    for (std::uint64_t size : {1000ull, 100000ull, 262144ull, 300000ull}) {
        for (int round = 0; round < 2; ++round) {
            std::vector<Ref<Resource>> buffers;
            std::uint64_t dirty = 0;
            for (int k = 0; k < 300; ++k) {
                buffers.push_back(buffer(size, HeapType::Upload));
                void* mapped = nullptr;
                ASSERT_EQ(buffers.back()->map(0, nullptr, &mapped), hr::Ok);
                // The first, a middle and the last byte.
                auto* bytes = static_cast<std::uint8_t*>(mapped);
                for (std::uint64_t at : {std::uint64_t{0}, size / 2, size - 1}) {
                    dirty += bytes[at] != 0;
                    bytes[at] = 0xAB;
                }
                buffers.back()->unmap(0, nullptr);
            }
            EXPECT_EQ(dirty, 0u) << "size " << size << " round " << round;
            // Each buffer has memory of its own.
            std::vector<std::uint64_t> starts;
            for (const Ref<Resource>& b : buffers) starts.push_back(b->getGPUVirtualAddress());
            std::sort(starts.begin(), starts.end());
            for (std::size_t k = 1; k < starts.size(); ++k) ASSERT_GE(starts[k] - starts[k - 1], size);
        }
    }
}

// One buffer made, written whole and freed per round, as a served frame's readback is: the
// pages the freed slots keep stay within a MiB over 200 rounds, for the smallest and the
// largest pooled sizes.
TEST(SgpuSmallMemoryPool, FreedSlotsKeepAtMostAMiBOfPages) {
    for (std::uint64_t bytes : {SmallMemoryPool::kSlotBytes, SmallMemoryPool::kLargestBytes}) {
        SmallMemoryPool pool;
        std::set<std::uint8_t*> slots;
        std::uint64_t highest = 0;
        int highestRound = 0;
        for (int round = 1; round <= 200; ++round) {
            std::uint8_t* data = pool.take(bytes);
            ASSERT_NE(data, nullptr);
            std::memset(data, 0xAB, bytes);
            pool.give(data, bytes);
            slots.insert(data);
            std::uint64_t kept = 0;
            for (std::uint8_t* slot : slots) kept += residentBytes(slot, bytes);
            if (kept > highest) highest = kept, highestRound = round;
        }
        EXPECT_LE(highest, std::uint64_t{1} << 20) << "slots of " << bytes << " bytes keep " << highest
                                                   << " bytes after round " << highestRound;
    }
}
