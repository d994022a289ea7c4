/*
 * Converts a whole BGRA frame to limited-range 4:2:0 in floating point. Pairs of rows run as
 * parallel tasks; each fills two luma rows and one chroma row, so the tasks share only read-only
 * input.
 */
#include "animation/video_nv12.h"

#include <algorithm>

#include <tbb/parallel_for.h>

namespace video {

namespace {

// The cast drops the fraction, so callers add 0.5 beforehand to round to nearest.
inline std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

inline double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

}  // namespace

void convertBgraToYuv420(const std::uint8_t* bgra, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                         const YuvPlanes& out, bool interleaved) {
    const std::uint32_t pairs = height / 2;
    tbb::parallel_for(std::uint32_t(0), pairs, [&](std::uint32_t i) {
        const std::uint8_t* rows[2] = {bgra + pitch * (2 * i), bgra + pitch * (2 * i + 1)};
        for (int k = 0; k < 2; ++k) {
            std::uint8_t* y = out.y + out.yPitch * (2 * i + k);
            const std::uint8_t* p = rows[k];
            for (std::uint32_t x = 0; x < width; ++x, p += 4)
                y[x] = clampByte(luma(p[2], p[1], p[0]) * 219.0 / 255.0 + 16.0 + 0.5);
        }
        std::uint8_t* u = out.u + out.uPitch * i;
        // The v pointer is unused for NV12, so no offset is computed from it.
        std::uint8_t* v = interleaved ? nullptr : out.v + out.vPitch * i;
        for (std::uint32_t j = 0; j < width / 2; ++j) {
            const std::uint8_t* a = rows[0] + 8 * j;
            const std::uint8_t* c = rows[1] + 8 * j;
            const double b = (a[0] + a[4] + c[0] + c[4]) / 4.0;
            const double g = (a[1] + a[5] + c[1] + c[5]) / 4.0;
            const double r = (a[2] + a[6] + c[2] + c[6]) / 4.0;
            const double ya = luma(r, g, b);
            // 1.8556 is 2 * (1 - 0.0722), which brings the blue difference to +/-127.5 before it
            // is scaled to +/-112. Pure blue gives 112 + 128.5 = 240.5, stored as 240; grey gives
            // 128.
            const std::uint8_t cb = clampByte((b - ya) / 1.8556 * 224.0 / 255.0 + 128.0 + 0.5);
            const std::uint8_t cr = clampByte((r - ya) / 1.5748 * 224.0 / 255.0 + 128.0 + 0.5);
            if (interleaved) {
                u[2 * j] = cb;
                u[2 * j + 1] = cr;
            } else {
                u[j] = cb;
                v[j] = cr;
            }
        }
    });
}

}  // namespace video
