#pragma once
// Checks of numbers a Live Link message carries, and the texts that name a live edit's
// subject and the studio's video-memory figures.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// "adding" and "failed_total" of an activity message: whole, 0..100000000; a missing key
// counts 0. Throws InstanceTransformError "Activity counts must be 0..100000000".
std::int64_t readActivityCount(const nlohmann::json& object, std::string_view key);
// "width" and "height" of a render request: whole, 16..8192. Throws InstanceTransformError
// "Render width / height must be 16..8192".
std::int64_t readRenderSize(const nlohmann::json& object, std::string_view key);

std::string formatInstanceField(std::uint32_t id);
std::string formatLayerField(std::uint32_t layer);
std::string formatInstanceLayerFields(std::uint32_t instance, std::uint32_t layer);
// Gigabytes with one decimal ("%.1f") of MiB and of bytes.
std::string formatMiBAsGB(std::uint64_t mib);
std::string formatBytesAsGB(std::uint64_t bytes);
