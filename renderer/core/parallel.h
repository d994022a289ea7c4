#pragma once
// The scene build's parallel helpers: block copy and zero scan split over threads on
// 64-byte boundaries, a parallel for-each over an index range, the mesh hash, and the
// double-precision identity test.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <oneapi/tbb/parallel_for.h>

// Hardware threads as the platform reports them (0 when it cannot tell).
unsigned hardwareThreads();

// Range of thread i (0 = the calling thread) when `bytes` are split over `threads`:
// q = bytes / threads; thread i covers [q i, q (i + 1)) with both ends rounded down to a
// multiple of 64, the calling thread starts at 0 and the last thread ends at `bytes`.
std::pair<std::uint64_t, std::uint64_t> parallelRange(std::uint64_t bytes, unsigned threads, unsigned i);

// Copies the block; threads after the first each copy their range while the calling
// thread copies the first one. A thread that cannot be started is reported as an
// exception after the started ones have been joined.
void parallelMemcpy(std::uint64_t bytes, unsigned threads, void* destination, const void* source);

// Sets `found` when any byte of the block is not zero. Each thread scans its range in
// 64 KiB steps and stops as soon as the flag is set.
void parallelIsNonZero(std::uint64_t bytes, unsigned threads, const void* data, std::atomic<bool>& found);

// Runs body(i) for every i in [0, count) on the worker pool, the caller taking part and
// waiting for all. Bodies write only their own outputs.
template <typename Body>
void parallelForEach(std::size_t count, const Body& body) {
    if (count == 0) return;
    if (count == 1) {
        body(std::size_t(0));
        return;
    }
    tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) { body(i); });
}

// Copies descriptors for a streamed scene's static structure: one thread up to 16 MiB,
// above that as many as the hardware has, at most 4.
void parallelCopyLarge(void* destination, const void* source, std::uint64_t bytes);

// Two 64-bit lanes absorbing a block of bytes; the lanes carry over between calls.
void meshHash(std::uint64_t& laneA, std::uint64_t& laneB, const void* data, std::uint64_t bytes);

// True when the left 3x3 of the row-major 3x4 matrix is the identity within `tolerance`
// and the translation within 100 x `tolerance`.
bool isIdentityTransformD(const double m[12], double tolerance);
