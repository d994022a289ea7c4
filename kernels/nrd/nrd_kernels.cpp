// The built-in real-time denoiser's passes (nrd_contract.h): temporal accumulation that
// reprojects each pixel by its world-space motion into the previous frame and keeps history
// only where depth and normal agree, one edge-stopping à-trous pass, and the history update.

#include "kernels/nrd/nrd_contract.h"

#include <algorithm>
#include <cmath>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace nrd_contract;
using sgpu_kernel::binding;
using sgpu_kernel::Thread;

KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

struct Float4 {
    float v[4] = {0, 0, 0, 0};
};

Float4 load(const SgpuDispatch* d, const SgpuView* view, std::uint32_t x, std::uint32_t y) {
    Float4 out;
    d->host->load(view, x, y, 0, 0, out.v);
    return out;
}

void store(const SgpuDispatch* d, const SgpuView* view, std::uint32_t x, std::uint32_t y, const Float4& value) {
    d->host->store(view, x, y, 0, value.v);
}

void transform(const float m[16], const float in[4], float out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = m[r * 4] * in[0] + m[r * 4 + 1] * in[1] + m[r * 4 + 2] * in[2] + m[r * 4 + 3] * in[3];
}

// The octahedral normal of the normal-roughness texel (red and green).
void decodeNormal(const Float4& texel, float n[3]) {
    const float ex = texel.v[0] * 2.0f - 1.0f, ey = texel.v[1] * 2.0f - 1.0f;
    n[0] = ex;
    n[1] = ey;
    n[2] = 1.0f - std::fabs(ex) - std::fabs(ey);
    if (n[2] < 0.0f) {
        n[0] = (1.0f - std::fabs(ey)) * (ex >= 0.0f ? 1.0f : -1.0f);
        n[1] = (1.0f - std::fabs(ex)) * (ey >= 0.0f ? 1.0f : -1.0f);
    }
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) n[i] = length > 0.0f ? n[i] / length : 0.0f;
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool background(const PassConstants& c, float viewZ) { return !(std::fabs(viewZ) < c.denoisingRange); }

bool inRect(const PassConstants& c, std::uint32_t x, std::uint32_t y) { return x < c.rectWidth && y < c.rectHeight; }

// How much view Z changes from one pixel to the next along x and along y: the smaller of the
// two one-sided differences, so a surface seen at a slant keeps its slope while a depth edge
// beside the pixel adds nothing. A sample may lie up to a pixel from where it is compared (the
// camera's jitter, the nearest previous pixel), so depth tests allow this much more.
void depthSlope(const SgpuDispatch* d, const SgpuView* viewZs, const PassConstants& c, std::uint32_t x, std::uint32_t y,
                float viewZ, float slope[2]) {
    for (int axis = 0; axis < 2; ++axis) {
        float least = 0.0f;
        bool found = false;
        for (int side = -1; side <= 1; side += 2) {
            const int qx = static_cast<int>(x) + (axis == 0 ? side : 0), qy = static_cast<int>(y) + (axis == 1 ? side : 0);
            if (qx < 0 || qy < 0 || qx >= static_cast<int>(c.rectWidth) || qy >= static_cast<int>(c.rectHeight)) continue;
            const float qz = load(d, viewZs, static_cast<std::uint32_t>(qx), static_cast<std::uint32_t>(qy)).v[0];
            if (background(c, qz)) continue;
            const float difference = std::fabs(qz - viewZ);
            least = found ? std::min(least, difference) : difference;
            found = true;
        }
        slope[axis] = found && std::isfinite(least) ? least : 0.0f;
    }
}

