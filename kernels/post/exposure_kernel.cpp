// The exposure meter: a histogram of base-2 log luminance (post_contract.h). Binds u1
// linear image, u17 second denoiser image, u23 histogram, b0 frame constants, b2 pass.

#include <cmath>
#include <cstdint>

#include "kernels/post/post_kernel_support.h"

using namespace post_kernels;
using sgpu_kernel::binding;

namespace {

enum Binding : std::uint32_t { kLinear, kDenoised, kHistogram, kFrame, kPass };

// The histogram word of one sample, or -1 when it is not counted.
int histogramWord(const float* p) {
    if (!finite(p[0]) || !finite(p[1]) || !finite(p[2])) return -1;
    const double l = 0.2126 * static_cast<double>(p[0]) + 0.7152 * static_cast<double>(p[1]) +
                     0.0722 * static_cast<double>(p[2]);
    if (!(l >= 1.0 / 65536.0)) return static_cast<int>(post_contract::kHistogramDarkWord);
    if (l >= 65536.0) return static_cast<int>(post_contract::kHistogramBins - 1);
    const int bin = static_cast<int>(std::floor((std::log2(l) + 16.0) * 4.0));
    return bin > 127 ? 127 : (bin < 0 ? 0 : bin);
}

}  // namespace

POST_KERNEL void post_exposure_meter(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* histogram = binding(d, kHistogram);
    if (!present(histogram) || histogram->size < post_contract::kHistogramWords * 4) return;
    auto* words = reinterpret_cast<std::uint32_t*>(histogram->data);
    const std::uint32_t pass = passConstant(binding(d, kPass));
    if (pass == post_contract::kMeterClear) {
        if (g->begin[0] == 0 && g->begin[1] == 0 && g->begin[2] == 0)
            for (std::uint32_t i = 0; i < post_contract::kHistogramWords; ++i) __atomic_store_n(&words[i], 0u, __ATOMIC_RELAXED);
        return;
    }
    const SgpuView* source = binding(d, pass == post_contract::kMeterDenoised ? kDenoised : kLinear);
    if (!present(source)) return;
    frame_contract::FrameConstants fc{};
    const SgpuView* frame = binding(d, kFrame);
    if (frame && frame->data) std::memcpy(&fc, frame->data, frame->size < sizeof fc ? frame->size : sizeof fc);
    const std::uint32_t width = fc.camera.width, height = fc.camera.height;
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
            // The group's own counts first, then one atomic add per word it touched.
            std::uint32_t local[post_contract::kHistogramWords] = {};
            for (std::uint32_t y = gy * gh; y < gy * gh + gh && y < height; ++y)
                for (std::uint32_t x = gx * gw; x < gx * gw + gw && x < width; ++x) {
                    const std::uint64_t i = static_cast<std::uint64_t>(y) * width + x;
                    if ((i + 1) * 16 > source->size) continue;
                    float p[4];
                    std::memcpy(p, source->data + i * 16, 16);
                    const int word = histogramWord(p);
                    if (word < 0) continue;
                    ++local[word];
                    ++local[post_contract::kHistogramTotalWord];
                }
            for (std::uint32_t i = 0; i < post_contract::kHistogramWords; ++i)
                if (local[i]) d->host->atomicAddU32(&words[i], local[i]);
        }
}
