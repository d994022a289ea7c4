#pragma once
// The caustic photon pass's setup rows and photon grid as the kernels read them
// (kernels/frame/caustic_contract.h), with the gather the -caus trace kernels run at their
// diffuse vertices. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/frame/caustic_contract.h"
#include "kernels/path/path_state.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_abi.h"

namespace path {

// The setup rows and the grid as a kernel reads them.
struct CausticView {
    const SgpuView* grid = nullptr;
    const SgpuView* setup = nullptr;
    float radius = 0;
    float planeFraction = 0.25f;
    std::uint32_t photons = 0, sources = 0, spheres = 0, levelMask = 0;
    bool active = false;

    std::uint32_t word(std::uint32_t row, std::uint32_t w) const {
        const std::uint64_t at = (std::uint64_t(row) * 4 + w) * 4;
        if (!setup || !setup->data || at + 4 > setup->size) return 0;
        std::uint32_t v;
        std::memcpy(&v, setup->data + at, 4);
        return v;
    }
    float value(std::uint32_t row, std::uint32_t w) const { return shading::floatOf(word(row, w)); }

    void open(const SgpuView* gridView, const SgpuView* setupView) {
        using namespace caustic_contract;
        grid = gridView && gridView->data && gridView->size >= kGridBytes ? gridView : nullptr;
        setup = setupView;
        radius = value(kRowHeader, 0);
        photons = word(kRowHeader, 2);
        if (photons > kMaxPhotons) photons = kMaxPhotons;
        active = grid && word(kRowHeader, 3) == 1 && radius > 0 && std::isfinite(radius);
        sources = word(kRowRotation, 3);
        spheres = word(kRowRotation + 1, 3);
        if (sources > 16) sources = 16;
        if (spheres > 32) spheres = 32;
        const float c = value(kRowRotation + 2, 3);
        if (c > 0 && c <= 1) planeFraction = c;
        levelMask = word(kRowLevels, 3) & 0xFFFFu;
    }

    std::uint32_t* words() const { return reinterpret_cast<std::uint32_t*>(grid->data); }
    // Cell edge of a level: the photon radius doubled per level.
    float cellEdge(std::uint32_t level) const { return radius * static_cast<float>(1u << level); }

    // The irradiance the stored photons bring to point x on a surface with normal n (towards
    // the viewer): every level's photons within half its cell edge, on the same side and
    // near the tangent plane, over the disc's area. Summed in fixed point.
    V3 irradiance(V3 x, V3 n) const {
        using namespace caustic_contract;
        if (!active) return {};
        std::int64_t sum[3] = {0, 0, 0};
        const std::uint32_t* g = words();
        const PhotonRecord* records = reinterpret_cast<const PhotonRecord*>(g + kFirstRecordWord);
        for (std::uint32_t level = 0; level < kMaxLevels; ++level) {
            if (!(levelMask >> level & 1u)) continue;
            const float edge = cellEdge(level), h = 0.5f * edge, h2 = h * h;
            const float inv = 1.0f / edge;
            const float area = shading::kPi * h2;
            const float fx = x.x * inv, fy = x.y * inv, fz = x.z * inv;
            const std::int32_t cx = cellCoordinate(fx), cy = cellCoordinate(fy), cz = cellCoordinate(fz);
            // The disc of radius edge / 2 reaches the cell of x and its nearer neighbour per axis.
            const std::int32_t sx = fx - cx < 0.5f ? -1 : 1, sy = fy - cy < 0.5f ? -1 : 1, sz = fz - cz < 0.5f ? -1 : 1;
            for (int k = 0; k < 8; ++k) {
                const std::uint32_t cell = cellOf(cx + ((k & 1) ? sx : 0), cy + ((k & 2) ? sy : 0), cz + ((k & 4) ? sz : 0), level);
                std::uint32_t link = g[kHeaderWords + cell];
                for (std::uint32_t guard = 0; link != 0 && guard < kMaxPhotons; ++guard) {
                    if ((link & 0xFFFFFFu) > kMaxPhotons) break;  // not a record of this grid
                    const PhotonRecord& r = records[(link & 0xFFFFFFu) - 1];
                    link = r.link & 0xFFFFFFu;
                    if ((r.link >> 24 & 0xFu) != level) continue;
                    const V3 d = V3{r.position[0], r.position[1], r.position[2]} - x;
                    if (shading::dot(d, d) >= h2) continue;
                    if (std::fabs(shading::dot(d, n)) > planeFraction * h) continue;
                    if (shading::dot(unpackOctahedral(r.normal), n) <= 0) continue;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += static_cast<std::int64_t>(std::llround(static_cast<double>(r.flux[c] / area) * kGatherScale));
                }
            }
        }
        return V3{static_cast<float>(sum[0] / kGatherScale), static_cast<float>(sum[1] / kGatherScale),
                  static_cast<float>(sum[2] / kGatherScale)};
    }
};

}  // namespace path
