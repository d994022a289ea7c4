#pragma once
// Sample parity: a final render traces fewer samples than it was asked for, following a
// curve, while reporting the asked number. The settings are read once per process from
// HALCYTE_SAMPLE_PARITY ("0" alone switches it off), HALCYTE_SAMPLE_PARITY_CURVE ("scale,
// exponent") and HALCYTE_SAMPLE_PARITY_DEEP_NEE (one digit 0..7).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SampleParitySettings {
    bool enabled = true;
    double scale = 1.3333333333333333;
    double exponent = 1.0;
    std::int32_t deepNee = -1;
};

// The settings from the three texts as the environment holds them (none: unset).
SampleParitySettings parseSampleParitySettings(std::optional<std::string_view> enabled,
                                               std::optional<std::string_view> curve,
                                               std::optional<std::string_view> deepNee);
// The process's settings, read on first use.
const SampleParitySettings& sampleParitySettings();

// The samples traced for `samples` asked: unchanged when parity is off, `skip` is set, fewer
// than 2 are asked or the curve is not positive; else ceil(samples^exponent / scale - 1e-9),
// at least 1 and at most `samples`.
std::uint32_t paritySampleCount(std::uint32_t samples, bool skip, const SampleParitySettings& settings);

// The plain words that follow a "SAMPLE PARITY" line when fewer samples are traced than
// asked: " (traces 48 of the 64 samples asked; HALCYTE_SAMPLE_PARITY=0 traces them all)";
// empty when every sample asked is traced.
std::string sampleParityNote(std::uint32_t requested, std::uint32_t traced);

// The sample count a high-quality render shows for the renderer's count, when `requested`
// samples were asked and `traced` are traced.
std::uint32_t displaySamples(std::uint32_t rendererSamples, std::uint32_t requested, std::uint32_t traced);

// Sets the process-wide deep next-event-estimation level of parity frames (-1 none).
void setParityDeepNeeLevel(std::int32_t level);
