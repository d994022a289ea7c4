#include "platform/wl/pixel_rows.h"

#include <sys/mman.h>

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

constexpr std::size_t kHugePage = 2u << 20;
// Images from this size on (a window image at 4K, a long list drawn whole) are mapped on their
// own. Smaller ones come from the heap, which hands an image made for each paint (1920 x 1080
// and below) its memory again sooner than a fresh mapping is faulted in.
constexpr std::size_t kHugeImageBytes = 16u << 20;

}  // namespace

std::shared_ptr<std::uint32_t> makePixelMemory(std::size_t words) {
    const std::size_t bytes = words * sizeof(std::uint32_t);
    if (bytes >= kHugeImageBytes) {
        // A huge page more than needed, so that the image can start on a huge page's boundary.
        // Anonymous pages come zeroed.
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        const std::size_t mapped = rounded + kHugePage;
        void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base != MAP_FAILED) {
            const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
            ::madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
            return std::shared_ptr<std::uint32_t>(reinterpret_cast<std::uint32_t*>(start),
                                                  [base, mapped](std::uint32_t*) { ::munmap(base, mapped); });
        }
    }
    return std::shared_ptr<std::uint32_t>(new std::uint32_t[words](), std::default_delete<std::uint32_t[]>());
}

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

void streamPixelRows(std::uint32_t* to, int toStride, const std::uint32_t* from, int fromStride, int width, int height) {
    if (width <= 0 || height <= 0) return;
#if defined(__x86_64__)
    std::size_t runs = static_cast<std::size_t>(height), run = static_cast<std::size_t>(width);
    // Rows that follow one another in both images are one run.
    if (width == toStride && width == fromStride) run *= runs, runs = 1;
    for (std::size_t y = 0; y < runs; ++y) {
        std::uint32_t* row = to + static_cast<std::ptrdiff_t>(y) * toStride;
        const std::uint32_t* source = from + static_cast<std::ptrdiff_t>(y) * fromStride;
        std::size_t x = 0;
        for (; x < run && (reinterpret_cast<std::uintptr_t>(row + x) & 15u) != 0; ++x) row[x] = source[x];
        for (; x + 16 <= run; x += 16) {
            const auto* s = reinterpret_cast<const __m128i*>(source + x);
            auto* d = reinterpret_cast<__m128i*>(row + x);
            const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                          e = _mm_loadu_si128(s + 3);
            _mm_stream_si128(d, a);
            _mm_stream_si128(d + 1, b);
            _mm_stream_si128(d + 2, c);
            _mm_stream_si128(d + 3, e);
        }
        for (; x + 4 <= run; x += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(row + x), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x)));
        for (; x < run; ++x) row[x] = source[x];
    }
    // The streamed stores are seen by every later load, on this thread and others.
    _mm_sfence();
#else
    copyPixelRows(to, toStride, from, fromStride, width, height, 0);
#endif
}

}  // namespace wl
