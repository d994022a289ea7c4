#pragma once
// The emitter diagnostics counters as the trace kernels keep them: counted per 8 x 8 group
// in plain integers and added to the counter buffer (u15) once per group, one atomic per
// word that moved. Counted only when the emitter table's header asks for them.
//
// What the named counters count, for next-event samples of emissive triangles:
//   attempts               the light class chosen was the emissive triangles
//   geometric_candidates   the point drawn lies on a triangle of positive area, apart from the receiver
//   supported_directions   the direction leaves the receiver above its surface and meets the
//                          triangle's front with light
//   nonzero_weights        the sample carries light and its shadow ray is set up (traced, or
//                          left out by the NEE visibility cache)
//   visible, blocked       the shadow ray got through, or not
//   blocked_glass, blocked_opaque, blocker_not_found
//                          what stopped a blocked ray: the nearest surface that stops light is a
//                          glass face, another face, or none was found on a second look
//   crossed_glass_candidates   a ray that got through after crossing tinting glass
//   shadow_traversal_limit     a ray whose walk through glass stopped at the step limit
//   suppressed_refracted_emitter_hits, suppressed_refracted_environment_hits
//                          -shadow kernels: a scattered ray refracted through glass that shadow
//                          rays pass met a sampled emitter triangle, or the sky or sun, and
//                          added nothing, since the light sample before it covered that light
// blocked_by_layer counts blocked rays by the blocker's material row. The shadow statistics
// cover every shadow ray by the light class it was traced for.
// Header only.

#include <cstdint>

#include "kernels/lights/light_layout.h"
#include "kernels/path/ray_queries.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

namespace counter {
inline constexpr std::uint32_t kAttempts = 0, kGeometricCandidates = 1, kSupportedDirections = 2, kNonzeroWeights = 3,
                               kVisible = 4, kBlocked = 5, kBlockedGlass = 6, kBlockedOpaque = 7, kBlockerNotFound = 8,
                               kCrossedGlass = 9, kTraversalLimit = 10, kSuppressedEmitter = 11,
                               kSuppressedEnvironment = 12;
}  // namespace counter

// Light kinds of the shadow statistics.
namespace shadow_kind {
inline constexpr std::uint8_t kSun = 0, kEnvironment = 1, kLocal = 2, kPortal = 3, kEmitter = 4, kOther = 5;
}  // namespace shadow_kind

class DiagnosticCounts {
public:
    bool on = false;

    // Diagnostics are on when the emitter header says so and the buffer holds every word.
    void open(bool asked, const SgpuView* view, const SgpuHost* host) {
        buffer_ = view;
        host_ = host;
        on = asked && view && view->data && view->size >= std::uint64_t(light_layout::kDiagnosticCounterWords) * 4;
        clear();
    }
    void count(std::uint32_t named) {
        if (on) ++named_[named];
    }
    void blockedBy(std::uint32_t row) {
        if (!on) return;
        if (row + light_layout::kBlockedByLayerStart >= light_layout::kShadowStatsStart) return;
        for (std::uint32_t k = 0; k < layers_; ++k)
            if (layerRow_[k] == row) {
                ++layerCount_[k];
                return;
            }
        if (layers_ == kLayerSlots) {  // more rows than slots: this one goes straight to the buffer
            host_->atomicAddU32(words() + light_layout::kBlockedByLayerStart + row, 1);
            return;
        }
        layerRow_[layers_] = row;
        layerCount_[layers_++] = 1;
    }
    // One shadow ray of light kind `kind` and how it fared.
    void shadowRay(std::uint8_t kind, const ShadowTrace& t, bool clear) {
        if (!on || kind >= light_layout::kShadowStatKinds) return;
        std::uint32_t* s = stats_[kind];
        ++s[0];
        if (t.walked) {
            ++s[1];
            if (t.walkLimit) ++s[7];
            else if (clear) ++s[3];
            else ++s[2];
            s[4] += t.walkSteps;
            if (t.walkFirstOpaque) ++s[5];
        }
        if (t.blocked) ++s[6];
    }

    // Adds the group's counts to the buffer and starts again.
    void flush() {
        if (!on) return;
        const SgpuHost* host = host_;
        std::uint32_t* words = this->words();
        for (std::uint32_t k = 0; k < light_layout::kNamedCounters; ++k)
            if (named_[k]) host->atomicAddU32(words + k, named_[k]);
        for (std::uint32_t k = 0; k < layers_; ++k)
            host->atomicAddU32(words + light_layout::kBlockedByLayerStart + layerRow_[k], layerCount_[k]);
        for (std::uint32_t kind = 0; kind < light_layout::kShadowStatKinds; ++kind)
            for (std::uint32_t j = 0; j < light_layout::kShadowStatFields; ++j)
                if (stats_[kind][j])
                    host->atomicAddU32(words + light_layout::kShadowStatsStart + kind * light_layout::kShadowStatFields + j,
                                       stats_[kind][j]);
        clear();
    }

private:
    static constexpr std::uint32_t kLayerSlots = 64;
    const SgpuView* buffer_ = nullptr;
    const SgpuHost* host_ = nullptr;
    std::uint32_t* words() const { return reinterpret_cast<std::uint32_t*>(buffer_->data); }
    std::uint32_t named_[light_layout::kNamedCounters] = {};
    std::uint32_t layerRow_[kLayerSlots] = {}, layerCount_[kLayerSlots] = {};
    std::uint32_t layers_ = 0;
    std::uint32_t stats_[light_layout::kShadowStatKinds][light_layout::kShadowStatFields] = {};

    void clear() {
        for (std::uint32_t& w : named_) w = 0;
        for (auto& kind : stats_)
            for (std::uint32_t& w : kind) w = 0;
        layers_ = 0;
    }
};

}  // namespace path
