/*
 * Converts the watermark's run of lighting words to form values and back, and checks what was
 * typed. Reading the form stops at the first field that fails and returns words only when
 * everything passed, so a caller can store them as a whole. The logo is registered last, so a form
 * refused by an earlier check registers nothing.
 */
#include "ui/render/watermark_form.h"

#include "app/records/lighting_words.h"
#include "ui/render/output_controls.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

namespace render_output {
namespace {

// The seven words lie in a row from here. watermarkWordsOf and storeWatermarkWords rely on the
// same order, so a change to one needs the same change in the other.
constexpr int kFirstWord = static_cast<int>(lighting::word::watermarkEnabled);
const char* kUnusableLogo = "Choose an existing PNG, TIFF, JPEG or BMP image (PNG / TIFF keep the logo's transparency).";

std::string percentText(float fraction) {
    // Rounds to a tenth of a percent: 0.1234 becomes 123 after rounding and shows as 12.3.
    return formatShortNumber(std::round(static_cast<double>(fraction) * 1000.0) / 10.0);
}

}  // namespace

const std::array<const char*, 9> kWatermarkPositions = {"Top left",    "Top center",   "Top right",
                                                        "Middle left", "Centre",       "Middle right",
                                                        "Bottom left", "Bottom center", "Bottom right"};

WatermarkWords watermarkWordsOf(const LightingSettings& l) {
    return {l[kFirstWord], l[kFirstWord + 1], l[kFirstWord + 2], l[kFirstWord + 3],
            l[kFirstWord + 4], l[kFirstWord + 5], l[kFirstWord + 6]};
}

void storeWatermarkWords(const WatermarkWords& w, LightingSettings& l) {
    const float words[] = {w.enabled, w.imageIndex, w.position, w.size, w.opacity, w.margin, w.preview};
    for (int i = 0; i < 7; ++i) l[kFirstWord + i] = words[i];
}

int watermarkPositionIndex(float position) {
    // Tested before lround, whose result is unspecified for NaN or infinity; such a word gives the
    // first position.
    if (!std::isfinite(position)) return 0;
    return static_cast<int>(std::clamp(std::lround(position), 0L, 8L));
}

WatermarkControls watermarkControlsOf(const WatermarkWords& w, const std::function<std::filesystem::path(float)>& pathOfIndex) {
    WatermarkControls c;
    c.enabled = w.enabled >= 0.5f;
    c.preview = w.preview >= 0.5f;
    // Without a lookup function the path stays empty, which readWatermarkControls takes as no
    // logo.
    c.imagePath = pathOfIndex ? pathOfIndex(w.imageIndex).string() : std::string();
    c.position = watermarkPositionIndex(w.position);
    c.size = percentText(w.size);
    c.opacity = percentText(w.opacity);
    c.margin = percentText(w.margin);
    return c;
}

PercentRead readPercentText(std::string_view text, int lower, int upper, std::string_view label) {
    const std::optional<double> v = readWholeDecimal(text.substr(0, 511));
    // Both bounds are included, so with 2 to 100 the text 15 gives 0.15. A NaN fails the
    // comparisons and gets the message.
    if (v && *v >= lower && *v <= upper) return {static_cast<float>(*v / 100.0), {}};
    return {std::nullopt, std::string(label) + " must be " + std::to_string(lower) + " to " + std::to_string(upper) + " %."};
}

bool acceptedLogoExtension(const std::filesystem::path& path) {
    std::string e = path.extension().string();
    // Lowers only A to Z, independent of the locale, so ".PNG" matches ".png".
    for (char& ch : e) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    for (const char* ok : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".gif", ".hdr", ".exr", ".pfm"}) {
        if (e == ok) return true;
    }
    return false;
}

WatermarkRead readWatermarkControls(const WatermarkControls& c,
                                    const std::function<float(const std::filesystem::path&)>& registerLogo) {
    WatermarkWords w;
    const PercentRead size = readPercentText(c.size, 2, 100, "Size");
    if (!size.value) return {std::nullopt, size.message};
    const PercentRead opacity = readPercentText(c.opacity, 0, 100, "Opacity");
    if (!opacity.value) return {std::nullopt, opacity.message};
    const PercentRead margin = readPercentText(c.margin, 0, 25, "Margin");
    if (!margin.value) return {std::nullopt, margin.message};
    w.size = *size.value;
    w.opacity = *opacity.value;
    w.margin = *margin.value;
    w.enabled = c.enabled ? 1.0f : 0.0f;
    w.preview = c.preview ? 1.0f : 0.0f;
    // No choice (-1) becomes 0, top left, and anything above 8 becomes 8.
    w.position = static_cast<float>(c.position < 0 ? 0 : std::min(c.position, 8));
    // Registered logos count from 1, so 0 is left to mean that no image was given.
    w.imageIndex = 0;
    if (!c.imagePath.empty()) {
        const std::filesystem::path path(c.imagePath);
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        // A path through a file ("logo.png/a.png") is as missing as one that names nothing.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
            return {std::nullopt, "The image's status cannot be read: " + error.message() + "."};
        }
        // A missing file, a folder and an unlisted extension all end in the same message.
        if (!acceptedLogoExtension(path) || !std::filesystem::is_regular_file(status)) return {std::nullopt, kUnusableLogo};
        try {
            w.imageIndex = registerLogo(path);
        } catch (const std::exception& e) {
            // An exception from registration becomes the form's message, with the closing full
            // stop added here.
            return {std::nullopt, std::string(e.what()) + "."};
        }
    }
    return {w, {}};
}

std::string watermarkSummary(const WatermarkWords& w, const std::filesystem::path& logo) {
    // An enabled watermark without a logo path also reads as off.
    if (w.enabled < 0.5f || logo.empty()) return "Watermark: off";
    return "Watermark: " + logo.filename().string() + ", " + kWatermarkPositions[watermarkPositionIndex(w.position)];
}

}  // namespace render_output
