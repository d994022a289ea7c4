#pragma once
// JSON numbers as integers with a defined result for every value the JSON layer holds:
// whole and in range checks for exact readers, and truncation with wrap-around for the
// helpers whose answers are taken modulo a power of two.

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace json_integers {

// True when v is finite, whole and within [min, max].
inline bool wholeIn(double v, double min, double max) {
    return std::isfinite(v) && std::floor(v) == v && v >= min && v <= max;
}

// The number truncated toward zero and taken modulo 2^64 (negative values wrap).
inline std::uint64_t wrapped64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    const double v = std::trunc(value.get<double>());
    if (!std::isfinite(v)) return 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    // Inside the signed range the conversion is exact and the cast wraps negatives.
    if (v > -kTwo63 && v < kTwo63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    // Outside it every double is a multiple of 2^11, so the remainder and the sum are exact.
    double r = std::fmod(v, kTwo64);
    if (r < 0) r += kTwo64;
    if (r >= kTwo64) r = 0;
    const double high = std::floor(r / 4294967296.0);
    const double low = r - high * 4294967296.0;
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
}

// A number a peer sent as an id: a whole number from 0 up to the largest double below 2^64,
// else none (also for values that are not numbers).
inline std::optional<std::uint64_t> wholeUnsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (value.is_number_float() && wholeIn(value.get<double>(), 0, 18446744073709549568.0))
        return static_cast<std::uint64_t>(value.get<double>());
    return std::nullopt;
}

// The low 32 bits of the truncated number.
inline std::uint32_t wrapped32(const nlohmann::json& value) { return static_cast<std::uint32_t>(wrapped64(value)); }

// A number of 0 or more truncated toward zero, when it fits 64 bits; nothing for a negative,
// non-finite or too large number and for a value that is not a number.
inline std::optional<std::uint64_t> unsignedTruncated(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (!value.is_number_float()) return std::nullopt;
    const double v = std::trunc(value.get<double>());
    if (!std::isfinite(v) || v < 0.0 || v >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

}  // namespace json_integers
