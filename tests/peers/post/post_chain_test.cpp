// The colour pipeline of the post kernels against numpy re-implementations of its text:
// the 16-bit capture within 1e-5 and the 8-bit display within one code, for every step
// (tone curves, grading, hue mix, curves, LUTs in their three input spaces, display gamma,
// vignette, sharpen, chromatic aberration); and a .cube LUT against ffmpeg's lut3d.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "app/records/post_file_lists.h"
#include "platform/imaging/imaging.h"
#include "post_peer_support.h"
#include "renderer/core/frame_settings.h"

namespace {

using namespace post_peers;

constexpr int kWidth = 64, kHeight = 48;

// Swaps bytes 0 and 2 of each pixel, so a pixel 10, 20, 30, 255 becomes 30, 20, 10, 255. The
// length must be a multiple of 4, because each step touches four bytes.
std::vector<std::uint8_t> rgbaFromBgra(const std::vector<std::uint8_t>& bgra) {
    std::vector<std::uint8_t> rgba(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
    }
    return rgba;
}

// A gentle 3-D LUT (a mild S-curve with a warm tint) and a 1-D one over a wider domain.
std::string writeLuts(const std::string& folder) {
    // Both streams flush and close when the function returns, so the files are complete before a
    // caller registers them.
    std::ofstream cube(folder + "/look.cube");
    cube << "TITLE \"look\"\nLUT_3D_SIZE 9\n";
    // Red varies fastest and blue slowest, the row order a .cube file requires. Size 9 gives 9 * 9
    // * 9 = 729 rows.
    for (int b = 0; b < 9; ++b)
        for (int g = 0; g < 9; ++g)
            for (int r = 0; r < 9; ++r) {
                // Adds a sine of amplitude 0.04 that vanishes at 0, 0.5 and 1: 0.25 becomes 0.29
                // and 0.75 becomes 0.71.
                auto s = [](float v) { return v + 0.08f * std::sin(6.2831853f * v) * 0.5f; };
                const float R = r / 8.0f, G = g / 8.0f, B = b / 8.0f;
                // Only red needs the clamp: at full input it reaches 1.03 + 0.01 = 1.04, while
                // green ends at 1 and blue at 0.96.
                cube << std::min(1.0f, s(R) * 1.03f + 0.01f) << " " << s(G) << " " << s(B) * 0.96f << "\n";
            }
    std::ofstream one(folder + "/ramp.cube");
    // Five entries over 0 to 2 lie 0.5 apart, so input 1.0 falls on entry 2 and gives 0.6, 0.5 and
    // 0.707. The three columns differ, which exposes swapped channels, and the last red entry,
    // 1.2, lies above 1.
    one << "LUT_1D_SIZE 5\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n";
    for (int i = 0; i < 5; ++i) one << i * 0.3f << " " << i * 0.25f << " " << std::sqrt(i / 4.0f) << "\n";
    return folder;
}

}  // namespace

