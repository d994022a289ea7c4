/*
 * Reads output options from one line of text such as "depth=16;exr=zip" and writes them back in
 * the same form. The parser splits the text at semicolons, lower-cases each key, refuses repeats
 * and hands each item to a single dispatcher that checks the value and stores it. The formatter
 * uses the same word tables in the other direction and leaves out settings at their defaults. Bad
 * input raises std::invalid_argument, so a caller gets either a complete record or none.
 */
#include "app/records/output_options.h"
#include "platform/os/ascii_text.h"

#include "app/process/number_text.h"
#include "app/records/light_select.h"
#include "app/records/render_elements.h"
#include "platform/os/utf8_text.h"

#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kMaxMultiMatteLength = 600;  // UTF-16 units
// At most 999999 fits, so the later cast to a 32-bit integer cannot overflow.
constexpr std::size_t kMaxCountDigits = 6;
// Nine significant digits bring every float back to the same value.
constexpr int kFloatDigits = 9;

// Strips spaces only, not tabs. The result points into the caller's text and must not outlive it.
std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Being noreturn, it lets callers use a checked value straight after the test.
[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

// Index of `value` in `words`, or -1.
template <std::size_t N>
int wordIndex(std::string_view value, const std::string_view (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == words[i]) return static_cast<int>(i);
    }
    return -1;
}

// The minimum must not be negative, because the cast to unsigned would turn it into a huge bound.
// Length is checked first and counts leading zeros, so the seven characters "0000008" are invalid
// rather than read as 8.
std::int32_t parseDigitsInRange(std::string_view value, std::int32_t minimum, std::int32_t maximum,
                                std::string_view word) {
    auto number = value.size() <= kMaxCountDigits ? number_text::wholeDigits(value) : std::nullopt;
    if (!number) fail("Invalid output " + std::string(word));
    if (*number < static_cast<std::uint64_t>(minimum) || *number > static_cast<std::uint64_t>(maximum)) {
        fail("Output " + std::string(word) + " out of range");
    }
    return static_cast<std::int32_t>(*number);
}

// A whole C-syntax number as a 32-bit float inside [low, high] (low excluded when asked).
float parseRangedFloat(std::string_view value, double low, bool lowIncluded, double high, const char* message) {
    auto number = number_text::wholeDouble(value);
    // A NaN fails these comparisons and is refused like any value out of range.
    bool ok = number && (lowIncluded ? *number >= low : *number > low) && *number <= high;
    if (!ok) fail(message);
    return static_cast<float>(*number);
}

// In these tables a word's index is cast straight to its enum, so the order must follow the enum
// values. formatOutputOptions repeats each table's length as a literal after %, which must change
// along with the table.
constexpr std::string_view kExrWords[] = {"none", "zips", "zip"};
constexpr std::string_view kAlphaWords[] = {"none", "straight", "premultiplied"};
constexpr std::string_view kElementFormatWords[] = {"auto", "same", "exr"};
constexpr std::string_view kVideoWords[] = {"h264", "hevc", "prores422", "prores4444", "none"};
constexpr std::string_view kLightSelectModeWords[] = {"full", "direct", "indirect", "split"};

