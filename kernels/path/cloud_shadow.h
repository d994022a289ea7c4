#pragma once
// The clouds' shadow on the scene while the device cloud bake's cloud-shadow map is valid
// (heap slot base + 16, cloud state bit 1). Header only.
//
// Texel (x, y) of the square map holds the share of sunlight (0..1, the shadow strength
// already applied) that passes the clouds where a ray towards the sun meets the cloud base at
// (origin x + ((x + 0.5) / size - 0.5) extent, origin y + ((y + 0.5) / size - 0.5) extent).
// The frame constants carry the origin, 1 / extent and the cloud base b in place of four
// cloud words (kernels/sky/sky_layout.h). A sun sample or a ray that meets the sun from point
// p in direction d reads the map bilinearly at p + d (b - p.z) / max(d.z, 0.03), clamped to
// the map's edge, and the sun's light it carries is multiplied by it. Without a valid map the
// host dims the sun evenly instead, and nothing here is read.
//
// While the sun stays clear of the clouds (cloud shadow mode bit 1 clear) the clouds open a
// gap around the sun ray through the scene centre: the host puts the gap's centre on the
// map's plane (the map's origin, moved with the wind as the clouds are), its width w and its
// blend weight in place of four more cloud words. A read point r from the centre lets
// through share + (1 - share) g (1 - blend), g = 1 within w / 2, falling smoothly to 0 at w:
// a still image's scene stays sunlit, a wind moves the gap away, and thick clouds at full
// shadow strength (blend 1) close it.

#include <cmath>
#include <cstdint>

#include "kernels/shading/vec.h"
#include "kernels/sky/sky_layout.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

struct CloudShadow {
    const SgpuView* map = nullptr;
    bool on = false;  // cloud state bit 1 and a usable map bound
    float originX = 0, originY = 0, inverseExtent = 0, base = 0;
    std::uint32_t size = 0;
    float gapX = 0, gapY = 0, gapWidth = 0, gapOpen = 0;  // gapOpen = 1 - blend; 0: no gap

    void set(const SgpuView* view, float cloudStateWord, const float parameters[4]) {
        map = view;
        const bool valid = std::isfinite(cloudStateWord) && cloudStateWord >= 0 &&
                           (static_cast<std::uint32_t>(cloudStateWord) & sky_layout::kCloudStateGpuMapsValid) != 0;
        bool finite = true;
        for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(parameters[k]);
        on = valid && finite && parameters[2] > 0 && sgpu_kernel::tex::usable(view, 0) && view->width >= 2 &&
             view->width == view->height && (view->flags & SGPU_VIEW_FLAG_TILED) == 0;
        originX = parameters[0], originY = parameters[1], inverseExtent = parameters[2], base = parameters[3];
        size = on ? view->width : 0;
    }

    // The sun's gap: centre x, y on the map's plane, width, blend weight (width 0: none).
    void setGap(const float parameters[4]) {
        gapOpen = 0;
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(parameters[k])) return;
        if (!on || !(parameters[2] > 0)) return;
        gapX = parameters[0], gapY = parameters[1], gapWidth = parameters[2];
        const float blend = parameters[3];
        gapOpen = blend > 0 ? (blend < 1 ? 1 - blend : 0.0f) : 1.0f;
    }

    // How far the gap opens the clouds at point (x, y) of the map's plane: 0..gapOpen.
    float gap(float x, float y) const {
        if (!(gapOpen > 0)) return 0;
        const float dx = x - gapX, dy = y - gapY;
        const float r = std::sqrt(dx * dx + dy * dy) / gapWidth;
        if (!(r < 1)) return 0;
        if (r <= 0.5f) return gapOpen;
        const float u = (1 - r) * 2;  // 1 at w / 2, 0 at w
        return gapOpen * u * u * (3 - 2 * u);
    }

    float texel(std::uint32_t x, std::uint32_t y) const {
        float rgba[4];
        sgpu_kernel::loadTexel(map, x, y, 0, 0, rgba);
        const float v = rgba[0];
        return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;  // also a NaN texel to 0
    }

    // The share of the sun's light that reaches p along d (on holds).
    float at(shading::V3 p, shading::V3 d) const {
        const float z = d.z > 0.03f ? d.z : 0.03f;
        const float reach = (base - p.z) / z;
        const float n = static_cast<float>(size);
        const float planeX = p.x + d.x * reach, planeY = p.y + d.y * reach;
        // Texel centres at whole coordinates.
        float x = ((planeX - originX) * inverseExtent + 0.5f) * n - 0.5f;
        float y = ((planeY - originY) * inverseExtent + 0.5f) * n - 0.5f;
        const float last = n - 1;
        x = x > 0 ? (x < last ? x : last) : 0.0f;  // a NaN coordinate to the first texel
        y = y > 0 ? (y < last ? y : last) : 0.0f;
        const float x0f = std::floor(x), y0f = std::floor(y);
        const float wx = x - x0f, wy = y - y0f;
        const std::uint32_t x0 = static_cast<std::uint32_t>(x0f), y0 = static_cast<std::uint32_t>(y0f);
        const std::uint32_t x1 = x0 + 1 < size ? x0 + 1 : x0, y1 = y0 + 1 < size ? y0 + 1 : y0;
        const float top = texel(x0, y0) * (1 - wx) + texel(x1, y0) * wx;
        const float bottom = texel(x0, y1) * (1 - wx) + texel(x1, y1) * wx;
        const float share = top * (1 - wy) + bottom * wy;
        return share + (1 - share) * gap(planeX, planeY);
    }

    // The sun's radiance as seen from p along d.
    shading::V3 sunThrough(shading::V3 radiance, shading::V3 p, shading::V3 d) const {
        return on ? radiance * at(p, d) : radiance;
    }
};

}  // namespace path
