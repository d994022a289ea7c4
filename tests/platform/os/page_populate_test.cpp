// Pages asked for ahead of their first writes: every page a range touches, none beyond, and
// nothing they held changed.

#include "platform/os/page_populate.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/resident_bytes.h"

namespace {

TEST(PagePopulate, GivesEveryPageARangeTouchesAndKeepsWhatTheyHold) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t kPages = 8;
    struct Case {
        std::size_t from, bytes;  // in bytes from the mapping's start
        std::size_t firstPage, pages;  // the pages that must have memory after it
    };
    const Case cases[] = {
        {page + 100, 2 * page, 1, 3},  // starts and ends inside pages
        {2 * page, page, 2, 1},        // exactly one page
        {3 * page + 1, 1, 3, 1},       // one byte
        {4 * page, 0, 0, 0},           // nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        void* mapped = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(mapped);
        // A byte written before, on the last page of the mapping, which no case populates.
        bytes[(kPages - 1) * page + 7] = 0x5a;
        const std::uint64_t before = residentBytes(bytes, kPages * page);
        ASSERT_NE(before, ~0ull);
        os_memory::populateForWrite(bytes + c.from, c.bytes);
        EXPECT_EQ(residentBytes(bytes, kPages * page), before + c.pages * page);
        if (c.pages > 0) {
            EXPECT_EQ(residentBytes(bytes + c.firstPage * page, c.pages * page), c.pages * page);
        }
        for (std::size_t i = c.firstPage * page; i < (c.firstPage + c.pages) * page; ++i) ASSERT_EQ(bytes[i], 0u) << i;
        EXPECT_EQ(bytes[(kPages - 1) * page + 7], 0x5a);
        munmap(mapped, kPages * page);
    }
}

TEST(PagePopulate, KeepsWhatAPageAlreadyHolds) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapped);
    for (std::size_t i = 0; i < page; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 1);
    // A range that starts on the written page's last bytes, as a neighbour's storage would.
    os_memory::populateForWrite(bytes + page - 3, page);
    for (std::size_t i = 0; i < page; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 13 + 1)) << i;
    EXPECT_EQ(residentBytes(bytes, 2 * page), 2 * page);
    munmap(mapped, 2 * page);
}

}  // namespace
