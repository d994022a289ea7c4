#include "renderer/sky/storage.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

namespace sky {

void faultIn(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
    if (bytes > 0) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void faultInOnAllThreads(void* data, std::size_t bytes) {
    unsigned char* const base = static_cast<unsigned char*>(data);
    tbb::parallel_for(std::size_t(0), (bytes + kFaultPiece - 1) / kFaultPiece, [&](std::size_t p) {
        faultIn(base + p * kFaultPiece, std::min(kFaultPiece, bytes - p * kFaultPiece));
    });
}

}  // namespace sky
