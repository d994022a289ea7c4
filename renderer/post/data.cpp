/*
 * Gathers the grading, logo, glare and tone curve settings into one flat float array addressed in
 * elements of four floats, and prepares the image blocks whose offsets that array carries. An
 * offset of 0 means the block is absent, so appendPostBlock has to run on a buffer that already
 * holds data if its result is to count as present. Offsets therefore come first, and
 * buildPostConstants runs once they are known. The two failure reports share one mutex but keep
 * separate sets of keys.
 */
#include "renderer/post/data.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>
#include <cstring>

#include "renderer/post/curves.h"

namespace {

namespace lw = lighting::word;
using namespace post_contract;

void put(PostConstants& c, std::uint32_t element, float x, float y, float z, float w) {
    c[4 * element + 0] = x;
    c[4 * element + 1] = y;
    c[4 * element + 2] = z;
    c[4 * element + 3] = w;
}

// Keys are compared by their bits, so a NaN key is still found again, while 0.0 and -0.0 count as
// two keys.
void reportOnce(std::set<std::uint32_t>& reported, float key, const std::string& line) {
    static std::mutex mutex;
    std::uint32_t bits;
    std::memcpy(&bits, &key, 4);
    {
        // The static mutex guards the sets of both callers; it is released before the line is
        // written.
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(bits).second) return;
    }
    std::cerr << line << std::endl;
}

}  // namespace

// The NaN test is needed because std::clamp would hand a NaN back unchanged. Nothing is rounded
// here: callers that need whole numbers apply std::round to the result.
float clampedWord(float value, float lo, float hi) { return std::isnan(value) ? lo : std::clamp(value, lo, hi); }

PostConstants buildPostConstants(const LightingSettings& s, const PostConstantInputs& in) {
    // Starts all zero, so the logo rectangle and the curve table stay zero when their branches
    // below are skipped.
    PostConstants c{};
    const ColorGrading grading = colorGradingFrom(s);
    const GradingConstants g = deriveGradingConstants(grading);
    const float displayGamma = s[lw::displayGamma];
    // The factor is the inverse of the setting: 2.0 gives 0.5, and 0.1 is first raised to 0.4 and
    // gives 2.5. A NaN or infinite setting gives 1, which leaves the display gamma flag unset.
    const float gammaFactor = (std::isfinite(displayGamma) && displayGamma != 1.0f)
                                  ? 1.0f / std::clamp(displayGamma, 0.4f, 2.5f)
                                  : 1.0f;
    const bool psf = in.glarePsfOffset != 0;
    const bool logo = in.logoOffset != 0;
    const CurveBlock curves = bakeColorCurves(s);
    const bool curvesOn = curvesActive(curves);
    std::uint32_t flags = 0;
    if (g.balanceActive) flags |= kFlagBalance;
    if (g.hueMixActive) flags |= kFlagHueMix;
    if (g.lightnessActive) flags |= kFlagLightness;
    if (in.lutOffset) flags |= kFlagLut;
    if (logo) flags |= kFlagLogo;
    if (in.lensDirtOffset) flags |= kFlagLensDirt;
    if (gammaFactor != 1.0f) flags |= kFlagDisplayGamma;
    if (curvesOn) flags |= kFlagCurves;
    // The flags and offsets are stored as float values, not as bit patterns, so they are exact
    // only up to 2^24.
    put(c, kFlagsAndOffsets, static_cast<float>(flags), static_cast<float>(in.lutOffset),
        static_cast<float>(in.lensDirtOffset), static_cast<float>(in.logoOffset));
    put(c, kLift, g.lift[0], g.lift[1], g.lift[2], clampedWord(s[lw::gradeLightness], -1, 1));
    put(c, kGain, g.gain[0], g.gain[1], g.gain[2], s[lw::gradeHue]);
    put(c, kGamma, g.gamma[0], g.gamma[1], g.gamma[2], gammaFactor);
    float glareMode = std::round(clampedWord(s[lw::glareMode], 0, 2));
    // Mode 2 needs the point-spread block; without it the mode falls back to 0.
    if (glareMode == 2.0f && !psf) glareMode = 0.0f;
    put(c, kModes, clampedWord(s[lw::lutIntensity], 0, 1), std::round(clampedWord(s[lw::lutInputSpace], 0, 2)),
        s[lw::bloomMode] >= 0.5f ? 1.0f : 0.0f, glareMode);
    // Three runs of eight grading values, starting at 11, 19 and 27, fill six consecutive
    // elements. For q = 1 and half = 1, values 23 to 26 go to element kHueShift + 3.
    for (int q = 0; q < 3; ++q)
        for (int half = 0; half < 2; ++half)
            put(c, kHueShift + 2 * q + half, grading.values[11 + 8 * q + 4 * half], grading.values[12 + 8 * q + 4 * half],
                grading.values[13 + 8 * q + 4 * half], grading.values[14 + 8 * q + 4 * half]);
    put(c, kGlareShape, std::round(clampedWord(s[lw::glareBlades], 3, 16)), clampedWord(s[lw::glareDispersion], 0, 1),
        clampedWord(s[lw::lensDirtIntensity], 0, 5), 0);
    if (logo) {
        // The position is rounded here because logoPlacement truncates it: 4.6 becomes cell 5, not
        // 4.
        const LogoRectangle r =
            logoPlacement(static_cast<int>(in.outputWidth), static_cast<int>(in.outputHeight),
                          static_cast<std::uint32_t>(in.logoWidth), static_cast<std::uint32_t>(in.logoHeight),
                          std::round(s[lw::watermarkPosition]), s[lw::watermarkSize], s[lw::watermarkMargin]);
        put(c, kLogoRectangle, r.x0, r.y0, r.x1, r.y1);
    }
    const float logoOpacity = logo ? clampedWord(s[lw::watermarkOpacity], 0, 1) : 0.0f;
    if (psf) {
        const GlareFftPlan plan = computeGlareFftPlan(in.outputWidth, in.outputHeight, in.glareQuality);
        const float angle = s[lw::glareAngle] * 3.1415927f / 180.0f;
        put(c, kLogoAndPlan, logoOpacity, static_cast<float>(in.glarePsfOffset), static_cast<float>(plan.scale), plan.radius);
        // The second value shrinks as the grid or the glare size grows: a longest grid side of 512
        // at size 1 gives 0.9375, and size 2 halves that. The lower size limit of 0.25 keeps the
        // divisor above zero.
        put(c, kGlareFft, clampedWord(s[lw::glareIntensity], 0, 5),
            480.0f / (static_cast<float>(std::max(plan.gridWidth, plan.gridHeight)) * clampedWord(s[lw::glareSize], 0.25f, 4)),
            std::cos(angle), std::sin(angle));
        put(c, kGlareTransform, static_cast<float>(plan.transformWidthLog2), static_cast<float>(plan.transformHeightLog2),
            static_cast<float>(plan.gridWidth), static_cast<float>(plan.gridHeight));
    } else {
        // Without the block the intensity and radius are 0, the plan scale is 1 and the rotation
        // is the identity (cosine 1, sine 0).
        put(c, kLogoAndPlan, logoOpacity, 0, 1, 0);
        put(c, kGlareFft, 0, 1, 1, 0);
        put(c, kGlareTransform, 0, 0, 0, 0);
    }
    put(c, kGlareRays, clampedWord(s[lw::glareRayWidth], 0.25f, 1.5f), clampedWord(s[lw::glareHalo], 0, 1),
        clampedWord(s[lw::glareSourceGlow], 0, 1), 0);
    put(c, kGlareSource, clampedWord(s[lw::glareSourceRadius], 0.5f, 3), clampedWord(s[lw::glareRayLength], 0.1f, 1), 0, 0);
    if (curvesOn) bakeCurveTable(curves, c.data() + 4 * kCurveTable);
    return c;
}

