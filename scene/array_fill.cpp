/*
 * Fills memory from a file in parallel: appendFillPieces cuts a byte range into pieces, fillPieces
 * lets workers claim and read them in whatever order they get to them, and combinePieceCrcs joins
 * per-piece checksums back in list order. A piece bound for a GrowingArray first has the array
 * grown past its end, with the growth shared between workers under the array's mutex.
 */
#include "scene/array_fill.h"

#include "platform/os/crc32.h"
#include "platform/os/page_populate.h"
#include "scene/scene_workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kPieceBytes = 2ull << 20;

// Uses pread, which leaves the descriptor's file position alone, so workers can share one fd.
// Short reads continue where they stopped; end of file before `bytes` are in counts as failure.
bool readAt(int fd, unsigned char* destination, std::uint64_t bytes, std::uint64_t offset) {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, destination, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        destination += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (bytes < 2 * kHuge || !data) return;
    // Rounds inward so only whole huge pages are advised: 6 MiB starting at address 3 MiB gives
    // the range 4 to 8 MiB.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

void GrowingArray::populate(std::uint64_t offset, std::uint64_t bytes) const {
    os_memory::populateForWrite(data_ + offset, bytes);  // advice only: growing faults what it skips
}

void GrowingArray::growTo(std::uint64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before waiting, so the next thread to grow covers the waiters too: if 6 and 10 MiB
    // are asked for during a growth to 4, one more step to 10 serves both.
    wantedBytes_ = std::max(wantedBytes_, std::min(end, bytes_));
    while (grownBytes_ < std::min(end, bytes_)) {
        if (growing_) {
            grown_.wait(lock);
            continue;
        }
        growing_ = true;
        const std::uint64_t target = wantedBytes_;
        // resize_ runs unlocked so others can still post their wishes; growing_ keeps it to one
        // thread at a time.
        lock.unlock();
        resize_(target);  // within the reserved capacity: zeroes, never reallocates
        lock.lock();
        grownBytes_ = target;
        growing_ = false;
        grown_.notify_all();
    }
}

void appendFillPieces(std::vector<FillPiece>& pieces, unsigned char* destination, GrowingArray* array,
                      std::uint64_t bytes, std::uint64_t fileOffset, std::uint64_t unit) {
    // `unit` must not be zero. With 12-byte units a piece is 2097144 bytes; a unit above 2 MiB
    // makes the quotient 0, and the piece is then one unit.
    const std::uint64_t whole = std::max<std::uint64_t>(unit, kPieceBytes / unit * unit);
    while (bytes > 0) {
        std::uint64_t n = whole;
        if (destination) {
            // Up to the next 2 MiB boundary of the address, in whole units.
            const std::uint64_t toBoundary = kPieceBytes - reinterpret_cast<std::uintptr_t>(destination) % kPieceBytes;
            // With less than one unit left before the boundary, the piece keeps its full size and
            // crosses it.
            if (toBoundary >= unit) n = toBoundary / unit * unit;
        }
        n = std::min(n, bytes);
        pieces.push_back({destination, array, n, fileOffset});
        if (destination) destination += n;
        fileOffset += n;
        bytes -= n;
    }
}

bool fillPieces(int fd, const std::vector<FillPiece>& pieces, const PieceLanded& landed) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failure{false};
    scene_parallel_detail::forkJoin(sceneWorkerCount(), [&](unsigned) {
        std::vector<unsigned char> scratch;
        try {
            for (;;) {
                if (failure.load(std::memory_order_relaxed)) return;
                const std::size_t i = next.fetch_add(1);
                if (i >= pieces.size()) return;
                const FillPiece& piece = pieces[i];
                unsigned char* at = piece.destination;
                if (!at) {
                    scratch.resize(piece.bytes);
                    at = scratch.data();
                } else if (piece.array) {
                    const std::uint64_t offset = static_cast<std::uint64_t>(at - piece.array->data());
                    piece.array->populate(offset, piece.bytes);
                    // Must come before the read, because growth zeroes the new bytes and would
                    // wipe data already there.
                    piece.array->growTo(offset + piece.bytes);
                }
                if (!readAt(fd, at, piece.bytes, piece.fileOffset)) {
                    failure.store(true);
                    return;
                }
                // Runs on the worker threads, possibly several at once. For a piece without a
                // destination, `at` is scratch memory that the worker's next such piece
                // overwrites.
                if (landed) landed(i, at);
            }
        } catch (...) {
            failure.store(true);
        }
    });
    return !failure.load();
}

// `crcs[i]` belongs to `pieces[i]`, and the pieces must be in file order, since each step appends
// the next piece's length.
std::uint32_t combinePieceCrcs(const std::vector<FillPiece>& pieces, const std::vector<std::uint32_t>& crcs) {
    if (pieces.empty()) return 0;
    std::uint32_t crc = crcs[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) crc = crc32_ieee::combine(crc, crcs[i], pieces[i].bytes);
    return crc;
}
