#pragma once
// What camera rays see of a cloudy sky: the cloud backdrop (heap slot base + 13), the finer
// image of the upper hemisphere the sky bake makes beside the environment table, read while
// the frame's cloud state says it is valid. Header only.
//
// The image is W columns by W / 4 + 2 rows of shared-exponent words (sky_layout.h). Texel
// (r, c) holds the sky in the direction of polar angle (r + 0.5) pi / (W / 2) from +Z and
// azimuth 2 pi ((c + 0.5) / W - 0.5) - sky rotation; rows 0 .. W / 4 - 1 cover the upper
// hemisphere, the last two the ground. A direction above the horizon reads the four texels
// around it, bilinearly (columns wrap around the circle, rows stay within the sky rows);
// a direction below the horizon, or a frame without a valid backdrop, reads the table.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/shading/vec.h"
#include "kernels/sky/rgb9e5.h"
#include "kernels/sky/sky_layout.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

struct CloudBackdrop {
    const SgpuView* texture = nullptr;
    bool on = false;          // cloud state bit 0 and a usable image bound
    std::uint32_t width = 0;  // W
    std::uint32_t skyRows = 0;  // W / 4
    float intensity = 1;      // "Sky intensity"
    float rotation = 0;       // radians
    bool flipped = false;     // mirrored in azimuth, as the table is

    void set(const SgpuView* view, float cloudStateWord, float skyIntensity, float rotationRadians, bool mirrored) {
        texture = view;
        intensity = skyIntensity;
        rotation = rotationRadians;
        flipped = mirrored;
        const bool valid = std::isfinite(cloudStateWord) && cloudStateWord >= 0 &&
                           (static_cast<std::uint32_t>(cloudStateWord) & sky_layout::kCloudStateBackdropValid) != 0;
        on = valid && sgpu_kernel::tex::usable(view, 0) && view->width >= 4 &&
             view->height == sky_layout::backdropRows(view->width) && view->stride == 4 &&
             (view->flags & (SGPU_VIEW_FLAG_TILED | SGPU_VIEW_FLAG_BLOCKS)) == 0;
        width = on ? view->width : 0;
        skyRows = width / 4;
    }

    // Whether a camera ray in direction d reads the backdrop.
    bool covers(V3 d) const { return on && intensity != 0 && d.z >= 0; }

    V3 texel(std::uint32_t r, std::uint32_t c) const {
        std::uint32_t word;
        std::memcpy(&word, texture->data + std::uint64_t(r) * texture->rowPitch + std::uint64_t(c) * 4, 4);
        float rgb[3];
        rgb9e5::unpack(word, rgb);
        return V3{rgb[0], rgb[1], rgb[2]};
    }

    // The radiance in direction d (covers(d) holds), times the sky intensity.
    V3 radiance(V3 d) const {
        const float z = d.z > 1 ? 1.0f : d.z;
        const float theta = std::acos(z);
        // Texel centres at whole coordinates.
        float y = theta * (static_cast<float>(width / 2) / shading::kPi) - 0.5f;
        const float lastRow = static_cast<float>(skyRows - 1);
        y = y < 0 ? 0.0f : y > lastRow ? lastRow : y;
        float phi = std::atan2(d.y, d.x);
        if (flipped) phi = -phi;
        float f = (phi + rotation) * (1.0f / shading::kTwoPi) + 0.5f;
        f -= std::floor(f);
        const float x = f * static_cast<float>(width) - 0.5f;
        const float x0f = std::floor(x), y0f = std::floor(y);
        const float wx = x - x0f, wy = y - y0f;
        const std::int32_t w = static_cast<std::int32_t>(width);
        std::int32_t c0 = static_cast<std::int32_t>(x0f);
        c0 = c0 < 0 ? c0 + w : c0 >= w ? c0 - w : c0;
        const std::int32_t c1 = c0 + 1 >= w ? 0 : c0 + 1;
        const std::uint32_t r0 = static_cast<std::uint32_t>(y0f);
        const std::uint32_t r1 = r0 + 1 < skyRows ? r0 + 1 : r0;
        const std::uint32_t u0 = static_cast<std::uint32_t>(c0), u1 = static_cast<std::uint32_t>(c1);
        const V3 top = texel(r0, u0) * (1 - wx) + texel(r0, u1) * wx;
        const V3 bottom = texel(r1, u0) * (1 - wx) + texel(r1, u1) * wx;
        return (top * (1 - wy) + bottom * wy) * intensity;
    }
};

}  // namespace path
