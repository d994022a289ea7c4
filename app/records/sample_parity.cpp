/*
 * Decides how many samples a final render really traces and how that smaller number is presented.
 * The settings texts are parsed into one record that is cached for the process. paritySampleCount
 * turns an asked count into a traced one. The note and the displayed count then work back from the
 * asked and traced numbers.
 */
#include "app/records/sample_parity.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <string>

#include "app/process/switches.h"

namespace {

// The whole text must be one number: from_chars skips no leading blanks, and the pointer check
// rejects trailing characters, so " 2" and "2x" both fail.
bool parseNumber(std::string_view text, double& out) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::atomic<std::int32_t> deepNeeLevel{-1};

}  // namespace

SampleParitySettings parseSampleParitySettings(std::optional<std::string_view> enabled,
                                               std::optional<std::string_view> curve,
                                               std::optional<std::string_view> deepNee) {
    SampleParitySettings s;
    s.enabled = !(enabled && *enabled == "0");
    if (curve) {
        const std::size_t comma = curve->find(',');
        double scale = 0, exponent = 0;
        // Both numbers are taken or neither, so a bad exponent never leaves a lone new scale. The
        // comparisons also turn away a parsed NaN or infinity.
        if (comma != std::string_view::npos && parseNumber(curve->substr(0, comma), scale) &&
            parseNumber(curve->substr(comma + 1), exponent) && scale > 0 && scale < 1000000 && exponent > 0 &&
            exponent < 4) {
            s.scale = scale;
            s.exponent = exponent;
        }
    }
    if (deepNee && deepNee->size() == 1 && (*deepNee)[0] >= '0' && (*deepNee)[0] <= '7')
        s.deepNee = (*deepNee)[0] - '0';
    return s;
}

const SampleParitySettings& sampleParitySettings() {
    static const SampleParitySettings settings = [] {
        const auto a = switches::text("HALCYTE_SAMPLE_PARITY");
        const auto b = switches::text("HALCYTE_SAMPLE_PARITY_CURVE");
        const auto c = switches::text("HALCYTE_SAMPLE_PARITY_DEEP_NEE");
        auto view = [](const std::optional<std::string>& t) {
            return t ? std::optional<std::string_view>(*t) : std::nullopt;
        };
        // The views point into a, b and c, which outlive the parse; the returned record keeps no
        // view.
        return parseSampleParitySettings(view(a), view(b), view(c));
    }();
    return settings;
}

std::uint32_t paritySampleCount(std::uint32_t samples, bool skip, const SampleParitySettings& s) {
    if (!s.enabled || skip || samples < 2 || !(s.scale > 0) || !(s.exponent > 0)) return samples;
    // With the default curve 65 samples give 48.75, hence 49. The 1e-9 stops rounding noise just
    // above a whole number from costing one more sample.
    const double n = std::ceil(std::pow(static_cast<double>(samples), s.exponent) / s.scale - 1e-9);
    if (!(n >= 1)) return 1;
    // Comparing as double before the cast keeps a result too large for 32 bits from being
    // converted.
    return n >= samples ? samples : static_cast<std::uint32_t>(n);
}

std::string sampleParityNote(std::uint32_t requested, std::uint32_t traced) {
    if (traced >= requested) return {};
    return " (traces " + std::to_string(traced) + " of the " + std::to_string(requested) +
           " samples asked; HALCYTE_SAMPLE_PARITY=0 traces them all)";
}

std::uint32_t displaySamples(std::uint32_t rendererSamples, std::uint32_t requested, std::uint32_t traced) {
    if (traced == requested) return rendererSamples;
    if (traced == 0) return 0;
    if (rendererSamples >= traced) return requested;
    // The product of two 32-bit counts needs 64 bits. For 24 of 48 traced and 64 requested this
    // shows 24 * 64 / 48 = 32.
    const std::uint64_t scaled = static_cast<std::uint64_t>(rendererSamples) * requested / traced;
    return scaled < requested ? static_cast<std::uint32_t>(scaled) : requested;
}

void setParityDeepNeeLevel(std::int32_t level) { deepNeeLevel.store(level); }