// Renders every case from one linear image and hands the inputs, settings and both outputs to the
// script through files. The script then reports the largest 8-bit and 16-bit differences, one line
// per case.
TEST(PostChain, TheKernelsFollowThePipelineTextThatNumpyImplements) {
    const std::string folder = test_support::freshFolder("post-chain");
    writeLuts(folder);
    // The returned float is what goes into the lutPath setting, so both files must be registered
    // before the case functions that use these values run.
    const float look = render_output::registerLutFile(folder + "/look.cube");
    const float ramp = render_output::registerLutFile(folder + "/ramp.cube");
    Renderer r(0, *quadAhead(), frame_test::kernelFolder() / "ray.dxil", kWidth, kHeight);
    const std::vector<float> linear = testImage(kWidth, kHeight, 11);
    // Done once for all cases: each one post-processes this same image, and the script reads the
    // same linear.f32 for each.
    setLinear(r, linear);
    // Raw floats keep the NaN and infinite samples, which a JSON dump would turn into null.
    writeRaw(folder + "/linear.f32", linear);

    struct Case {
        const char* name;
        std::function<void(LightingSettings&)> set;
        // File name the script loads, or null without a LUT. It must name the same file whose
        // registered value the set function stores.
        const char* lut;
    };
    const Case cases[] = {
        {"clip, exposure, saturation, contrast, burn, vignette",
         [](LightingSettings& s) {
             s[lw::exposure] = 1.3f;
             s[lw::saturation] = 1.2f;
             s[lw::contrast] = 0.4f;
             s[lw::highlightBurn] = 0.6f;
             s[lw::vignetteAmount] = 0.5f;
         },
         nullptr},
        {"ACES fit with white balance",
         [](LightingSettings& s) {
             s[lw::filmicEnabled] = 1;
             // The case names tie the curve numbers to their formulas: 0 is the ACES fit, 1 Hable
             // and 2 AgX.
             s[lw::tonemapCurve] = 0;
             s[lw::whiteBalanceEnabled] = 1;
             s[lw::whiteBalanceTemperature] = 4500;
             s[lw::whiteBalanceTint] = 0.2f;
         },
         nullptr},
        {"Hable with balance, lightness, hue mix and grade hue",
         [](LightingSettings& s) {
             s[lw::filmicEnabled] = 1;
             s[lw::tonemapCurve] = 1;
             s[lw::balanceShadowsBlue] = 0.4f;
             s[lw::balanceMidtonesRed] = 0.3f;
             s[lw::balanceHighlightsGreen] = -0.5f;
             s[lw::gradeLightness] = 0.3f;
             s[lw::gradeHue] = 25;
             s[lw::mixRedHue] = 0.5f;
             s[lw::mixBlueSaturation] = -0.6f;
             s[lw::mixYellowLuminance] = 0.7f;
             s[lw::mixAquaHue] = -0.4f;
         },
         nullptr},
        {"AgX with curves and display gamma",
         [](LightingSettings& s) {
             s[lw::filmicEnabled] = 1;
             s[lw::tonemapCurve] = 2;
             s[lw::curveMasterCount] = 4;
             // Four x, y pairs, written to eight consecutive words from curveMasterX0. The ends
             // sit at 0.05 and 0.95 rather than 0 and 1, so black and white move too.
             const float pts[8] = {0, 0.05f, 0.3f, 0.25f, 0.7f, 0.8f, 1, 0.95f};
             for (int i = 0; i < 8; ++i) s[lw::curveMasterX0 + i] = pts[i];
             s[lw::curveRedCount] = 3;
             // The points are out of order in x (1, 0, 0.5), so the kernel and the script must
             // also agree on unsorted points.
             const float red[6] = {1, 1, 0, 0, 0.5f, 0.6f};
             for (int i = 0; i < 6; ++i) s[lw::curveRedX0 + i] = red[i];
             s[lw::displayGamma] = 1.8f;
         },
         nullptr},
        {"3-D LUT on the sRGB display at intensity 0.7",
         [&](LightingSettings& s) {
             s[lw::lutPath] = look;
             s[lw::lutIntensity] = 0.7f;
             // By the case names, input space 0 is the sRGB display, 1 the linear display and 2
             // ACEScct.
             s[lw::lutInputSpace] = 0;
         },
         "look.cube"},
        {"1-D LUT on the linear display over a wide domain",
         [&](LightingSettings& s) {
             s[lw::lutPath] = ramp;
             s[lw::lutIntensity] = 1;
             s[lw::lutInputSpace] = 1;
             s[lw::filmicEnabled] = 1;
         },
         "ramp.cube"},
        {"3-D LUT on ACEScct in place of the tone curve",
         [&](LightingSettings& s) {
             s[lw::lutPath] = look;
             s[lw::lutIntensity] = 1;
             s[lw::lutInputSpace] = 2;
             s[lw::filmicEnabled] = 1;
             s[lw::exposure] = -1;
         },
         "look.cube"},
        {"sharpen and chromatic aberration in the composite",
         [](LightingSettings& s) {
             s[lw::sharpenAmount] = 0.6f;
             s[lw::chromaticAberration] = 0.8f;
             s[lw::filmicEnabled] = 1;
         },
         nullptr},
    };
    nlohmann::json all = nlohmann::json::array();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        // Fresh settings for each case, so nothing set by an earlier one carries over.
        LightingSettings s = quiet();
        c.set(s);
        r.postProcessAndPresent(s);
        const std::string stem = folder + "/case" + std::to_string(k);
        writeRaw(stem + ".u8", rgbaFromBgra(r.readImagePixels()));
        writeRaw(stem + ".f32", r.captureDisplay16(s));
        // Settings words hold numbers, so the switch counts as on from 0.5 upwards.
        const Matrix3d wb = whiteBalanceMatrix(s[lw::whiteBalanceEnabled] >= 0.5f, s[lw::whiteBalanceTemperature],
                                               s[lw::whiteBalanceTint]);
        nlohmann::json j;
        j["name"] = c.name;
        j["width"] = kWidth;
        j["height"] = kHeight;
        // The words go out in index order without names, so the script has to use the same word
        // numbering as lighting::word.
        j["settings"] = std::vector<double>(s.words.begin(), s.words.end());
        std::vector<double> rows;
        // Rounding through float gives the script the single-precision value: 0.1 would arrive as
        // 0.10000000149.
        for (double v : wb) rows.push_back(static_cast<float>(v));
        j["whiteBalance"] = rows;
        j["linear"] = folder + "/linear.f32";
        j["display8"] = stem + ".u8";
        j["display16"] = stem + ".f32";
        // True when sharpening or chromatic aberration is active, the two steps that the last case
        // runs in the composite.
        j["composite"] = s[lw::sharpenAmount] > 0 || s[lw::chromaticAberration] > 0;
        // Without a LUT the key is absent, not empty.
        if (c.lut) j["lut"] = folder + "/" + c.lut;
        all.push_back(j);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script starts.
    std::ofstream(folder + "/cases.json") << all.dump();
    std::istringstream lines(runScript("post_chain.py", {folder + "/cases.json"}));
    std::string line;
    std::size_t seen = 0;
    while (std::getline(lines, line)) {
        int codes = 99;
        double diff = 1;
        // Any line of another form ends the test, so the script may print nothing but results, in
        // case order.
        ASSERT_EQ(std::sscanf(line.c_str(), "MAXDIFF8 %d MAXDIFF16 %lf", &codes, &diff), 2) << line;
        EXPECT_LE(codes, 1) << cases[seen].name;
        EXPECT_LE(diff, 1e-5) << cases[seen].name;
        ++seen;
    }
    // Catches a script that stops early; with no output at all the loop above would check nothing.
    EXPECT_EQ(seen, std::size(cases));
}

