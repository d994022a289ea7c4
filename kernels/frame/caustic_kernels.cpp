// The caustic photon pass: caustic-clear empties the photon grid, caustic-photons shoots
// the frame's photons into it (with the normal encodings of the trace kernels), and the
// trace kernels ray[-shadow]-ld-caus gather them at their diffuse vertices.

#include <algorithm>
#include <cstring>

#include "kernels/frame/trace_entry.h"
#include "kernels/path/caustics.h"

using namespace trace_entry;

namespace {

inline constexpr std::uint32_t CAUS = trace_layout::kVariantCaustics;

// Entries pass only the normal encoding, since CAUS is added here to both the frame setup and the
// shooter, whose variants must agree.
template <std::uint32_t Variant>
void photons(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant | CAUS>(d, frame);
    path::PhotonShooter<Variant | CAUS> shooter(frame, frame.caustics, d->host);
    // Each group takes 64 consecutive photon indices, so groups never share a photon: group 3
    // starts at index 192 and ends at 255.
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
        shooter.shoot(gx * caustic_contract::kPhotonGroupSize, caustic_contract::kPhotonGroupSize);
}

}  // namespace

// Zeroing is enough to empty the grid, because heads and links store a record index + 1 and 0 ends
// a list.
HALCYTE_KERNEL void caustic_clear(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* grid = sgpu_kernel::binding(d, 0);
    if (!grid || !grid->data) return;
    const std::uint64_t words = grid->size / 4;
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        const std::uint64_t from = std::uint64_t(gx) * caustic_contract::kClearWordsPerGroup;
        // Clips the last group to the buffer: with the full 8388672 words, group 8192 starts at
        // word 8388608 and clears just 64.
        const std::uint64_t to = std::min<std::uint64_t>(words, from + caustic_contract::kClearWordsPerGroup);
        // For a group wholly past a smaller grid, `to` falls below `from` and the unsigned length
        // would wrap to a huge value.
        if (from < to) std::memset(grid->data + from * 4, 0, (to - from) * 4);
    }
}

HALCYTE_KERNEL void caustic_photons(const SgpuDispatch* d, const SgpuGroupRange* g) { photons<0>(d, g); }
HALCYTE_KERNEL void caustic_photons_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { photons<OCT>(d, g); }
HALCYTE_KERNEL void caustic_photons_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) {
    photons<OCT | DIF>(d, g);
}

// The same three encodings as the photon entries, first without S, then with it.
TRACE_ENTRY(trace_ld_caus, LD | CAUS)
TRACE_ENTRY(trace_ld_caus_oct, LD | CAUS | OCT)
TRACE_ENTRY(trace_ld_caus_oct_diffuse, LD | CAUS | OCT | DIF)
TRACE_ENTRY(trace_shadow_ld_caus, S | LD | CAUS)
TRACE_ENTRY(trace_shadow_ld_caus_oct, S | LD | CAUS | OCT)
TRACE_ENTRY(trace_shadow_ld_caus_oct_diffuse, S | LD | CAUS | OCT | DIF)