// World position of the pixel's centre at its view depth; false where the ray has no depth.
bool worldPosition(const PassConstants& c, std::uint32_t x, std::uint32_t y, float viewZ, float world[3]) {
    const float clip[4] = {(x + 0.5f) / c.rectWidth * 2.0f - 1.0f, 1.0f - (y + 0.5f) / c.rectHeight * 2.0f, 1.0f, 1.0f};
    float view[4];
    transform(c.clipToView, clip, view);
    if (view[3] == 0.0f) return false;
    for (int i = 0; i < 3; ++i) view[i] /= view[3];
    if (view[2] == 0.0f) return false;
    const float scale = viewZ / view[2];
    const float point[4] = {view[0] * scale, view[1] * scale, viewZ, 1.0f};
    float w[4];
    transform(c.viewToWorld, point, w);
    for (int i = 0; i < 3; ++i) world[i] = w[i];
    return std::isfinite(world[0]) && std::isfinite(world[1]) && std::isfinite(world[2]);
}

}  // namespace

KERNEL void nrd_temporal(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<PassConstants>(binding(d, 0));
    const SgpuView* in = binding(d, 1);
    const SgpuView* out = binding(d, 2);
    const SgpuView *motion = &in[0], *normals = &in[1], *viewZs = &in[2], *diffuse = &in[3], *specular = &in[4],
                   *historyDiffuse = &in[5], *historySpecular = &in[6], *historyLength = &in[7], *previousZ = &in[8],
                   *previousNormals = &in[9];
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (!inRect(c, x, y)) return;
        const Float4 noisyDiffuse = load(d, diffuse, x, y), noisySpecular = load(d, specular, x, y);
        const float viewZ = load(d, viewZs, x, y).v[0];
        bool valid = c.accumulationMode == kContinue && !background(c, viewZ);
        std::uint32_t px = 0, py = 0;
        if (valid) {
            // Where this surface point was in the previous frame.
            float world[3];
            valid = worldPosition(c, x, y, viewZ, world);
            const Float4 mv = load(d, motion, x, y);
            const float previous[4] = {world[0] + mv.v[0] * c.motionScale[0], world[1] + mv.v[1] * c.motionScale[1],
                                       world[2] + mv.v[2] * c.motionScale[2], 1.0f};
            float clip[4], view[4];
            transform(c.worldToClipPrev, previous, clip);
            transform(c.worldToViewPrev, previous, view);
            valid = valid && clip[3] > 0.0f;
            const float fx = (clip[0] / clip[3] * 0.5f + 0.5f) * c.rectWidth - 0.5f;
            const float fy = (0.5f - clip[1] / clip[3] * 0.5f) * c.rectHeight - 0.5f;
            valid = valid && fx > -0.5f && fy > -0.5f && fx < c.rectWidth - 0.5f && fy < c.rectHeight - 0.5f;
            if (valid) {
                px = static_cast<std::uint32_t>(std::lround(fx));
                py = static_cast<std::uint32_t>(std::lround(fy));
                // The history must show the same surface: its depth and normal agree.
                const float historyZ = load(d, previousZ, px, py).v[0];
                float slope[2];
                depthSlope(d, viewZs, c, x, y, viewZ, slope);
                valid = std::fabs(historyZ - view[2]) <= c.depthThreshold * std::fabs(view[2]) + slope[0] + slope[1];
                float n[3], hn[3];
                decodeNormal(load(d, normals, x, y), n);
                decodeNormal(load(d, previousNormals, px, py), hn);
                valid = valid && dot3(n, hn) >= c.normalThreshold;
            }
        }
        Float4 accDiffuse = noisyDiffuse, accSpecular = noisySpecular, length;
        length.v[0] = length.v[1] = 1.0f;
        if (valid) {
            const Float4 hd = load(d, historyDiffuse, px, py), hs = load(d, historySpecular, px, py);
            const Float4 hl = load(d, historyLength, px, py);
            length.v[0] = std::min(hl.v[0] + 1.0f, static_cast<float>(c.maxDiffuseFrames));
            length.v[1] = std::min(hl.v[1] + 1.0f, static_cast<float>(c.maxSpecularFrames));
            for (int k = 0; k < 3; ++k) {
                accDiffuse.v[k] = hd.v[k] + (noisyDiffuse.v[k] - hd.v[k]) / length.v[0];
                accSpecular.v[k] = hs.v[k] + (noisySpecular.v[k] - hs.v[k]) / length.v[1];
            }
        }
        store(d, &out[0], x, y, accDiffuse);
        store(d, &out[1], x, y, accSpecular);
        store(d, &out[2], x, y, length);
    });
}

