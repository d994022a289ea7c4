#pragma once
// How a final render writes its files, and the compact output-options text
// ("depth=16;exr=zip;multilayer=1;alpha=straight") that users, project files and
// sequence files use for it.

#include <cstdint>
#include <string>
#include <string_view>

enum class ExrCompression : std::uint8_t { None = 0, Zips = 1, Zip = 2 };
enum class AlphaMode : std::uint8_t { None = 0, Straight = 1, Premultiplied = 2 };
enum class OutputColorSpace : std::uint8_t { Rec709 = 0, AcesCg = 1 };
enum class ElementFormat : std::uint8_t { Auto = 0, Same = 1, Exr = 2 };
enum class VideoCodec : std::uint8_t { H264 = 0, Hevc = 1, ProRes422 = 2, ProRes4444 = 3, None = 4 };
enum class LightSelectMode : std::uint8_t { Full = 0, Direct = 1, Indirect = 2, Split = 3 };

struct OutputOptions {
    std::int32_t bitDepth = 0;  // 0: the format's own choice; else 8, 16 or 32
    std::int32_t jpegQuality = 95;
    ExrCompression exrCompression = ExrCompression::Zip;
    bool multilayer = false;
    AlphaMode alpha = AlphaMode::None;
    bool noisy = false;
    OutputColorSpace colorSpace = OutputColorSpace::Rec709;
    std::string multiMatte;  // up to three object names separated by ","
    ElementFormat elementFormat = ElementFormat::Auto;
    std::string namingPattern;  // empty: default naming
    std::int32_t framePadding = 4;
    VideoCodec videoCodec = VideoCodec::H264;
    bool elementVideo = false;
    std::string lightSelect;  // canonical light select text or the preset "auto" / "each"; empty: none
    LightSelectMode lightSelectMode = LightSelectMode::Full;
    bool denoiseElements = false;
    float aoRadius = 0.0f;  // metres; 0 not set
    // Per-job sampling switches rather than file-format choices.
    float noiseThreshold = 0.0f;  // 0 off .. 1
    std::int32_t adaptiveMinSamples = 0;  // 0 not set (16 is used)
    bool sampleDensity = false;

    // Every member at its default (floats compared exactly, so a NaN is never default).
    bool isDefault() const;
    bool operator==(const OutputOptions&) const = default;
};

// Parses an output-options text; throws std::invalid_argument with one sentence.
OutputOptions parseOutputOptions(std::string_view textValue);

// The text of the members that differ from their defaults, in member order, which
// parseOutputOptions reads back to the same record.
std::string formatOutputOptions(const OutputOptions& options);

// True when the options differ from the defaults in more than the sampling switches
// (noise threshold, adaptive minimum samples, sample density).
bool hasCustomOutputOptions(const OutputOptions& options);

// A count of 1 to 6 decimal digits within [minimum, maximum]; else "Invalid output "
// + word, or "Output " + word + " out of range".
std::int32_t parseOutputCount(std::string_view value, std::int32_t minimum, std::int32_t maximum,
                              std::string_view word);

// "1"/"true" or "0"/"false" (already lower-cased); else "Invalid output " + word.
bool parseOutputFlag(std::string_view value, std::string_view word);
