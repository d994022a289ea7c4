/*
 * Splits work on a block of bytes over threads that live for one call. The copy and the zero scan
 * both run through forkJoin, where each thread asks parallelRange for its slice and the caller
 * takes slice 0. Slices meet without gaps or overlap, so the copy needs no locks and the scan
 * shares just one atomic flag. The mesh hash and the identity test run wholly on the calling
 * thread.
 */
#include "renderer/core/parallel.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::uint64_t floor64(std::uint64_t v) { return v & ~std::uint64_t(63); }

constexpr std::uint64_t kScanStep = 64 * 1024;

// ORs the whole step together without an early exit; memcpy allows the words to be read at any
// alignment.
bool anyNonZero(const std::uint8_t* p, std::uint64_t n) {
    std::uint64_t acc = 0;
    std::uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc |= w;
    }
    for (; i < n; ++i) acc |= p[i];
    return acc != 0;
}

void scanRange(const std::uint8_t* data, std::uint64_t begin, std::uint64_t end, std::atomic<bool>& found) {
    for (std::uint64_t at = begin; at < end; at += kScanStep) {
        // Relaxed order is enough because the flag carries no other data. It is never cleared
        // here, so the caller must pass it in as false: a flag already set ends the scan at once.
        if (found.load(std::memory_order_relaxed)) return;
        if (anyNonZero(data + at, std::min(kScanStep, end - at))) {
            found.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

// Starts work(i) on a thread for i = 1 .. threads - 1, runs work(0) here and joins in
// order. A thread that cannot be started stops the launch; those already started are
// joined before the failure is reported, so nothing touches the block afterwards.
template <typename Work>
void forkJoin(unsigned threads, const Work& work) {
    std::vector<std::thread> started;
    // The test keeps threads = 0 from wrapping to a huge count.
    started.reserve(threads > 0 ? threads - 1 : 0);
    try {
        for (unsigned i = 1; i < threads; ++i) started.emplace_back([&work, i] { work(i); });
    } catch (...) {
        for (std::thread& t : started) t.join();
        throw std::runtime_error("A worker thread of the scene build could not be started");
    }
    // work must not throw: leaving here before the joins would destroy running threads, which ends
    // the program.
    work(0);
    for (std::thread& t : started) t.join();
}

}  // namespace

unsigned hardwareThreads() { return std::thread::hardware_concurrency(); }

// 1000 bytes over 3 threads give q = 333 and the ranges 0-320, 320-640 and 640-1000. Small blocks
// can leave early ranges empty: of 100 bytes over 4 threads, the first two get nothing.
std::pair<std::uint64_t, std::uint64_t> parallelRange(std::uint64_t bytes, unsigned threads, unsigned i) {
    if (threads <= 1) return {0, bytes};
    const std::uint64_t q = bytes / threads;
    const std::uint64_t begin = i == 0 ? 0 : floor64(q * i);
    const std::uint64_t end = i + 1 == threads ? bytes : floor64(q * (i + 1));
    return {begin, end};
}

void parallelMemcpy(std::uint64_t bytes, unsigned threads, void* destination, const void* source) {
    // memcpy requires valid pointers even for a size of zero, so an empty block returns first.
    if (bytes == 0) return;
    if (threads <= 1) {
        std::memcpy(destination, source, bytes);
        return;
    }
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    forkJoin(threads, [&](unsigned i) {
        const auto [begin, end] = parallelRange(bytes, threads, i);
        if (end > begin) std::memcpy(to + begin, from + begin, end - begin);
    });
}

void parallelIsNonZero(std::uint64_t bytes, unsigned threads, const void* data, std::atomic<bool>& found) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (threads <= 1) {
        scanRange(p, 0, bytes, found);
        return;
    }
    forkJoin(threads, [&](unsigned i) {
        const auto [begin, end] = parallelRange(bytes, threads, i);
        scanRange(p, begin, end, found);
    });
}

// Every call ends with a finishing step, so hashing a block in two calls generally differs from
// hashing it in one. Callers must keep the same split to get equal hashes.
void meshHash(std::uint64_t& laneA, std::uint64_t& laneB, const void* data, std::uint64_t bytes) {
    constexpr std::uint64_t G = 0x9E3779B97F4A7C15ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull;
    auto rotl = [](std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t a = laneA, b = laneB;
    std::uint64_t at = 0;
    for (; at + 8 <= bytes; at += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + at, 8);
        a = (w ^ a) * G;
        a ^= a >> 29;
        b = rotl(b + w * P2, 31) * P3;
    }
    std::uint64_t t = 0;
    // Gathers the last 0 to 7 bytes, lowest first: 01 02 becomes 0x0201. The length mixed in below
    // tells a short tail from one padded with zeros.
    for (std::uint64_t k = 0; at + k < bytes; ++k) t |= std::uint64_t(p[at + k]) << (8 * k);
    a = (t ^ a ^ bytes) * G;
    a ^= a >> 32;
    b = rotl(b + (t ^ (2 * bytes)) * P2, 31) * P3;
    laneA = a;
    laneB = b;
}

bool isIdentityTransformD(const double m[12], double tolerance) {
    for (int i = 0; i < 12; ++i) {
        const bool translation = i % 4 == 3;
        const double expected = (!translation && i / 4 == i % 4) ? 1.0 : 0.0;
        // Written as a negated <= so that a NaN entry fails the test.
        if (!(std::fabs(m[i] - expected) <= (translation ? 100 * tolerance : tolerance))) return false;
    }
    return true;
}