KERNEL void nrd_atrous(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<PassConstants>(binding(d, 0));
    const SgpuView* in = binding(d, 1);
    const SgpuView* out = binding(d, 2);
    const SgpuView *normals = &in[0], *viewZs = &in[1], *diffuse = &in[2], *specular = &in[3];
    static const float kernel[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (!inRect(c, x, y)) return;
        const Float4 centreDiffuse = load(d, diffuse, x, y), centreSpecular = load(d, specular, x, y);
        const float viewZ = load(d, viewZs, x, y).v[0];
        if (background(c, viewZ)) {
            store(d, &out[0], x, y, centreDiffuse);
            store(d, &out[1], x, y, centreSpecular);
            return;
        }
        float n[3];
        decodeNormal(load(d, normals, x, y), n);
        float slope[2];
        depthSlope(d, viewZs, c, x, y, viewZ, slope);
        double sumD[3] = {0, 0, 0}, sumS[3] = {0, 0, 0}, weights = 0;
        const int step = static_cast<int>(std::max(c.stepSize, 1u));
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) {
                const int qx = static_cast<int>(x) + i * step, qy = static_cast<int>(y) + j * step;
                if (qx < 0 || qy < 0 || qx >= static_cast<int>(c.rectWidth) || qy >= static_cast<int>(c.rectHeight)) continue;
                const float qz = load(d, viewZs, qx, qy).v[0];
                if (background(c, qz)) continue;
                float qn[3];
                decodeNormal(load(d, normals, qx, qy), qn);
                const float wn = std::pow(std::max(dot3(n, qn), 0.0f), c.normalPower);
                const float expected = (slope[0] * std::abs(i) + slope[1] * std::abs(j)) * static_cast<float>(step);
                const float wz = std::exp(-std::fabs(qz - viewZ) / (c.depthThreshold * std::fabs(viewZ) + expected + 1e-4f));
                const double w = static_cast<double>(kernel[i + 2] * kernel[j + 2] * wn * wz);
                if (!(w > 0.0)) continue;
                const Float4 qd = load(d, diffuse, qx, qy), qs = load(d, specular, qx, qy);
                for (int k = 0; k < 3; ++k) {
                    sumD[k] += w * qd.v[k];
                    sumS[k] += w * qs.v[k];
                }
                weights += w;
            }
        Float4 outDiffuse = centreDiffuse, outSpecular = centreSpecular;  // alpha: the hit distance
        if (weights > 0.0)
            for (int k = 0; k < 3; ++k) {
                outDiffuse.v[k] = static_cast<float>(sumD[k] / weights);
                outSpecular.v[k] = static_cast<float>(sumS[k] / weights);
            }
        store(d, &out[0], x, y, outDiffuse);
        store(d, &out[1], x, y, outSpecular);
    });
}

KERNEL void nrd_history(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<PassConstants>(binding(d, 0));
    const SgpuView* in = binding(d, 1);
    const SgpuView* out = binding(d, 2);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (!inRect(c, x, y)) return;
        store(d, &out[0], x, y, load(d, &in[2], x, y));  // history diffuse
        store(d, &out[1], x, y, load(d, &in[3], x, y));  // history specular
        store(d, &out[2], x, y, load(d, &in[4], x, y));  // history length
        store(d, &out[3], x, y, load(d, &in[1], x, y));  // previous view Z
        store(d, &out[4], x, y, load(d, &in[0], x, y));  // previous normal-roughness
    });
}
