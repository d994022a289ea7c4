/*
 * Translates between the dialog's stored state and a record of control values, with the format and
 * number helpers this needs. fillRenderOutputControls turns state into texts and list indices and
 * shows a default where a stored 0 stands for it; readRenderOutputControls goes the other way,
 * parsing the texts in turn and stopping at the first bad one. The two must stay mirror images: a
 * new option belongs in both, with the same index order and the same meaning of a stored 0.
 */
#include "ui/render/output_controls.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace render_output {
namespace {

std::string_view skipLeadingSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    return text.substr(i);
}

// Drops blanks at the end but keeps tabs and leading blanks; a text of blanks alone ends up empty.
std::string stripTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// An index of -1 (nothing chosen) or above 2 becomes 0, so the enum casts in the reader get 0, 1
// or 2.
int indexOfChoice(int index) { return index == 2 ? 2 : index == 1 ? 1 : 0; }

}  // namespace

const char* imageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Exr: return "OpenEXR";
    case ImageFormat::Hdr: return "Radiance HDR";
    case ImageFormat::Pfm: return "PFM";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Tga: return "Targa";
    default: return "unknown";
    }
}

bool isSceneLinear(ImageFormat format, std::int32_t bitDepth) {
    return format == ImageFormat::Exr || format == ImageFormat::Hdr || format == ImageFormat::Pfm ||
           (format == ImageFormat::Tiff && effectiveBitDepth(format, static_cast<std::uint32_t>(bitDepth)) == 32);
}

bool formatHasAlpha(ImageFormat format) {
    return format == ImageFormat::Png || format == ImageFormat::Tiff || format == ImageFormat::Exr ||
           format == ImageFormat::Tga;
}

// Ids outside 1 to 28 are dropped, which also keeps the shift within the mask's 32 bits; order and
// duplicates are lost. {3, 1, 3, 40} gives bits 1 and 3, mask 10, and elementsOfMask(10) returns
// {1, 3}.
std::uint32_t elementMaskOf(const RenderElementList& elements) {
    std::uint32_t mask = 0;
    for (std::uint32_t id : elements) {
        if (id >= 1 && id <= 28) mask |= 1u << id;
    }
    return mask;
}

RenderElementList elementsOfMask(std::uint32_t mask) {
    RenderElementList list;
    for (std::uint32_t id = 1; id <= 28; ++id) {
        if (mask & (1u << id)) list.push_back(id);
    }
    return list;
}

