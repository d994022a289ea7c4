#pragma once
// BGRA frames to BT.709 TV-range 4:2:0: luma per pixel, one chroma pair per 2 x 2 block
// from the block's average colour. NV12 interleaves U and V in one plane; the planar form
// keeps them in two.

#include <cstddef>
#include <cstdint>

namespace video {

struct YuvPlanes {
    std::uint8_t* y = nullptr;
    std::size_t yPitch = 0;
    std::uint8_t* u = nullptr;  // NV12: the interleaved plane, v unused
    std::size_t uPitch = 0;
    std::uint8_t* v = nullptr;
    std::size_t vPitch = 0;
};

// width and height even; `bgra` rows `pitch` bytes apart. interleaved: NV12, else planar.
void convertBgraToYuv420(const std::uint8_t* bgra, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                         const YuvPlanes& out, bool interleaved);

// One pair of BGRA rows (`width` even) into luma rows `pair * 2` and `pair * 2 + 1` and chroma
// row `pair` of the planes; a frame decoded row by row is converted as its rows come.
void convertBgraRowPair(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                        std::uint32_t pair, const YuvPlanes& out, bool interleaved);

}  // namespace video
