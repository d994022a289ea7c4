#pragma once
// `stream <out.k4bc> --size N [options]`: the same cache as session compression, from K4SQ
// messages on standard input. Albedo layers are encoded into a spill file while they
// arrive; at AlbedoEnd the table area's size is known, the spill is copied into the output
// on a thread of its own while surface layers are encoded after it; an early albedo cache
// can be cut on request once the albedo data are in place.

#include "tools/texc/texc_options.h"

#include <cstdint>

namespace texc {

// Message types of the K4SQ stream.
enum StreamMessage : std::uint32_t {
    kAlbedoLayer = 1,
    kAlbedoCopy = 2,
    kAlbedoEnd = 3,
    kSurfaceLayer = 4,
    kFinish = 5,
    kEarlyAlbedoRequest = 6,
    kSurfaceFill = 7,
};

// The longest text of a Finish or EarlyAlbedoRequest message (each of its two texts).
inline constexpr std::uint64_t kMaxStreamText = 64 * 1024;

// Reads standard input (descriptor `input`) to its Finish message; returns 0 after the cache
// is in place, throws on every failure (no output, no partial and no spill file remain).
int stream(const Options& options, std::uint32_t size, int input = 0);

}  // namespace texc
