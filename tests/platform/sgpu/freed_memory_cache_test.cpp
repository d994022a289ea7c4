// Large freed buffers made without zeroing keep their memory for the next such buffer of the
// same size; any other new buffer still starts on zero pages, and what is kept stays bounded.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/sgpu/freed_memory_cache.h"
#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

Ref<Resource> notZeroed(Device* device, std::uint64_t size) {
    HeapProperties props;
    props.type = HeapType::Upload;
    Ref<Resource> r;
    EXPECT_EQ(device->createCommittedResource(props, HeapFlags::CreateNotZeroed, ResourceDesc::buffer(size),
                                              ResourceStates::GenericRead, nullptr, r.put()),
              hr::Ok);
    return r;
}

std::uint8_t* written(Resource* r, std::uint8_t value) {
    void* mapped = nullptr;
    EXPECT_EQ(r->map(0, nullptr, &mapped), hr::Ok);
    std::memset(mapped, value, r->getDesc().width);
    r->unmap(0, nullptr);
    return static_cast<std::uint8_t*>(mapped);
}

bool allZero(Resource* r) {
    void* mapped = nullptr;
    EXPECT_EQ(r->map(0, nullptr, &mapped), hr::Ok);
    const auto* p = static_cast<const std::uint8_t*>(mapped);
    const bool zero = std::all_of(p, p + r->getDesc().width, [](std::uint8_t b) { return b == 0; });
    r->unmap(0, nullptr);
    return zero;
}

}  // namespace

TEST_F(DeviceTest, LargeFreedBuffersServeOnlyBuffersMadeWithoutZeroing) {
    constexpr std::uint64_t kSize = 4ull << 20;
    std::vector<std::uint8_t*> freed;
    for (int k = 0; k < 3; ++k) {
        Ref<Resource> b = notZeroed(device.get(), kSize);
        freed.push_back(written(b.get(), 0xAB));
    }
    // A buffer made as usual is not kept when freed.
    {
        Ref<Resource> b = buffer(2 * kSize, HeapType::Upload);
        written(b.get(), 0xCD);
    }
    Ref<Resource> notKept = notZeroed(device.get(), 2 * kSize);
    EXPECT_TRUE(allZero(notKept.get()));
    // Made as usual: zero pages, whatever freed buffers wrote.
    Ref<Resource> plain = buffer(kSize, HeapType::Upload);
    EXPECT_TRUE(allZero(plain.get()));
    // Made without zeroing, of the same size: a freed buffer's memory; of another size: fresh.
    Ref<Resource> again = notZeroed(device.get(), kSize);
    EXPECT_NE(std::find(freed.begin(), freed.end(), again->data()), freed.end());
    Ref<Resource> other = notZeroed(device.get(), kSize + (64 << 10));
    EXPECT_TRUE(allZero(other.get()));
}

TEST(SgpuFreedMemoryCache, KeepsTheNewestWithinItsBoundAndHandsOutExactSizes) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    auto map = [](std::uint64_t bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        return static_cast<std::uint8_t*>(p);
    };
    FreedMemoryCache cache(3 * kMiB);
    std::uint8_t* a = map(kMiB);
    std::uint8_t* b = map(kMiB);
    std::uint8_t* c = map(2 * kMiB);
    cache.give(a, kMiB);
    cache.give(b, kMiB);
    EXPECT_EQ(cache.heldBytes(), 2 * kMiB);
    cache.give(c, 2 * kMiB);  // past the bound: the oldest (a) goes back to the host
    EXPECT_EQ(cache.heldBytes(), 3 * kMiB);
    cache.give(map(4 * kMiB), 4 * kMiB);  // alone past the bound: not kept
    EXPECT_EQ(cache.heldBytes(), 3 * kMiB);
    EXPECT_EQ(cache.take(3 * kMiB), nullptr);
    EXPECT_EQ(cache.take(kMiB), b);
    EXPECT_EQ(cache.take(kMiB), nullptr);
    EXPECT_EQ(cache.take(2 * kMiB), c);
    EXPECT_EQ(cache.heldBytes(), 0u);
    munmap(b, kMiB);
    munmap(c, 2 * kMiB);
    // Below the smallest kept size the device unmaps as before.
    EXPECT_FALSE(FreedMemoryCache::keeps(FreedMemoryCache::kSmallestBytes - 1));
}