std::optional<double> readWholeDecimal(std::string_view text) {
    text = skipLeadingSpace(text);
    double value = 0;
    // from_chars skips no white space and takes no leading '+', so "+5" is refused. The end
    // pointer must reach the end of the text: "0.5m" parses as 0.5, stops at the m and gives none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<long long> readWholeInteger(std::string_view text) {
    text = skipLeadingSpace(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Six significant digits hide float rounding: 0.01f widens to about 0.0099999998 and still prints
// as 0.01.
std::string formatShortNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

RenderOutputControls fillRenderOutputControls(const RenderOutputDialogState& state) {
    const OutputOptions& o = state.options;
    RenderOutputControls c;
    for (std::uint32_t i = 1; i <= 28; ++i) c.elements[i - 1] = (state.elementMask >> i) & 1u;
    // A depth other than 8, 16 or 32 shows as index 0, the format default. kDepths in the reader
    // is the inverse and must keep this order.
    c.bitDepthIndex = o.bitDepth == 32 ? 3 : o.bitDepth == 16 ? 2 : o.bitDepth == 8 ? 1 : 0;
    c.jpegQuality = std::to_string(o.jpegQuality);
    c.exrCompressionIndex = static_cast<int>(o.exrCompression);
    c.multiLayer = o.multilayer;
    c.alphaIndex = static_cast<int>(o.alpha);
    c.saveNoisy = o.noisy;
    c.acescg = o.colorSpace == OutputColorSpace::AcesCg;
    c.multiMatte = o.multiMatte;
    c.elementFormatIndex = static_cast<int>(o.elementFormat);
    c.elementVideo = o.elementVideo;
    c.denoiseElements = o.denoiseElements;
    c.aoRadius = formatShortNumber(o.aoRadius == 0.0f ? 1.0 : o.aoRadius);
    // The threshold doubles as the switch: 0 means adaptive sampling is off, and its field then
    // offers 0.01 as a starting value.
    c.adaptive = o.noiseThreshold > 0.0f;
    c.noiseThreshold = formatShortNumber(o.noiseThreshold == 0.0f ? 0.01 : o.noiseThreshold);
    c.minSamples = std::to_string(o.adaptiveMinSamples == 0 ? 16 : o.adaptiveMinSamples);
    c.sampleDensity = o.sampleDensity;
    c.framePadding = std::to_string(o.framePadding);
    c.namingPattern = o.namingPattern;
    return c;
}

std::string readRenderOutputControls(const RenderOutputControls& c, RenderOutputDialogState& state) {
    OutputOptions& o = state.options;
    // 1. Elements and the lists and boxes that cannot be wrong.
    state.elementMask = 0;
    for (std::uint32_t i = 1; i <= 28; ++i) {
        if (c.elements[i - 1]) state.elementMask |= 1u << i;
    }
    static constexpr std::int32_t kDepths[] = {0, 8, 16, 32};
    o.bitDepth = kDepths[c.bitDepthIndex < 0 ? 0 : c.bitDepthIndex > 3 ? 3 : c.bitDepthIndex];
    o.exrCompression = static_cast<ExrCompression>(indexOfChoice(c.exrCompressionIndex));
    o.multilayer = c.multiLayer;
    o.alpha = static_cast<AlphaMode>(indexOfChoice(c.alphaIndex));
    o.noisy = c.saveNoisy;
    o.colorSpace = c.acescg ? OutputColorSpace::AcesCg : OutputColorSpace::Rec709;
    // 2. MultiMatte: at most three names.
    const std::string matte = stripTrailingSpaces(c.multiMatte.substr(0, 511));
    std::size_t commas = 0;
    for (char ch : matte) commas += ch == ',';
    // Two commas separate three names: "a,b,c" passes, "a,b,c,d" is refused. On refusal the
    // previous multiMatte stays in place.
    if (matte.find(';') != std::string::npos || commas > 2) return "MultiMatte: up to three object names, separated by commas.";
    o.multiMatte = matte;
    // 3. Element files, movies, denoised elements.
    o.elementFormat = static_cast<ElementFormat>(indexOfChoice(c.elementFormatIndex));
    o.elementVideo = c.elementVideo;
    o.denoiseElements = c.denoiseElements;
    // 4. Ambient occlusion radius; 1 m is the default and stored as 0.
    if (c.aoRadius.empty()) {
        o.aoRadius = 0.0f;
    } else {
        const std::optional<double> r = readWholeDecimal(c.aoRadius);
        // from_chars also accepts "nan" and "inf". The range test is negated as a whole so that
        // NaN, whose comparisons are all false, is refused as well.
        if (!r || !(*r > 0.0 && *r <= 10000.0)) return "Ambient occlusion radius must be a distance in meters (0 < r <= 10000).";
        o.aoRadius = *r == 1.0 ? 0.0f : static_cast<float>(*r);
    }
    // 5. Adaptive sampling, all three fields switched off together.
    if (c.adaptive) {
        // These texts are parsed only while the box is ticked, so a bad value left in the
        // switched-off fields cannot block OK.
        const std::optional<double> t = readWholeDecimal(c.noiseThreshold);
        if (!t || !(*t > 0.0 && *t <= 1.0)) return "Noise threshold must be above 0 and at most 1 (V-Ray default 0.01).";
        o.noiseThreshold = static_cast<float>(*t);
        const std::optional<long long> n = readWholeInteger(c.minSamples);
        if (!n || *n < 1 || *n > 100000) return "Minimum samples must be 1 to 100000.";
        // 16 is the default and is stored as 0, which the fill function shows as 16 again; 32 is
        // stored as 32.
        o.adaptiveMinSamples = *n == 16 ? 0 : static_cast<std::int32_t>(*n);
        o.sampleDensity = c.sampleDensity;
    } else {
        o.noiseThreshold = 0.0f;
        o.adaptiveMinSamples = 0;
        o.sampleDensity = false;
    }
    // 6. JPEG quality, whatever the format.
    const std::optional<long long> q = readWholeInteger(c.jpegQuality);
    if (!q || *q < 1 || *q > 100) return "JPEG quality must be 1 to 100.";
    o.jpegQuality = static_cast<std::int32_t>(*q);
    // 7. Frame padding.
    const std::optional<long long> p = readWholeInteger(c.framePadding);
    if (!p || *p < 1 || *p > 10) return "Frame padding must be 1 to 10 digits.";
    o.framePadding = static_cast<std::int32_t>(*p);
    // 8. Naming pattern.
    o.namingPattern = stripTrailingSpaces(c.namingPattern.substr(0, 511));
    // The pattern is already stored when it is checked. A refusal arrives as
    // std::invalid_argument, whose text starts the message; other exceptions pass through to the
    // caller.
    try {
        validateNamingPattern(o.namingPattern);
    } catch (const std::invalid_argument& refusal) {
        return std::string(refusal.what()) + ".\nUse <name>, <element> and <frame>, e.g. <name>.<element>.<frame>";
    }
    return {};
}

}  // namespace render_output
