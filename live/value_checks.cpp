/*
 * Reads bounded whole numbers out of message objects and formats short texts for instances, layers
 * and memory sizes. Both readers go through wholeIn, which differs for them only in range and
 * error sentence.
 */
#include "live/value_checks.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "renderer/core/instance_transform.h"

namespace {

// A whole number in lo..hi, or the error sentence.
std::int64_t wholeIn(const nlohmann::json& object, std::string_view key, double lo, double hi, const char* error) {
    // A missing key, or a value that is no object at all, leaves 0, which then takes the same
    // range check: fine for an activity count, refused for a render size because 0 is below 16. A
    // key present with null throws.
    double value = 0;
    if (object.is_object()) {
        const auto found = object.find(std::string(key));
        if (found != object.end()) {
            if (!found->is_number()) throw InstanceTransformError(error);
            value = found->get<double>();
        }
    }
    // The range is settled before the cast, so the conversion to an integer is always defined.
    if (!std::isfinite(value) || value < lo || value > hi || std::floor(value) != value)
        throw InstanceTransformError(error);
    return static_cast<std::int64_t>(value);
}

std::string oneDecimal(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

std::int64_t readActivityCount(const nlohmann::json& object, std::string_view key) {
    return wholeIn(object, key, 0, 100000000, "Activity counts must be 0..100000000");
}

std::int64_t readRenderSize(const nlohmann::json& object, std::string_view key) {
    return wholeIn(object, key, 16, 8192, "Render width / height must be 16..8192");
}

std::string formatInstanceField(std::uint32_t id) { return "instance=" + std::to_string(id); }
std::string formatLayerField(std::uint32_t layer) { return "layer=" + std::to_string(layer); }
std::string formatInstanceLayerFields(std::uint32_t instance, std::uint32_t layer) {
    return formatInstanceField(instance) + " " + formatLayerField(layer);
}
// The divisor is binary: 1536 MiB gives "1.5".
std::string formatMiBAsGB(std::uint64_t mib) { return oneDecimal(static_cast<double>(mib) / 1024.0); }
std::string formatBytesAsGB(std::uint64_t bytes) { return oneDecimal(static_cast<double>(bytes) / 1073741824.0); }
