#pragma once
// Storage for the 8 MiB environment table of the clear sky bake. It is a std::vector, which
// zeroes what it grows by on one thread; on fresh memory the page faults under that zeroing
// cost several times the zeroing itself and were the longest serial part of the bake. So the
// storage is reserved and its pages are faulted in by all threads first (zero-filled by the
// kernel, nothing written through the vector); growing the vector then runs at memory speed.
// The alias table faults its result in on one thread beside its first steps instead, and
// never zeroes it: its build writes every entry.

#include <cstddef>
#include <vector>

namespace sky {

// Faults the pages under [data, data + bytes) in (os_memory::populateForWrite), in pieces
// of kFaultPiece bytes on all threads.
inline constexpr std::size_t kFaultPiece = std::size_t(1) << 19;
void faultInOnAllThreads(void* data, std::size_t bytes);

// Reserves room for `count` elements in an empty vector and faults its pages in.
template <typename T>
void reserveFaultedIn(std::vector<T>& v, std::size_t count) {
    v.reserve(count);
    faultInOnAllThreads(v.data(), count * sizeof(T));
}

}  // namespace sky
