#pragma once
// Block store sections kept for the next store. The pages of a section a stream has written
// stay in place when its store ends, so the next Direct stream writes its meshes without the
// kernel handing out and zeroing fresh pages one fault at a time. Kept sections are offered
// back to the kernel (it may take the pages under memory pressure, leaving zeros) and the pool
// holds a bounded number of bytes, the sections kept last.

#include <cstdint>

namespace scene_blocks {

struct PooledSection {
    unsigned char* base = nullptr;
    std::uint64_t size = 0;
    std::uint64_t written = 0;  // bytes from the base that may hold an earlier store's data
};

// The most bytes of sections the pool keeps.
constexpr std::uint64_t kSectionPoolBytes = 1ull << 30;

// A section of exactly `size` bytes: a kept one when one waits, else a fresh zeroed mapping
// (written 0). A null base with errno set when none can be mapped.
PooledSection takeSection(std::uint64_t size);
// Keeps a section for a later store, unmapping the oldest kept ones while the pool would hold
// too much (and a section larger than the whole pool at once).
void keepSection(const PooledSection& section);
// Zeroes `bytes` from `at` in a section: whole pages are handed back to the kernel (they read as
// zeros and take no memory until written), only the partial pages at either end are written.
void clearSectionBytes(unsigned char* at, std::uint64_t bytes);
// The bytes the pool holds now.
std::uint64_t pooledSectionBytes();

}  // namespace scene_blocks
