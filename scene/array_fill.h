#pragma once
// Filling the loader's large arrays from scene files in one pass over their bytes.
//
// A std::vector value-initialises every element it grows by, on the one thread that resizes
// it, and for gigabytes that zeroing (with the page faults under it) costs more than reading
// the file. So a large array grows while it is read, a piece of about 2 MiB at a time: the
// workers fault the pages of their pieces in (several at once), the vector is grown over them
// (one thread at a time, on pages already in memory), then each piece is read with a
// positioned read and checked (CRC, bounds) while it is still in cache.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Asks the kernel for huge pages over the whole 2 MiB pages of [data, data + bytes).
void adviseHugePages(void* data, std::size_t bytes);

// A vector being grown to a known size while workers fill it. The vector's storage is
// reserved up front and never moves; elements below the grown mark may be written by any
// thread, and only growTo touches the vector itself.
class GrowingArray {
public:
    template <typename T>
    GrowingArray(std::vector<T>& v, std::uint64_t count)
        : bytes_(count * sizeof(T)), resize_([&v](std::uint64_t bytes) { v.resize(bytes / sizeof(T)); }) {
        v.clear();
        v.reserve(count);
        data_ = reinterpret_cast<unsigned char*>(v.data());
        adviseHugePages(data_, bytes_);
    }
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;

    unsigned char* data() const { return data_; }
    std::uint64_t bytes() const { return bytes_; }

    // Faults the pages under [offset, offset + bytes) in, zero-filled, without writing through
    // the vector; any number of threads at once.
    void populate(std::uint64_t offset, std::uint64_t bytes) const;
    // Makes the elements below byte `end` part of the vector. One thread grows at a time (over
    // every range asked for so far); the others wait for it.
    void growTo(std::uint64_t end);

private:
    unsigned char* data_ = nullptr;
    std::uint64_t bytes_ = 0;
    std::function<void(std::uint64_t)> resize_;
    std::mutex mutex_;
    std::condition_variable grown_;
    bool growing_ = false;
    std::uint64_t grownBytes_ = 0;
    std::uint64_t wantedBytes_ = 0;
};

// One positioned read of a fill.
struct FillPiece {
    unsigned char* destination = nullptr;  // null: the worker's scratch buffer
    GrowingArray* array = nullptr;         // the array `destination` lies in, grown over it first; may be null
    std::uint64_t bytes = 0;
    std::uint64_t fileOffset = 0;
};

// Appends the pieces of `bytes` bytes read from `fileOffset` into `destination`: cut at 2 MiB
// boundaries of the destination's address (so that two workers seldom fault the same huge
// page), or every 2 MiB for the scratch buffer, each a whole number of `unit` bytes.
void appendFillPieces(std::vector<FillPiece>& pieces, unsigned char* destination, GrowingArray* array,
                      std::uint64_t bytes, std::uint64_t fileOffset, std::uint64_t unit);

// Called on a piece (its index in the list, its bytes) right after its read, on the worker.
using PieceLanded = std::function<void(std::size_t piece, const unsigned char* data)>;

// Reads every piece from `fd` on the scene workers, handing each to `landed`. False when a
// read failed or came short, or `landed` threw; the arrays are then partly filled.
bool fillPieces(int fd, const std::vector<FillPiece>& pieces, const PieceLanded& landed);

// The CRC-32 of the pieces' bytes in list order from each piece's own CRC.
std::uint32_t combinePieceCrcs(const std::vector<FillPiece>& pieces, const std::vector<std::uint32_t>& crcs);
