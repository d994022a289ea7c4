/*
 * Widens a byte range to whole 4096-byte pages and asks the kernel to back them, ignoring its
 * answer; built without MADV_POPULATE_WRITE, it does nothing.
 */
#include "platform/os/page_populate.h"

#include <sys/mman.h>

#include <cstdint>

namespace os_memory {

void populateForWrite(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    if (bytes == 0) return;
    // Data at 0x1ff0 with 0x20 bytes gives begin 0x1000 and end 0x3000: two pages.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace os_memory