// Keywords and numbers are mostly read from the lower-cased copy, while object names and naming
// patterns are stored from the untouched value to keep their letter case.
void applyItem(OutputOptions& o, const std::string& key, std::string_view value, const std::string& lower) {
    if (key == "depth") {
        std::int32_t depth = parseDigitsInRange(lower, 8, 32, "bit depth");
        // The range check alone would let 12 or 24 through.
        if (depth != 8 && depth != 16 && depth != 32) fail("Output bit depth must be 8, 16 or 32");
        o.bitDepth = depth;
    } else if (key == "jpeg") {
        o.jpegQuality = parseDigitsInRange(lower, 1, 100, "JPEG quality");
    } else if (key == "exr") {
        int i = wordIndex(lower, kExrWords);
        if (i < 0) fail("EXR compression must be none, zips or zip (PIZ / DWAA are not available)");
        o.exrCompression = static_cast<ExrCompression>(i);
    } else if (key == "multilayer") {
        o.multilayer = parseOutputFlag(lower, "multilayer flag");
    } else if (key == "multimatte") {
        std::size_t commas = 0;
        for (char c : value) commas += c == ',';
        // Two commas separate three names, so "a,b,c" passes and "a,b,c,d" does not.
        if (utf8_text::utf16Length(value, utf8_text::Repair::eachByte) > kMaxMultiMatteLength || commas > 2) {
            fail("MultiMatte takes up to three object names");
        }
        o.multiMatte = std::string(value);
    } else if (key == "colorspace") {
        if (lower == "acescg") o.colorSpace = OutputColorSpace::AcesCg;
        else if (lower == "rec709" || lower == "srgb") o.colorSpace = OutputColorSpace::Rec709;
        else fail("Output colorspace must be rec709 or acescg");
    } else if (key == "alpha") {
        // The short form maps to the index of "premultiplied", which is also the word written
        // back.
        int i = lower == "premult" ? 2 : wordIndex(lower, kAlphaWords);
        if (i < 0) fail("Alpha must be none, straight or premultiplied");
        o.alpha = static_cast<AlphaMode>(i);
    } else if (key == "noisy") {
        o.noisy = parseOutputFlag(lower, "noisy flag");
    } else if (key == "elementformat") {
        int i = wordIndex(lower, kElementFormatWords);
        if (i < 0) fail("Element format must be auto, same or exr");
        o.elementFormat = static_cast<ElementFormat>(i);
    } else if (key == "pattern") {
        // Runs before the assignment, so a pattern it throws on is not stored.
        validateNamingPattern(value);
        o.namingPattern = std::string(value);
    } else if (key == "padding") {
        o.framePadding = parseOutputCount(lower, 1, 10, "frame padding");
    } else if (key == "video") {
        // "h265" is an alias for index 1 and is written back as "hevc".
        int i = lower == "h265" ? 1 : wordIndex(lower, kVideoWords);
        if (i < 0) fail("Video codec must be h264, hevc, prores422, prores4444 or none");
        o.videoCodec = static_cast<VideoCodec>(i);
    } else if (key == "elementvideo") {
        o.elementVideo = parseOutputFlag(lower, "element video flag");
    } else if (key == "lightselect") {
        // The presets stay words, so the record reads back as the same preset; the renderer
        // expands them against the lights the scene has at that time.
        const std::vector<LightSelectGroup> groups = parseLightSelectGroups(value);
        // Presets also go through the group parser above, so whatever it throws on is refused
        // first. Other values are stored as formatted from the parsed groups, not as typed.
        o.lightSelect = lower == "auto" || lower == "each" ? lower : formatLightSelectGroups(groups);
    } else if (key == "lightselectmode") {
        int i = wordIndex(lower, kLightSelectModeWords);
        if (i < 0) fail("Light select mode must be full, direct, indirect or split");
        o.lightSelectMode = static_cast<LightSelectMode>(i);
    } else if (key == "denoiseelements") {
        o.denoiseElements = parseOutputFlag(lower, "denoise elements flag");
    } else if (key == "aoradius") {
        o.aoRadius = parseRangedFloat(value, 0.0, false, 10000.0, "Ambient occlusion radius must be 0 < r <= 10000 m");
    } else if (key == "noise") {
        // Unlike the occlusion radius, zero is accepted here and means off.
        o.noiseThreshold = parseRangedFloat(value, 0.0, true, 1.0, "Noise threshold must be 0 (off) to 1");
    } else if (key == "noisemin") {
        o.adaptiveMinSamples = parseOutputCount(lower, 1, 100000, "adaptive minimum samples");
    } else if (key == "density") {
        o.sampleDensity = parseOutputFlag(lower, "sample density flag");
    } else {
        fail("Unknown output option: " + key);
    }
}

}  // namespace

bool OutputOptions::isDefault() const { return *this == OutputOptions{}; }

std::int32_t parseOutputCount(std::string_view value, std::int32_t minimum, std::int32_t maximum,
                              std::string_view word) {
    return parseDigitsInRange(value, minimum, maximum, word);
}

// Matches exact lower-case words. parseOutputOptions passes lower-cased text, so "TRUE" works
// there, but a direct caller must fold the case itself.
bool parseOutputFlag(std::string_view value, std::string_view word) {
    if (value == "1" || value == "true") return true;
    if (value == "0" || value == "false") return false;
    fail("Invalid output " + std::string(word));
}

