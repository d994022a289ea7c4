/*
 * Formats a flat array of counters as JSON text by walking three key tables in step with the
 * counter layout. Reads go through one bounds-checked lambda, so a short buffer yields zeros
 * instead of an overrun. Commas are placed by position, because JSON allows none after a last
 * element.
 */
#include "renderer/lights/emitter_diagnostics.h"

#include <algorithm>

#include "kernels/lights/light_layout.h"

namespace {

using namespace light_layout;

// The position of a name is the index of its counter, so reordering this list relabels the output.
// Too many names for kNamedCounters fail to compile, while too few would leave null pointers at
// the end.
constexpr const char* kCounterKeys[kNamedCounters] = {
    "attempts", "geometric_candidates", "supported_directions", "nonzero_weights", "visible", "blocked",
    "blocked_glass", "blocked_opaque", "blocker_not_found", "crossed_glass_candidates", "shadow_traversal_limit",
    "suppressed_refracted_emitter_hits", "suppressed_refracted_environment_hits"};
constexpr const char* kKindKeys[kShadowStatKinds] = {"sun", "environment", "local", "portal", "emitter", "other"};
constexpr const char* kFieldKeys[kShadowStatFields] = {"rays", "walk", "walk_opaque", "walk_visible",
                                                       "walk_iterations", "walk_first_opaque", "scalar_blocked",
                                                       "walk_limit"};

}  // namespace

std::string emitterDiagnosticsText(std::span<const std::uint32_t> c, std::uint32_t blockedByLayerEnd) {
    auto n = [&](std::uint32_t i) { return std::to_string(i < c.size() ? c[i] : 0u); };
    std::string out = "{\n";
    out += "  \"format\": \"K4EmitterDiagnostics\",\n";
    out += "  \"source_parity_verified\": false,\n";
    out += "  \"counters\": {\n";
    for (std::uint32_t i = 0; i < kNamedCounters; ++i)
        out += std::string("    \"") + kCounterKeys[i] + "\": " + n(i) + (i + 1 < kNamedCounters ? ",\n" : "\n");
    out += "  },\n";
    out += "  \"blocked_by_layer\": [";
    // The clamp keeps the per-layer list from running into the shadow statistics. An end at or
    // below kBlockedByLayerStart gives an empty list.
    const std::uint32_t end = std::min<std::uint32_t>(blockedByLayerEnd, kShadowStatsStart);
    for (std::uint32_t i = kBlockedByLayerStart; i < end; ++i) out += (i > kBlockedByLayerStart ? "," : "") + n(i);
    out += "],\n";
    out += "  \"shadow_stats\": {\n";
    for (std::uint32_t k = 0; k < kShadowStatKinds; ++k) {
        out += std::string("    \"") + kKindKeys[k] + "\": {";
        // Kinds lie 8 words apart: kind 2 ("local"), field 3 ("walk_visible") reads word
        // kShadowStatsStart + 19.
        for (std::uint32_t j = 0; j < kShadowStatFields; ++j)
            out += std::string(j ? ", " : "") + "\"" + kFieldKeys[j] + "\": " + n(kShadowStatsStart + 8 * k + j);
        out += k + 1 < kShadowStatKinds ? "},\n" : "}\n";
    }
    out += "  },\n";
    out += "  \"occluder_check\": {\"answered_zero\": " + n(kOccluderAnsweredZero) +
           ", \"walk_got_through\": " + n(kOccluderWalkGotThrough) + "\n";
    out += "  }\n";
    out += "}\n";
    return out;
}
