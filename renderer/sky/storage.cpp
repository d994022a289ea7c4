/*
 * Populates a memory range for writing, split into pieces that run in parallel.
 */
#include "renderer/sky/storage.h"

#include <tbb/parallel_for.h>

#include <algorithm>

#include "platform/os/page_populate.h"

namespace sky {

void faultInOnAllThreads(void* data, std::size_t bytes) {
    unsigned char* const base = static_cast<unsigned char*>(data);
    // Rounds up: 1,200,000 bytes make three pieces, the last 151,424 bytes long.
    tbb::parallel_for(std::size_t(0), (bytes + kFaultPiece - 1) / kFaultPiece, [&](std::size_t p) {
        os_memory::populateForWrite(base + p * kFaultPiece, std::min(kFaultPiece, bytes - p * kFaultPiece));
    });
}

}  // namespace sky
