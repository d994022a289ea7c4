// Large freed buffers and texture-only heaps made without zeroing keep their memory for the
// next such buffer or heap of the same size; anything else new still starts on zero pages, and
// what is kept stays bounded and goes back to the host when asked. Upload buffers made without
// zeroing ask for no huge pages. A resident texture-only heap made without zeroing has its
// pages from the start.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sgpu/freed_memory_cache.h"
#include "sgpu_fixture.h"
#include "support/resident_bytes.h"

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

Ref<Heap> tileHeap(Device* device, std::uint64_t size, HeapFlags flags) {
    HeapDesc desc;
    desc.sizeInBytes = size;
    desc.flags = flags;
    Ref<Heap> h;
    EXPECT_EQ(device->createHeap(desc, h.put()), hr::Ok);
    return h;
}

bool heapZero(Heap* h) {
    const std::uint8_t* p = h->data();
    return std::all_of(p, p + h->getDesc().sizeInBytes, [](std::uint8_t b) { return b == 0; });
}

// The advice flags the host keeps for the mapping that holds `address` ("hg": huge pages asked).
std::string mappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
    }
    return "";
}

}  // namespace

TEST_F(DeviceTest, AResidentTextureOnlyHeapMadeWithoutZeroingHasItsPagesFromTheStart) {
    // A size no freed heap has, ending inside a 2 MiB span.
    constexpr std::uint64_t kSize = (6ull << 20) + 3 * kTileSizeInBytes;
    const HeapFlags kept = HeapFlags::DenyBuffers | HeapFlags::CreateNotZeroed;
    Ref<Heap> filled = tileHeap(device.get(), kSize, kept);
    EXPECT_EQ(residentBytes(filled->data(), kSize), kSize);
    EXPECT_TRUE(heapZero(filled.get()));
    // Made with zeroing, able to hold buffers, or not resident: pages only as they are written.
    for (HeapFlags flags : {HeapFlags::DenyBuffers, HeapFlags::CreateNotZeroed, kept | HeapFlags::CreateNotResident}) {
        Ref<Heap> lazy = tileHeap(device.get(), kSize, flags);
        EXPECT_EQ(residentBytes(lazy->data(), kSize), 0u) << static_cast<std::uint32_t>(flags);
    }
}

TEST_F(DeviceTest, FreedTextureOnlyHeapsServeOnlyTextureOnlyHeapsMadeWithoutZeroing) {
    constexpr std::uint64_t kSize = 2ull << 20;
    const HeapFlags kept = HeapFlags::DenyBuffers | HeapFlags::CreateNotZeroed;
    std::uint8_t* freed = nullptr;
    {
        Ref<Heap> h = tileHeap(device.get(), kSize, kept);
        std::memset(h->data(), 0xAB, kSize);
        freed = h->data();
    }
    // Made with zeroing, or able to hold buffers: fresh zero pages, the kept memory untouched.
    Ref<Heap> zeroed = tileHeap(device.get(), kSize, HeapFlags::DenyBuffers);
    Ref<Heap> shared = tileHeap(device.get(), kSize, HeapFlags::CreateNotZeroed);
    EXPECT_NE(zeroed->data(), freed);
    EXPECT_NE(shared->data(), freed);
    EXPECT_TRUE(heapZero(zeroed.get()));
    EXPECT_TRUE(heapZero(shared.get()));
    // Texture-only without zeroing, of another size: fresh; of the same size: the freed memory.
    Ref<Heap> other = tileHeap(device.get(), 2 * kSize, kept);
    EXPECT_TRUE(heapZero(other.get()));
    Ref<Heap> again = tileHeap(device.get(), kSize, kept);
    EXPECT_EQ(again->data(), freed);
    // Heaps that may hold buffers are not kept when freed.
    std::memset(shared->data(), 0xCD, kSize);
    shared.reset();
    Ref<Heap> next = tileHeap(device.get(), kSize, kept);
    EXPECT_TRUE(heapZero(next.get()));
}

