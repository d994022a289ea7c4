#include "platform/wl/pixel_rows.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace wl {
namespace {

// The string store writes whole cache lines without reading them first, which a loop of
// vector stores cannot; used where the rows are one run of memory.
inline void storeRepeated(std::uint32_t* to, std::size_t count, std::uint32_t value) {
#if defined(__x86_64__)
    asm volatile("rep stosl" : "+D"(to), "+c"(count) : "a"(value) : "memory");
#else
    for (std::size_t i = 0; i < count; ++i) to[i] = value;
#endif
}

}  // namespace

void fillPixelRows(std::uint32_t* pixels, int stride, int width, int height, std::uint32_t value) {
    if (width <= 0 || height <= 0) return;
    if (width == stride) {
        storeRepeated(pixels, static_cast<std::size_t>(width) * height, value);
        return;
    }
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        int x = 0;
#if defined(__x86_64__)
        const __m128i four = _mm_set1_epi32(static_cast<int>(value));
        for (; x + 4 <= width; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), four);
#endif
        for (; x < width; ++x) row[x] = value;
    }
}

void copyPixelRows(std::uint32_t* to, int toStride, const std::uint32_t* from, int fromStride, int width, int height,
                   std::uint32_t set) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = to + static_cast<std::ptrdiff_t>(y) * toStride;
        const std::uint32_t* source = from + static_cast<std::ptrdiff_t>(y) * fromStride;
        if (set == 0) {
            std::memcpy(row, source, static_cast<std::size_t>(width) * 4);
        } else {
            for (int x = 0; x < width; ++x) row[x] = source[x] | set;
        }
    }
}

}  // namespace wl