OutputOptions parseOutputOptions(std::string_view textValue) {
    OutputOptions options;
    std::vector<std::string> seen;
    std::size_t start = 0;
    // With "depth=16;;exr=zip" (17 characters) the items start at 0, 9 and 10, and the last step
    // sets start to 18, which ends the loop. Empty text makes one pass with an empty item and
    // returns the defaults.
    while (start <= textValue.size()) {
        std::size_t end = textValue.find(';', start);
        if (end == std::string_view::npos) end = textValue.size();
        std::string_view item = trimSpaces(textValue.substr(start, end - start));
        start = end + 1;
        // Allows doubled and trailing semicolons.
        if (item.empty()) continue;
        // Only the first '=' splits, so a value may contain more. Spaces next to it are kept:
        // "depth =16" has the key "depth " and is refused as unknown.
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) fail("Output option without '=': " + std::string(item));
        std::string key = ascii_text::toLower(item.substr(0, eq));
        std::string_view value = item.substr(eq + 1);
        // Keys are compared after lower-casing, so "Depth=8;depth=16" is an error instead of the
        // last one winning.
        for (const std::string& earlier : seen) {
            if (earlier == key) fail("Duplicate output option: " + key);
        }
        seen.push_back(key);
        applyItem(options, key, value, ascii_text::toLower(value));
    }
    return options;
}

// Items come out in a fixed order, whatever order they were read in.
std::string formatOutputOptions(const OutputOptions& o) {
    const OutputOptions defaults;
    std::vector<std::string> items;
    // Values are written unescaped, so they must hold no ';'. Text that came through
    // parseOutputOptions has none, since it was split there.
    auto add = [&](const char* key, const std::string& value) { items.push_back(std::string(key) + "=" + value); };
    if (o.bitDepth != defaults.bitDepth) add("depth", std::to_string(o.bitDepth));
    if (o.jpegQuality != defaults.jpegQuality) add("jpeg", std::to_string(o.jpegQuality));
    if (o.exrCompression != defaults.exrCompression) {
        // The remainder keeps the index inside the table: a stray value of 4 writes the word at
        // index 1.
        add("exr", std::string(kExrWords[static_cast<int>(o.exrCompression) % 3]));
    }
    if (o.multilayer) add("multilayer", "1");
    if (o.alpha != defaults.alpha) add("alpha", std::string(kAlphaWords[static_cast<int>(o.alpha) % 3]));
    if (o.noisy) add("noisy", "1");
    // Rec709 is not written, so reading the text back relies on it being the default.
    if (o.colorSpace == OutputColorSpace::AcesCg) add("colorspace", "acescg");
    if (!o.multiMatte.empty()) add("multimatte", o.multiMatte);
    if (o.elementFormat != defaults.elementFormat) {
        add("elementformat", std::string(kElementFormatWords[static_cast<int>(o.elementFormat) % 3]));
    }
    if (!o.namingPattern.empty()) add("pattern", o.namingPattern);
    if (o.framePadding != defaults.framePadding) add("padding", std::to_string(o.framePadding));
    if (o.videoCodec != defaults.videoCodec) add("video", std::string(kVideoWords[static_cast<int>(o.videoCodec) % 5]));
    if (o.elementVideo) add("elementvideo", "1");
    if (!o.lightSelect.empty()) add("lightselect", o.lightSelect);
    if (o.lightSelectMode != defaults.lightSelectMode) {
        add("lightselectmode", std::string(kLightSelectModeWords[static_cast<int>(o.lightSelectMode) % 4]));
    }
    if (o.denoiseElements) add("denoiseelements", "1");
    // Zero has to be left out, because the parser accepts only a radius above 0.
    if (o.aoRadius > 0) add("aoradius", number_text::formatGeneral(o.aoRadius, kFloatDigits));
    if (o.noiseThreshold > 0) add("noise", number_text::formatGeneral(o.noiseThreshold, kFloatDigits));
    if (o.adaptiveMinSamples != 0) add("noisemin", std::to_string(o.adaptiveMinSamples));
    if (o.sampleDensity) add("density", "1");
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ';';
        out += item;
    }
    return out;
}

// Tells whether anything besides the three adaptive sampling settings differs from the defaults,
// so "noise=0.1;density=1" alone gives false.
bool hasCustomOutputOptions(const OutputOptions& options) {
    OutputOptions copy = options;
    // Work on a copy, leaving the caller's record unchanged. These three values must match the
    // defaults in OutputOptions, or the comparison below could not succeed.
    copy.noiseThreshold = 0.0f;
    copy.adaptiveMinSamples = 0;
    copy.sampleDensity = false;
    return !copy.isDefault();
}
