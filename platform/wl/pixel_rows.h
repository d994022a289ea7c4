#pragma once
// Whole-pixel fills and copies on 32-bit pixel rows, for the drawing calls that land on the
// pixel grid with nothing in the way: the same bytes the compositor writes, without its
// per-call set-up.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wl {

// Zeroed memory for `words` pixels. A large image lies on huge pages, so that a repaint that
// sweeps it takes one address translation per two megabytes instead of one per four kilobytes.
std::shared_ptr<std::uint32_t> makePixelMemory(std::size_t words);

// Sets rows of `width` pixels (stride in pixels) to `value`.
void fillPixelRows(std::uint32_t* pixels, int stride, int width, int height, std::uint32_t value);

// Copies rows of `width` pixels, OR-ing `set` into each (an opaque image laid on one with
// alpha takes full alpha).
void copyPixelRows(std::uint32_t* to, int toStride, const std::uint32_t* from, int fromStride, int width, int height,
                   std::uint32_t set);

// Copies rows of `width` pixels in stores that go past the cache, so that the target's lines
// are not read in before they are written: for a target larger than the cache that is not
// read again soon.
void streamPixelRows(std::uint32_t* to, int toStride, const std::uint32_t* from, int fromStride, int width, int height);

}  // namespace wl
