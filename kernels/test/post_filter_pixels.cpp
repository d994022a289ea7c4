// The spatial filter of early frames pixel by pixel, each tap working out its exposed colour
// and luminance afresh, each group row's eight pixels then shown through the tone map's
// display road: the reference the streamed filter (kernels/post) must match bit for bit.
// Same bindings as the post kernels: u1 linear image, u0 display image, u18 HDR input,
// u19 bloom, u20 glare, b0 frame constants, b1 frame environment, t27 post data, b2 pass.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/post/post_colour.h"
#include "kernels/post/post_colour_simd.h"
#include "kernels/post/post_kernel_support.h"

using namespace post_kernels;
using sgpu_kernel::binding;

POST_KERNEL void test_post_filter_pixels(const SgpuDispatch* d, const SgpuGroupRange* g) {
    enum : std::uint32_t { kLinear, kDisplay, kHdr, kBloom, kGlare, kFrame, kEnvironment, kPost };
    const Image display(binding(d, kDisplay)), hdr(binding(d, kHdr));
    if (!display.ok()) return;
    FrameInputs in;
    in.linear = binding(d, kLinear);
    in.env = binding(d, kEnvironment);
    in.post = binding(d, kPost);
    in.load(binding(d, kFrame), display.width, display.height);
    const Look look = loadLook(in);
    const float strength = 1.0f / std::sqrt(static_cast<float>(in.sampleCount));
    const int w = static_cast<int>(in.width), h = static_cast<int>(in.height);
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    if (gw > 8) return;  // a group row is one run of the display road
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t y = gy * gh; y < gy * gh + gh && y < in.height; ++y) {
                const std::uint32_t x0 = gx * gw, n = std::min(gw, in.width - std::min(x0, in.width));
                C3 out[8];
                for (std::uint32_t x = x0; x < x0 + n; ++x) {
                    const C3 centre = in.exposed(x, y);
                    const float lc = luminance(centre);
                    C3 sum;
                    float weights = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int qx = std::min(std::max(static_cast<int>(x) + dx, 0), w - 1);
                            const int qy = std::min(std::max(static_cast<int>(y) + dy, 0), h - 1);
                            const C3 q = in.exposed(static_cast<std::uint32_t>(qx), static_cast<std::uint32_t>(qy));
                            const float k = static_cast<float>((2 - dx * dx) * (2 - dy * dy));
                            const float wq = k * std::exp(-std::fabs(luminance(q) - lc) / (0.05f + lc));
                            sum = sum + q * wq;
                            weights += wq;
                        }
                    out[x - x0] = centre + (sum * (1.0f / weights) - centre) * strength;
                    if (hdr.ok() && x < hdr.width && y < hdr.height) storeHalf(hdr, x, y, out[x - x0]);
                }
                if (!vectorLook(look)) {
                    for (std::uint32_t i = 0; i < n; ++i)
                        storeDisplay(display, x0 + i, y, drawLogo(look, displayColour(look, out[i], x0 + i, y), x0 + i, y));
                    continue;
                }
                C8 v;
                for (std::uint32_t i = 0; i < 8; ++i) {
                    const C3 c = i < n ? out[i] : C3{};
                    v.r[i] = c.r, v.g[i] = c.g, v.b[i] = c.b;
                }
                const C8 e = displayColour8(look, v, x0, y);
                for (std::uint32_t i = 0; i < n; ++i) storeDisplay(display, x0 + i, y, C3{e.r[i], e.g[i], e.b[i]});
            }
}
