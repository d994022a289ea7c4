#include "renderer/sky_storage.h"

#include <tbb/parallel_for.h>

#include <cstdint>
#include <sys/mman.h>

namespace sky {

void faultInOnAllThreads(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::size_t kPiece = std::size_t(1) << 19;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data);
    const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t p) {
        // Whole pages: a page a piece starts in belongs to that piece. Populating never
        // changes what a page holds, so pages shared with neighbouring memory are harmless.
        const std::uintptr_t begin = (base + p * kPiece) & ~(kPage - 1);
        const std::uintptr_t end = p + 1 == pieces ? (base + bytes + kPage - 1) & ~(kPage - 1)
                                                   : (base + (p + 1) * kPiece) & ~(kPage - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace sky