// Renders the same image without and with the LUT, lets ffmpeg apply the LUT to the first result,
// and compares that with the second.
TEST(PostChain, ACubeLutOnTheDisplayEqualsFfmpegsLut3d) {
    // Getting the bare name back from resolve is taken to mean that no installed program was
    // found.
    if (peers::resolve("ffmpeg") == "ffmpeg") GTEST_SKIP() << "ffmpeg is not installed";
    const std::string folder = test_support::freshFolder("post-lut3d");
    writeLuts(folder);
    Renderer r(0, *quadAhead(), frame_test::kernelFolder() / "ray.dxil", kWidth, kHeight);
    // Linear values whose display codes are whole: both LUTs then see the same input.
    std::mt19937 rng(3);
    std::vector<float> linear(static_cast<std::size_t>(kWidth) * kHeight * 4, 1.0f);
    for (std::size_t i = 0; i < linear.size(); ++i)
        if (i % 4 != 3) {
            // Picks a display code and inverts the sRGB curve. Code 10 (0.0392) takes the straight
            // segment to 0.00304; code 128 (0.502) takes the power branch to about 0.216.
            const double v = static_cast<double>(rng() % 256) / 255.0;
            linear[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
    setLinear(r, linear);
    LightingSettings s = quiet();
    r.postProcessAndPresent(s);
    const std::vector<std::uint8_t> plain = r.readImagePixels();
    // Only LUT settings change between the two renders, so the LUT alone accounts for the
    // difference between plain and ours.
    s[lw::lutPath] = render_output::registerLutFile(folder + "/look.cube");
    s[lw::lutIntensity] = 1;
    r.postProcessAndPresent(s);
    const std::vector<std::uint8_t> ours = r.readImagePixels();
    // Rows are tightly packed, four bytes per pixel. PNG is lossless, so ffmpeg starts from
    // exactly the codes in plain.
    imaging::EncodeInput in{kWidth, kHeight, imaging::PixelLayout::Bgra8, kWidth * 4, plain.data()};
    imaging::writeFile(folder + "/plain.png", imaging::encodePng(in));
    // Trilinear is requested by name because lut3d defaults to tetrahedral interpolation, which
    // gives other values between grid points.
    peers::tool("ffmpeg", {"-loglevel", "error", "-y", "-i", folder + "/plain.png", "-vf",
                           "lut3d=file=" + folder + "/look.cube:interp=trilinear", "-pix_fmt", "rgb24",
                           folder + "/ffmpeg.png"});
    std::ifstream file(folder + "/ffmpeg.png", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const imaging::DecodedImage theirs = imaging::decode(bytes.data(), bytes.size());
    ASSERT_EQ(theirs.width, static_cast<std::uint32_t>(kWidth));
    int worst = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(static_cast<int>(ours[i * 4 + 2 - c]) - static_cast<int>(theirs.rgba8[i * 4 + c])));
    EXPECT_LE(worst, 1);
}