TEST_F(DeviceTest, ATextureOnlyHeapLendsNoTilesToBuffers) {
    Ref<Heap> h = tileHeap(device.get(), 4 * kTileSizeInBytes, HeapFlags::DenyBuffers | HeapFlags::CreateNotZeroed);
    std::memset(h->data(), 0x5A, 4 * kTileSizeInBytes);
    Ref<Resource> buf;
    ASSERT_EQ(device->createReservedResource(ResourceDesc::buffer(4 * kTileSizeInBytes), ResourceStates::Common, nullptr,
                                             buf.put()),
              hr::Ok);
    TiledResourceCoordinate at{0, 0, 0, 0};
    TileRegionSize size{1, false, 0, 0, 0};
    const TileRangeFlags flag = TileRangeFlags::None;
    const std::uint32_t start = 0, count = 1;
    queue->updateTileMappings(buf.get(), 1, &at, &size, h.get(), 1, &flag, &start, &count, TileMappingFlags::None);
    EXPECT_NE(lastFailure().find("may not hold buffers"), std::string::npos) << lastFailure();
    submit();
    EXPECT_EQ(buf->tile(0).heap, nullptr);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(buf->getGPUVirtualAddress())[0], 0);
}

TEST_F(DeviceTest, LargeBuffersAskForHugePagesUnlessTheyAreStagingAreas) {
    constexpr std::uint64_t kSize = 8ull << 20;
    Ref<Resource> sampled = buffer(kSize, HeapType::Default);
    Ref<Resource> upload = buffer(kSize, HeapType::Upload);
    Ref<Resource> staging = notZeroed(device.get(), kSize);
    const std::string sampledFlags = mappingFlags(sampled->data());
    ASSERT_FALSE(sampledFlags.empty());
    if (sampledFlags.find(" hg ") == std::string::npos) GTEST_SKIP() << "this host takes no huge-page advice";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sampled->data()) % (2ull << 20), 0u);
    EXPECT_NE(mappingFlags(upload->data()).find(" hg "), std::string::npos);
    const std::string stagingFlags = mappingFlags(staging->data());
    ASSERT_FALSE(stagingFlags.empty());
    EXPECT_EQ(stagingFlags.find(" hg "), std::string::npos) << stagingFlags;
}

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

TEST(SgpuFreedMemoryCache, ReleaseAllGivesEveryKeptMappingBackToTheHost) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    FreedMemoryCache cache(8 * kMiB);
    std::vector<std::pair<std::uint8_t*, std::uint64_t>> kept;
    for (std::uint64_t bytes : {kMiB, 2 * kMiB}) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        std::memset(p, 0xAB, bytes);
        cache.give(static_cast<std::uint8_t*>(p), bytes);
        kept.emplace_back(static_cast<std::uint8_t*>(p), bytes);
    }
    EXPECT_EQ(cache.heldBytes(), 3 * kMiB);
    EXPECT_EQ(cache.releaseAll(), 3 * kMiB);
    EXPECT_EQ(cache.heldBytes(), 0u);
    EXPECT_EQ(cache.take(kMiB), nullptr);
    EXPECT_EQ(cache.take(2 * kMiB), nullptr);
    // The mappings are gone: the host knows no pages there.
    std::vector<unsigned char> pages(2 * kMiB / static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
    for (const auto& [data, bytes] : kept) {
        errno = 0;
        EXPECT_EQ(mincore(data, bytes, pages.data()), -1);
        EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_EQ(cache.releaseAll(), 0u);
}

TEST_F(DeviceTest, ReleasedKeptMemoryServesNoLaterBuffer) {
    constexpr std::uint64_t kSize = 4ull << 20;
    {
        Ref<Resource> b = notZeroed(device.get(), kSize);
        written(b.get(), 0xAB);
    }
    EXPECT_GE(device->releaseKeptFreedMemory(), kSize);
    EXPECT_EQ(device->releaseKeptFreedMemory(), 0u);
    // Nothing kept: a buffer of the same size made without zeroing starts on fresh zero pages.
    Ref<Resource> again = notZeroed(device.get(), kSize);
    EXPECT_TRUE(allZero(again.get()));
}
