/*
 * Converts light types to stored words and back through one table, and checks override ids against
 * two separate ranges.
 */
#include "app/records/viewer_light.h"

#include <array>

namespace {

// The index is the ViewerLightType value, so the order must follow the enum: 2 gives "rect".
constexpr std::array<std::string_view, 7> kTypeWords = {"point", "spot", "rect", "sphere", "disc", "directional", "ies"};

}  // namespace

std::string_view viewerLightTypeWord(std::int32_t type) {
    if (type < 0 || type >= static_cast<std::int32_t>(kTypeWords.size())) return {};
    return kTypeWords[static_cast<std::size_t>(type)];
}

std::optional<std::int32_t> viewerLightTypeFromWord(std::string_view word) {
    for (std::size_t i = 0; i < kTypeWords.size(); ++i)
        if (kTypeWords[i] == word) return static_cast<std::int32_t>(i);
    return std::nullopt;
}

bool isValidLightOverrideId(std::int32_t id) {
    // Ids in the gap 4096..65535 are refused.
    return (id >= 0 && id <= kLightOverrideSceneLast) || (id >= kLightOverrideInteriorMaps && id <= kLightOverrideIdLast);
}
