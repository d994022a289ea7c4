// The exposure meter: a histogram of base-2 log luminance (post_contract.h). Binds u1
// linear image, u17 the denoiser's resolved history, u23 histogram, b0 frame constants,
// b2 pass.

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
    const bool resolved = pass == post_contract::kMeterDenoised;
    const SgpuView* source = binding(d, resolved ? kDenoised : kLinear);
    if (!present(source)) return;
    frame_contract::FrameConstants fc{};
    const SgpuView* frame = binding(d, kFrame);
    if (frame && frame->data) std::memcpy(&fc, frame->data, frame->size < sizeof fc ? frame->size : sizeof fc);
    const std::uint32_t width = fc.camera.width, height = fc.camera.height;
    // Linear pixels are 16-byte records from the view's start; the resolved history holds two
    // banks, each half the view, of 64-byte records, and the frame's bank is frameIndex & 1.
    const std::uint64_t stride = resolved ? post_contract::kResolvedRecordBytes : 16;
    const std::uint64_t extent = resolved ? source->size / 2 : source->size;
    const std::uint8_t* base = source->data + (resolved && (fc.frameIndex & 1u) ? extent : 0);
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
            // The group's own counts first, then one atomic add per word it touched.
            std::uint32_t local[post_contract::kHistogramWords] = {};
            for (std::uint32_t y = gy * gh; y < gy * gh + gh && y < height; ++y)
                for (std::uint32_t x = gx * gw; x < gx * gw + gw && x < width; ++x) {
                    const std::uint64_t i = static_cast<std::uint64_t>(y) * width + x;
                    if (i * stride + 16 > extent) continue;
                    float p[4];
                    std::memcpy(p, base + i * stride, 16);
                    const int word = histogramWord(p);
                    if (word < 0) continue;
                    ++local[word];
                    ++local[post_contract::kHistogramTotalWord];
                }
            for (std::uint32_t i = 0; i < post_contract::kHistogramWords; ++i)
                if (local[i]) d->host->atomicAddU32(&words[i], local[i]);
        }
}
