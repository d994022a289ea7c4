/*
 * Turns option text and float settings words into checked render choices, and some of them back
 * into text. The text parsers report bad input as an empty optional instead of throwing, while
 * numeric settings words are rounded and forced into range. Numbers in text are scanned under the
 * C locale, whatever locale the thread uses. Both panorama readers go through the same word
 * conversion, and the stereo layout depends on the projection.
 */
#include "app/records/render_choices.h"
#include "platform/os/ascii_text.h"

#include "app/process/number_text.h"
#include "app/process/switches.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace {

// The position of a word is the numeric value of its enum member, in both directions, so the order
// must follow UpscaleMethod.
constexpr std::string_view kUpscaleWords[] = {"auto", "guided", "lanczos", "fsr", "dlss-sr", "dlss-rr"};
constexpr std::uint32_t kMinSide = 16;
constexpr std::uint32_t kMaxSide = 8192;

// Row 0 is level 1. The order must stay, because levels are looked up by number.
constexpr QualityLevel kQualityLevels[4] = {
    {"Low", "low", 0.07f, 32, 128, 1, 2, 4},
    {"Medium", "medium", 0.04f, 128, 512, 2, 2, 8},
    {"High", "high", 0.02f, 256, 1024, 3, 8, 8},
    {"Ultra", "ultra", 0.01f, 1024, 4096, 4, 8, 8},
};

// Runs a scanf-style read in the C locale on this thread.
template <typename Read>
int scanInCLocale(Read read) {
    // The locale object is made once and kept. uselocale switches the calling thread only, and
    // without it a locale with a decimal comma would misread "0.5,0.5".
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = uselocale(cLocale);
    int fields = read();
    uselocale(previous);
    return fields;
}

bool sideInRange(unsigned v) { return v >= kMinSide && v <= kMaxSide; }

}  // namespace

std::string upscaleMethodName(UpscaleMethod method) {
    auto index = static_cast<std::uint32_t>(method);
    // The cast to unsigned makes negative values huge, so they fall back to "auto" as well.
    return std::string(kUpscaleWords[index <= 5 ? index : 0]);
}

std::optional<UpscaleMethod> parseUpscaleMethod(std::string_view textValue) {
    std::string lowered = ascii_text::toLower(textValue);
    for (int i = 0; i < 6; ++i) {
        if (lowered == kUpscaleWords[i]) return static_cast<UpscaleMethod>(i);
    }
    return std::nullopt;
}

std::optional<OutputSize> parseResolution(std::string_view textValue) {
    std::string copy(textValue);
    unsigned width = 0, height = 0;
    char trailing = 0;
    // The trailing %c is there to fail: "1920x1080" fills two fields and passes, "1920x1080p"
    // fills three and is refused. Literals in a scanf pattern are case-sensitive, hence one
    // pattern for "x" and one for "X".
    for (const char* pattern : {"%ux%u%c", "%uX%u%c"}) {
        int fields = scanInCLocale([&] { return std::sscanf(copy.c_str(), pattern, &width, &height, &trailing); });
        if (fields == 2) {
            if (!sideInRange(width) || !sideInRange(height)) return std::nullopt;
            return OutputSize{width, height};
        }
    }
    return std::nullopt;
}

std::optional<RenderRegion> parseRegion(std::string_view textValue) {
    std::string copy(textValue);
    RenderRegion r;
    char word[16] = {};
    // The width of 15 leaves room for the terminator in the 16-byte word. Four fields mean a
    // region without the crop word.
    int fields = scanInCLocale(
        [&] { return std::sscanf(copy.c_str(), "%f,%f,%f,%f,%15s", &r.x0, &r.y0, &r.x1, &r.y1, word); });
    if (fields < 4) return std::nullopt;
    if (fields == 5) {
        if (std::string_view(word) != "crop") return std::nullopt;
        r.crop = true;
    }
    // %f also reads "nan" and "inf" as numbers.
    for (float v : {r.x0, r.y0, r.x1, r.y1}) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    // The strict comparisons refuse empty regions: "0.5,0,0.5,1" fails because x0 equals x1.
    if (!(r.x0 >= 0 && r.x0 < r.x1 && r.x1 <= 1 && r.y0 >= 0 && r.y0 < r.y1 && r.y1 <= 1)) return std::nullopt;
    return r;
}

// The default region gives "0,0,1,1", and "0,0,1,1,crop" when it crops, a form parseRegion
// accepts.
std::string formatRegionArgument(const RenderRegion& region) {
    std::string out;
    for (float v : {region.x0, region.y0, region.x1, region.y1}) {
        if (!out.empty()) out += ',';
        out += number_text::formatGeneral(v, 6);
    }
    if (region.crop) out += ",crop";
    return out;
}

// The pointer leads into a constant table, so callers neither free it nor need to copy the row.
const QualityLevel* qualityLevel(std::int32_t level) {
    if (level < 1 || level > 4) return nullptr;
    return &kQualityLevels[level - 1];
}

std::string qualityLevelName(std::int32_t level) {
    const QualityLevel* preset = qualityLevel(level);
    return preset ? preset->label : "Custom";
}

std::int32_t projectionModeFromWord(float word) {
    if (!std::isfinite(word)) return 0;
    double rounded = std::round(static_cast<double>(word));
    // Checked before the cast, since converting a double outside the int range is undefined. As a
    // result 9 clamps to 5, but 3000000000 gives 0.
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return 0;
    return std::clamp(static_cast<std::int32_t>(rounded), 0, 5);
}

std::int32_t projectionMode(const LightingSettings& settings) {
    return projectionModeFromWord(settings[lighting::word::panoramaMode]);
}

std::int32_t panoramaStereoMode(const LightingSettings& settings) {
    if (projectionMode(settings) == 0) return 0;
    // Reuses the 0..5 conversion and then caps it, so a word of 4 gives 2.
    return std::min(projectionModeFromWord(settings[lighting::word::stereoLayout]), 2);
}

int qualityLevelsMode() {
    // Evaluated on the first call and kept, so a later change of the switch has no effect in this
    // process.
    static const int mode = [] {
        auto value = switches::text("HALCYTE_RARAZEV_LEVELS");
        if (!value) return 1;
        if (*value == "0") return 0;
        if (*value == "bounces") return 2;
        return 1;
    }();
    return mode;
}
