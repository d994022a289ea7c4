// The FFT glare's passes: the kernel spectrum is rebuilt only when the glare settings, the
// plan or the point-spread function change; every frame convolves the bright grid.

#include <algorithm>
#include <array>
#include <cmath>

#include "kernels/post/post_contract.h"
#include "renderer/post/glare_psf.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;

// The values index post_.resources.fft, so their order must match the order in which the pipelines
// are stored there.
enum FftKernel { kGather, kFft, kMultiply, kKernel, kCoverage };

}  // namespace

// A 2D transform as two passes of one kernel, rows first and then columns. The caller limits the
// rows: the image needs only gridHeight of them, the glare kernel the full transformHeight.
// Columns always run over the whole transform width.
void Renderer::recordGlareFftPair(std::uint32_t firstMode, std::uint32_t rows) {
    const GlareFftPlan plan = computeGlareFftPlan(static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height),
                                                  glareQuality());
    recordPostDispatch(post_.resources.fft[kFft].get(), firstMode, rows, 1);
    recordPostDispatch(post_.resources.fft[kFft].get(), firstMode | post_contract::kFftColumns, plan.transformWidth, 1);
}

void Renderer::recordGlareConvolution(std::uint32_t gatherMode) {
    const GlareFftPlan plan = computeGlareFftPlan(static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height),
                                                  glareQuality());
    const std::uint32_t gx = (plan.transformWidth + 7) / 8, gy = (plan.transformHeight + 7) / 8;
    recordPostDispatch(post_.resources.fft[kGather].get(), gatherMode, gx, gy);
    recordGlareFftPair(0, plan.gridHeight);
    recordPostDispatch(post_.resources.fft[kMultiply].get(), 0, gx, gy);
    // The inverse runs columns first, so that the row pass after it can stop at gridHeight instead
    // of covering every transform row.
    recordPostDispatch(post_.resources.fft[kFft].get(), post_contract::kFftInverse | post_contract::kFftColumns, plan.transformWidth, 1);
    recordPostDispatch(post_.resources.fft[kFft].get(), post_contract::kFftInverse, plan.gridHeight, 1);
}

void Renderer::recordGlareFft(const LightingSettings& s) {
    const GlareFftPlan plan = computeGlareFftPlan(static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height),
                                                  glareQuality());
    std::array<float, 17> key{};
    key[0] = static_cast<float>(post_.postData.glarePsfOffset);
    // With a longer grid side of 480, size 1 gives 1.0 and size 2 gives 0.5. NaN is replaced
    // before the clamp because clamp would pass it on, and a NaN in the key never equals itself,
    // which would force a rebuild every frame.
    key[1] = 480.0f / (static_cast<float>(std::max(plan.gridWidth, plan.gridHeight)) *
                       (std::isnan(s[lw::glareSize]) ? 0.25f : std::clamp(s[lw::glareSize], 0.25f, 4.0f)));
    key[2] = s[lw::glareAngle];
    key[3] = std::isnan(s[lw::glareDispersion]) ? 0.0f : std::clamp(s[lw::glareDispersion], 0.0f, 1.0f);
    key[4] = plan.radius;
    key[5] = static_cast<float>(plan.transformWidthLog2);
    key[6] = static_cast<float>(plan.transformHeightLog2);
    for (int i = 0; i < 4; ++i) key[7 + i] = post_.postData.psfKey[i];
    key[11] = static_cast<float>(plan.scale);
    key[12] = s[lw::glareRayWidth];
    key[13] = s[lw::glareHalo];
    key[14] = s[lw::glareSourceGlow];
    key[15] = s[lw::glareSourceRadius];
    key[16] = s[lw::glareRayLength];
    // Starting from the valid flag means that clearing it forces a rebuild even when all 17 values
    // match.
    bool same = post_.resources.glareKernelValid;
    for (int i = 0; same && i < 17; ++i) same = key[i] == post_.resources.glareKernelKey[i];
    if (!same) {
        const std::uint32_t gx = (plan.transformWidth + 7) / 8, gy = (plan.transformHeight + 7) / 8;
        recordPostDispatch(post_.resources.fft[kKernel].get(), 0, gx, gy);
        // The kernel's spectrum has to exist before the convolution below multiplies with it. That
        // convolution uses gather mode 1, and the coverage pass follows it before the frame's own
        // convolution runs through the same passes.
        recordGlareFftPair(post_contract::kFftKernel, plan.transformHeight);
        recordGlareConvolution(1);
        recordPostDispatch(post_.resources.fft[kCoverage].get(), 0, (plan.gridWidth + 7) / 8, (plan.gridHeight + 7) / 8);
        // The key is stored when the passes are recorded, not when they run, so the list must
        // really be submitted. A new input to the kernel passes needs a place in this key, or
        // changing it would leave the old spectrum in use.
        post_.resources.glareKernelKey = key;
        post_.resources.glareKernelValid = true;
    }
    recordGlareConvolution(0);
}
