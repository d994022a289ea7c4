// Guarded copies out of memory that may not be readable: the kernel reports what a plain copy
// would fault on.

#include "platform/os/guarded_read.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Two pages, the second inaccessible.
struct HalfReadable {
    HalfReadable() {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = static_cast<unsigned char*>(mapped);
        for (std::size_t i = 0; i < page; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
        mprotect(bytes + page, page, PROT_NONE);
    }
    ~HalfReadable() { munmap(bytes, 2 * page); }

    std::size_t page = 0;
    unsigned char* bytes = nullptr;
};

TEST(GuardedRead, CopiesReadableBytesAndReportsTheRest) {
    HalfReadable memory;
    std::vector<unsigned char> copy(256, 0);
    struct Case {
        std::size_t from, length;
        int result;
    };
    const std::size_t end = memory.page;
    for (Case c : {Case{end - 256, 256, 0}, Case{end - 128, 256, EFAULT}, Case{end, 16, EFAULT}, Case{end, 0, 0}}) {
        SCOPED_TRACE(c.from + c.length - end);
        EXPECT_EQ(os_memory::readGuarded(copy.data(), memory.bytes + c.from, c.length), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(copy.data(), memory.bytes + c.from, c.length), 0);
        }
    }
    // An unwritable destination is reported the same way.
    EXPECT_EQ(os_memory::readGuarded(memory.bytes + end - 8, memory.bytes, 64), EFAULT);
    EXPECT_EQ(os_memory::readGuarded(nullptr, memory.bytes, 8), EFAULT);
}

// Pieces at a stride, packed: the count of whole pieces before the first unreadable one, also
// past the pieces one kernel call takes.
TEST(GuardedRead, StridedPiecesStopAtTheFirstUnreadableOne) {
    HalfReadable memory;
    const std::size_t end = memory.page;
    struct Case {
        std::size_t from, stride, length, count, whole;
    };
    const Case cases[] = {{end - 256, 64, 8, 4, 4},      {end - 256, 64, 8, 6, 4},   {end - 196, 64, 8, 4, 3},
                          {0, 1, 1, 2000, 2000},          {end - 1500, 1, 1, 2000, 1500}, {end, 64, 8, 3, 0},
                          {end - 64, 64, 0, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from end-" << end - c.from << " count " << c.count);
        std::vector<unsigned char> copy(c.count * c.length + 1, 0);
        EXPECT_EQ(os_memory::readGuardedStrided(copy.data(), memory.bytes + c.from, c.stride, c.length, c.count),
                  c.whole);
        for (std::size_t i = 0; i < c.whole; ++i)
            ASSERT_EQ(std::memcmp(copy.data() + i * c.length, memory.bytes + c.from + i * c.stride, c.length), 0) << i;
    }
}

}  // namespace
