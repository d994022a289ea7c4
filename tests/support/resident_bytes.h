#pragma once
// How much of a mapping the host has pages for.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// Bytes of [at, at + bytes) the host has pages for (~0 when the host cannot say).
inline std::uint64_t residentBytes(const void* at, std::uint64_t bytes) {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> flags((bytes + page - 1) / page);
    if (::mincore(const_cast<void*>(at), bytes, flags.data()) != 0) return ~0ull;
    std::uint64_t n = 0;
    for (unsigned char f : flags) n += (f & 1) ? page : 0;
    return n;
}