// The width is a share of the output width and the height follows the logo's aspect. On 1920 x
// 1080, a 400 x 200 logo with size 0.1, margin 0.02 and position 8 is 192 x 96 with its corner at
// (1689.6, 945.6).
LogoRectangle logoPlacement(int outputWidth, int outputHeight, std::uint32_t logoWidth, std::uint32_t logoHeight,
                            float position, float size, float margin) {
    // An empty output or logo gives the all-zero rectangle, which also keeps logoWidth from
    // dividing by zero below.
    if (outputWidth <= 0 || outputHeight <= 0 || logoWidth == 0 || logoHeight == 0) return {};
    const int cell = static_cast<int>(clampedWord(position, 0, 8));
    size = clampedWord(size, 0.02f, 1);
    margin = clampedWord(margin, 0, 0.25f);
    const float W = static_cast<float>(outputWidth), H = static_cast<float>(outputHeight);
    const float w = W * size;
    const float h = static_cast<float>(logoHeight) * w / static_cast<float>(logoWidth);
    // Both axes take the margin from the width, so the gaps are equal in pixels. Centred cells
    // ignore it.
    const float m = W * margin;
    float x0 = 0, y0 = 0;
    // Cells run row by row from the top left: cell 5 is column 2, row 1.
    switch (cell % 3) {
    case 0: x0 = m; break;
    case 1: x0 = (W - w) / 2; break;
    default: x0 = W - m - w; break;
    }
    switch (cell / 3) {
    case 0: y0 = m; break;
    case 1: y0 = (H - h) / 2; break;
    default: y0 = H - m - h; break;
    }
    return {x0, y0, x0 + w, y0 + h};
}

PlateImage toPremultipliedSrgb(const PlateImage& image) {
    PlateImage out = image;
    for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const float a = clampedWord(image.pixels[i + 3], 0, 1);
        for (int c = 0; c < 3; ++c) {
            const float v = clampedWord(image.pixels[i + c], 0, 1);
            // Colour is encoded before it is multiplied by alpha; swapping the two would change
            // the result. A value of 0.5 encodes to about 0.735, and alpha 0.5 then stores about
            // 0.368.
            const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
            out.pixels[i + c] = e * a;
        }
        out.pixels[i + 3] = a;
    }
    return out;
}

std::uint32_t appendPostBlock(std::vector<float>& data, std::uint32_t width, std::uint32_t height,
                              const std::vector<float>& pixels) {
    // Taken before the insert, so it points at the block's size header. The division is exact
    // because the padding below leaves the length a multiple of four: 8 floats already present
    // give offset 2.
    const auto offset = static_cast<std::uint32_t>(data.size() / 4);
    data.insert(data.end(), {static_cast<float>(width), static_cast<float>(height), 0.0f, 0.0f});
    data.insert(data.end(), pixels.begin(), pixels.end());
    while (data.size() % 4) data.push_back(0.0f);
    return offset;
}

void reportPostImageFailureOnce(float key, const std::string& message) {
    static std::set<std::uint32_t> reported;
    reportOnce(reported, key, "Post image disabled: " + message);
}

void reportLutFailureOnce(float index, const std::string& message) {
    static std::set<std::uint32_t> reported;
    reportOnce(reported, index, "LUT disabled: " + message);
}
