// The real-time denoiser's compose kernel ("ray-nrd-compose.dxil" and its -oct, -oct-diffuse
// twins): the picture of a denoised frame from what the trace kernels left aside and what
// the denoiser made of the rest, resolved over time with the previous frame's picture
// (kernels/frame/denoiser_contract.h).
//
// Bindings, in manifest order: b0 frame constants (root parameter 6), b2 pass constant (23),
// u1 linear image (12), t19 and t20 the diffuse and specular radiance to show (heap slots 3
// and 4 through root parameter 27: denoised, or the noisy inputs in raw mode), u13 and u14
// the diffuse and specular factors (heap slots 12 and 13 through root parameter 28), u17 the
// resolved history (33).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/frame/denoiser_contract.h"
#include "kernels/frame/frame_contract.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

namespace {

using namespace denoiser_contract;
using frame_contract::FrameConstants;
using frame_contract::LinearPixel;

enum ComposeBinding : std::uint32_t { kConstants, kPass, kLinear, kShown, kFactors, kResolved };

struct Rgb {
    float c[3] = {0, 0, 0};
};

// A texture the kernel reads texel by texel, in place where its memory is its own.
struct Texels {
    const SgpuView* view;
    sgpu_kernel::TexelRows rows;
    explicit Texels(const SgpuView* v) : view(v), rows(sgpu_kernel::texelRows(v)) {}
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        float rgba[4] = {0, 0, 0, 0};
        if (!rows.base || rows.blocks) sgpu_kernel::loadTexel(view, x, y, 0, 0, rgba);
        else if (x < rows.width && y < rows.height && view->format == sgpu_kernel::format::R16G16B16A16_FLOAT)
            sgpu_kernel::halvesToFloats(rows.at(x, y), rgba);
        else if (x < rows.width && y < rows.height) sgpu_kernel::decodeTexel(view->format, rows.at(x, y), rgba);
        return {{rgba[0], rgba[1], rgba[2]}};
    }
};

