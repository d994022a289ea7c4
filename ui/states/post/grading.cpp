/*
 * Rewrites groups of grading words and works out from the live settings which look they show. One
 * shared word list drives applyLook and both resets, with words held back in applyLook and
 * resetColorGrade. identifyLook goes the other way: no look index is stored, so it is derived
 * again from the colour words, the curves and the LUT's file name.
 */
#include "ui/states/post/grading.h"

#include <algorithm>
#include <cctype>

#include "app/records/post_file_lists.h"
#include "renderer/post/cube_lut.h"
#include "renderer/post/curves.h"
#include "ui/shell_services.h"

namespace post_panel {

namespace lw = lighting::word;

namespace {

std::array<int, 117> makeGradingWords() {
    // The ranges follow the numbering of the words, and their sizes must add up to 117, the
    // array's length; widening one means raising it.
    std::array<int, 117> out{};
    std::size_t n = 0;
    for (int w = lw::balanceShadowsRed; w <= lw::mixMagentaLuminance; ++w) out[n++] = w;  // balance, hue, lightness, mixer
    for (int w = lw::lutInputSpace; w <= lw::lensDirtIntensity; ++w) out[n++] = w;
    for (int w : {lw::displayGamma, lw::glareSize, lw::glareObstacle}) out[n++] = w;
    for (int w = lw::glareRayWidth; w <= lw::glareRayLength; ++w) out[n++] = w;
    for (int w = lw::curveMasterCount; w <= lw::curveBlueY7; ++w) out[n++] = w;
    return out;
}

// The words a look keeps as they are.
bool lookKeeps(int w) {
    return w == lw::bloomMode || w == lw::glareMode || w == lw::glareBlades || w == lw::glareDispersion ||
           w == lw::lensDirtIntensity || w == lw::displayGamma || w == lw::glareSize || w == lw::glareObstacle;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    // The casts keep bytes above 127 from reaching tolower as negative values, which it does not
    // accept.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::array<int, 117>& gradingWords() {
    static const std::array<int, 117> words = makeGradingWords();
    return words;
}

std::filesystem::path looksAssetsFolder() { return executableDirectory().parent_path() / "assets"; }

std::filesystem::path lookLutPath(const std::filesystem::path& assets, int index) {
    if (index < 0 || index > 4 || !kBuiltinLooks[static_cast<std::size_t>(index)].lutFile) return {};
    return assets / "looks" / kBuiltinLooks[static_cast<std::size_t>(index)].lutFile;
}

void applyLook(LightingSettings& settings, const std::filesystem::path& assets, int index) {
    float lut = 0;
    const std::filesystem::path path = lookLutPath(assets, index);
    if (!path.empty()) {
        // The parsed table is dropped; the call is made for its check, ahead of registering.
        parseCubeLut(path);
        lut = render_output::registerLutFile(path);
    }
    const LightingSettings defaults;
    for (int w : gradingWords())
        if (!lookKeeps(w)) settings[w] = defaults[w];
    settings[lw::lutPath] = lut;
    // An index outside 0..4 gets no LUT, intensity 1 and vignette 0, the same as look 0.
    const bool builtin = index >= 0 && index <= 4;
    settings[lw::lutIntensity] = builtin ? kBuiltinLooks[static_cast<std::size_t>(index)].lutIntensity : 1.0f;
    settings[lw::vignetteAmount] = builtin ? kBuiltinLooks[static_cast<std::size_t>(index)].vignette : 0.0f;
    settings[lw::lutInputSpace] = 0;
}

int identifyLook(const LightingSettings& s) {
    for (int w = lw::balanceShadowsRed; w <= lw::mixMagentaLuminance; ++w)
        if (s[w] != 0) return -1;
    if (curvesActive(bakeColorCurves(s))) return -1;
    const std::string lut = render_output::lutFileForIndex(s[lw::lutPath]).string();
    // Without a LUT the vignette separates None from Custom. With one, neither vignette nor
    // intensity is compared, so Warm interior with its vignette moved from 0.15 to 0.4 still gives
    // 2.
    if (lut.empty()) return s[lw::vignetteAmount] == 0 ? 0 : -1;
    const std::string name = fileNameOf(lut);
    // Starts at 1 because look 0 has a null lutFile, which cannot become a std::string.
    for (int i = 1; i <= 4; ++i)
        if (equalIgnoringCase(name, kBuiltinLooks[static_cast<std::size_t>(i)].lutFile)) return i;
    return -1;
}

std::string lookButtonText(const LightingSettings& settings) {
    const int look = identifyLook(settings);
    return std::string("Look: ") + (look < 0 ? "Custom" : kBuiltinLooks[static_cast<std::size_t>(look)].name) + "  \xE2\x96\xBE";
}

void resetColorCorrections(LightingSettings& s) {
    const LightingSettings defaults;
    // Fixed values, whatever the defaults hold; the groups below take theirs from a
    // default-constructed block.
    s[lw::exposure] = 0;
    s[lw::saturation] = 1;
    s[lw::contrast] = 0;
    s[lw::highlightBurn] = 1;
    s[lw::filmicEnabled] = 0;
    s[lw::whiteBalanceEnabled] = 0;
    s[lw::whiteBalanceTemperature] = 6500;
    s[lw::whiteBalanceTint] = 0;
    for (int w = lw::bloomEnabled; w <= lw::glareLength; ++w) s[w] = defaults[w];
    for (int w : {lw::vignetteAmount, lw::chromaticAberration, lw::sharpenAmount, lw::lutIntensity, lw::tonemapCurve, lw::lutPath})
        s[w] = defaults[w];
    for (int w : gradingWords()) s[w] = defaults[w];
    s[lw::lensDirtPath] = 0;
    s[lw::glareObstaclePath] = 0;
}

void resetColorGrade(LightingSettings& s) {
    const LightingSettings defaults;
    for (int w : gradingWords()) {
        // A word newly added to the shared list is reset here too unless this condition names it.
        const bool kept = lookKeeps(w) || w == lw::lutInputSpace || (w >= lw::glareRayWidth && w <= lw::glareRayLength);
        if (!kept) s[w] = defaults[w];
    }
}

std::string fileNameOf(const std::string& path) {
    // Both separators count: "luts\warm/a.cube" gives "a.cube", and a path ending in a slash gives
    // an empty text.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace post_panel