float length3(const float a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// The previous frame's record of the same surface point, or why there is none.
Reason findHistory(const FrameConstants& fc, const SgpuView* resolved, std::uint64_t pixels, const ResolvedRecord& current,
                   ResolvedRecord& previous) {
    if (fc.flags & (frame_contract::kHistoryReset | frame_contract::kTemporalResolveOff)) return kReasonReset;
    if (current.instance == ~0u) return kReasonNoSurface;
    // Where the point was: a moving instance's offset changed by movingDelta (previous - new).
    float was[3] = {current.position[0], current.position[1], current.position[2]};
    if (current.instance == fc.movingInstance)
        for (int k = 0; k < 3; ++k) was[k] += fc.movingDelta[k];
    const std::uint32_t tw = fc.camera.width, th = fc.camera.height;
    float px = 0, py = 0;
    if (!projectToPixel(fc.reprojection, was, static_cast<float>(tw), static_cast<float>(th), px, py) || px < 0 ||
        py < 0 || px >= static_cast<float>(tw) || py >= static_cast<float>(th))
        return kReasonOffScreen;
    const std::uint64_t at = static_cast<std::uint64_t>(py) * tw + static_cast<std::uint64_t>(px);
    previous = sgpu_kernel::load<ResolvedRecord>(resolved, bankOffset(fc.frameIndex + 1, pixels) + at);
    // The same surface: the same instance, a normal that agrees and a position within a few
    // pixels' width at its distance (the nearest previous pixel may lie half a pixel away).
    float offset[3], toEye[3];
    for (int k = 0; k < 3; ++k) {
        offset[k] = previous.position[k] - was[k];
        toEye[k] = current.position[k] - fc.camera.eye[k];
    }
    const float pixelWidth = 2.0f * std::fabs(fc.camera.lensScale) * length3(toEye) / static_cast<float>(std::max(tw, 1u));
    const float cosine = previous.normal[0] * current.normal[0] + previous.normal[1] * current.normal[1] +
                         previous.normal[2] * current.normal[2];
    const bool same = previous.historyLength > 0 && previous.instance == current.instance && cosine > 0.9f &&
                      length3(offset) <= 3.0f * pixelWidth + 1e-4f * length3(toEye);
    return same ? kReasonKept : kReasonDisoccluded;
}

void compose(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto fc = sgpu_kernel::constants<FrameConstants>(sgpu_kernel::binding(d, kConstants));
    const std::uint32_t pass = sgpu_kernel::constants<std::uint32_t>(sgpu_kernel::binding(d, kPass));
    // A reduced trace without an upscaler: the post stage stretches it; nothing to do here.
    if (pass != kComposeTrace) return;
    const SgpuView* linear = sgpu_kernel::binding(d, kLinear);
    const SgpuView* shown = sgpu_kernel::binding(d, kShown);
    const SgpuView* factors = sgpu_kernel::binding(d, kFactors);
    const SgpuView* resolved = sgpu_kernel::binding(d, kResolved);
    const Texels diffuseShown(&shown[0]), specularShown(&shown[1]), diffuseFactors(&factors[0]), specularFactors(&factors[1]);
    const std::uint32_t tw = fc.camera.width, th = fc.camera.height;
    const std::uint64_t pixels = static_cast<std::uint64_t>(tw) * th;
    const bool moving = (fc.flags & (frame_contract::kCameraChanged | frame_contract::kObjectMoved)) != 0;
    // The range's pixels row by row across its groups (each pixel stands alone), so that the
    // records and texels are read in runs.
    const std::uint32_t x0 = g->begin[0] * d->groupSize[0], x1 = std::min(g->end[0] * d->groupSize[0], tw);
    const std::uint32_t y0 = g->begin[1] * d->groupSize[1], y1 = std::min(g->end[1] * d->groupSize[1], th);
    auto composePixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint64_t pixel = static_cast<std::uint64_t>(y) * tw + x;
        const std::uint64_t at = bankOffset(fc.frameIndex, pixels) + pixel;
        const ResolvedRecord current = sgpu_kernel::load<ResolvedRecord>(resolved, at);
        const LinearPixel aside = sgpu_kernel::load<LinearPixel>(linear, pixel);
        const Rgb diffuse = diffuseShown.at(x, y), specular = specularShown.at(x, y);
        const Rgb diffuseFactor = diffuseFactors.at(x, y), specularFactor = specularFactors.at(x, y);
        float colour[3];
        for (int k = 0; k < 3; ++k) {
            colour[k] = aside.rgba[k] + diffuse.c[k] * diffuseFactor.c[k] + specular.c[k] * specularFactor.c[k];
            if (!std::isfinite(colour[k])) colour[k] = 0.0f;
        }
        ResolvedRecord previous{};
        const Reason reason = findHistory(fc, resolved, pixels, current, previous);
        float history = 1.0f;
        if (reason == kReasonKept) {
            history = std::min(previous.historyLength + 1.0f, moving ? kMovingHistory : kRestingHistory);
            for (int k = 0; k < 3; ++k) colour[k] = previous.resolved[k] + (colour[k] - previous.resolved[k]) / history;
        }
        static_assert(offsetof(ResolvedRecord, historyLength) == offsetof(ResolvedRecord, resolved) + 3 * sizeof(float));
        // Only the compose kernel's fields change: the resolved colour with its history length,
        // and the reason; the trace kernels' fields stay as they are in the record.
        if (at < sgpu_kernel::elementCount<ResolvedRecord>(resolved)) {
            std::uint8_t* record = resolved->data + at * sizeof(ResolvedRecord);
            const float head[4] = {colour[0], colour[1], colour[2], history};
            const auto why = static_cast<std::uint32_t>(reason);
            std::memcpy(record + offsetof(ResolvedRecord, resolved), head, sizeof head);
            std::memcpy(record + offsetof(ResolvedRecord, reason), &why, sizeof why);
        }
        sgpu_kernel::store(linear, pixel, LinearPixel{{colour[0], colour[1], colour[2], 1.0f}});
    };
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz)
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) composePixel(x, y);
}

}  // namespace

// One entry per kernel file, as every trace-family kernel has; the normal variants compose alike.
KERNEL void nrd_compose(const SgpuDispatch* d, const SgpuGroupRange* g) { compose(d, g); }
KERNEL void nrd_compose_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { compose(d, g); }
KERNEL void nrd_compose_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) { compose(d, g); }
