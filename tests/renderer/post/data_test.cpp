// The post data's pieces without a GPU: curves and grading constants, cube LUT files, the
// glare plan, the logo's place, and the post constants with their block keys on a renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/records/post_file_lists.h"
#include "kernels/post/post_contract.h"
#include "renderer/frame_test_support.h"
#include "renderer/post/cube_lut.h"
#include "renderer/post/curves.h"
#include "renderer/post/data.h"
#include "renderer/post/glare_psf.h"
#include "support/process_driver.h"

namespace {

namespace lw = lighting::word;
using namespace post_contract;

ColorCurve curve(std::initializer_list<std::pair<float, float>> points) {
    ColorCurve c;
    for (auto [x, y] : points) {
        c.x[c.count] = x;
        c.y[c.count] = y;
        ++c.count;
    }
    return c;
}

std::string cubeFile(const std::string& name, const std::string& text) {
    static const std::string folder = test_support::freshFolder("cube-luts");
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string entries(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "0.1 0.2 0.3\n";
    return text;
}

}  // namespace

TEST(PostCurves, PointsAreCleanedSortedAndSplined) {
    // A count of 1 or points on one x are no curve.
    EXPECT_TRUE(curveIsIdentity(curve({{0.3f, 0.9f}})));
    EXPECT_EQ(evaluateCurveSpline(curve({{0.5f, 0.1f}, {0.5f, 0.9f}}), 0.7f), 0.7f);
    // Reverse order gives the same curve; points closer than 0.0001 keep the later ordinate.
    const ColorCurve up = curve({{0, 0}, {0.4f, 0.6f}, {1, 1}}), down = curve({{1, 1}, {0.4f, 0.6f}, {0, 0}});
    for (float x : {0.1f, 0.5f, 0.9f}) EXPECT_EQ(evaluateCurveSpline(up, x), evaluateCurveSpline(down, x));
    float xs[8], ys[8];
    EXPECT_EQ(sortedCurvePoints(curve({{0.2f, 0.1f}, {0.20005f, 0.7f}, {1, 1}}), xs, ys), 2);
    EXPECT_EQ(ys[0], 0.7f);
    // Identities, and a curve that is not one.
    EXPECT_TRUE(curveIsIdentity(curve({{0, 0}, {1, 1}})));
    EXPECT_TRUE(curveIsIdentity(curve({{0, 0}, {0.5f, 0.5f}, {1, 1}})));
    EXPECT_FALSE(curveIsIdentity(curve({{0, 0.1f}, {1, 1}})));
    // Ends are flat beyond the points; two points are a straight line.
    const ColorCurve two = curve({{0.2f, 0.3f}, {0.8f, 0.9f}});
    EXPECT_EQ(evaluateCurveSpline(two, 0.1f), 0.3f);
    EXPECT_EQ(evaluateCurveSpline(two, 0.95f), 0.9f);
    EXPECT_NEAR(evaluateCurveSpline(two, 0.5f), 0.6f, 1e-6);
    // Count words round half away from zero and clamp.
    LightingSettings s;
    for (auto [word, count] : {std::pair{2.5f, 3}, {9.0f, 8}, {-1.0f, 0}}) {
        s[lw::curveRedCount] = word;
        EXPECT_EQ(bakeColorCurves(s)[1].count, count) << word;
    }
}

TEST(PostCurves, BalanceGivesLiftGainAndGamma) {
    LightingSettings s;
    s[lw::mixBlueHue] = 0.3f;  // other words do not move the balance
    GradingConstants g = deriveGradingConstants(colorGradingFrom(s));
    EXPECT_EQ(g.lift, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(g.gain, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(g.gamma, (std::array<float, 3>{1, 1, 1}));
    EXPECT_TRUE(g.hueMixActive);
    EXPECT_FALSE(g.balanceActive);
    s[lw::balanceShadowsRed] = 1;
    g = deriveGradingConstants(colorGradingFrom(s));
    EXPECT_FLOAT_EQ(g.lift[0], 0.15f * (1 - 0.2126f));
    EXPECT_FLOAT_EQ(g.lift[1], -0.15f * 0.2126f);
    EXPECT_FLOAT_EQ(g.lift[2], -0.15f * 0.2126f);
}

TEST(CubeLut, FilesParseOrFailWithTheirSentence) {
    auto fails = [](const std::string& path) {
        try {
            parseCubeLut(path);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("parsed");
    };
    const std::string three = "TITLE \"x\"\nLUT_3D_SIZE 2\n";
    EXPECT_EQ(fails(cubeFile("eight.cube", three + entries(8))), "parsed");
    EXPECT_EQ(fails(cubeFile("seven.cube", three + entries(7))), "LUT entry count does not match its size");
    EXPECT_EQ(fails(cubeFile("nine.cube", three + entries(9))), "LUT entry count does not match its size");
    EXPECT_EQ(fails(cubeFile("big.cube", "LUT_3D_SIZE 129\n")), "LUT_3D_SIZE must be 2..128");
    EXPECT_EQ(fails(cubeFile("tiny.cube", "LUT_1D_SIZE 1\n")), "LUT_1D_SIZE must be 2..65536");
    EXPECT_EQ(fails(cubeFile("wide.cube", "LUT_1D_SIZE 65536\n" + entries(65536))), "parsed");
    EXPECT_EQ(fails(cubeFile("early.cube", "0 0 0\nLUT_1D_SIZE 2\n")), "LUT data before LUT_3D_SIZE");
    EXPECT_EQ(fails(cubeFile("twice.cube", "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n")), "LUT has more than one size line");
    EXPECT_EQ(fails(cubeFile("domain.cube", "DOMAIN_MIN 0 0\nLUT_3D_SIZE 2\n")), "Invalid DOMAIN_MIN");
    EXPECT_EQ(fails(cubeFile("range.cube", "LUT_1D_SIZE 2\nLUT_3D_INPUT_RANGE 0 2\n" + entries(2))), "parsed");
    EXPECT_EQ(fails(cubeFile("empty.cube", "DOMAIN_MAX 1 0 1\nLUT_3D_SIZE 2\n" + entries(8))), "LUT domain is empty");
    EXPECT_EQ(fails(cubeFile("none.cube", "# nothing\n")), "LUT has no LUT_3D_SIZE / LUT_1D_SIZE");
    // Windows line ends, comments, indented data, other keywords and stray words are fine; a
    // value too large for a float makes its line a text line.
    EXPECT_EQ(fails(cubeFile("mixed.cube", "# c\r\nLUT_3D_SIZE 2\r\nFOO bar\r\n  0.1 0.2 0.3 extra\r\n" + entries(7))),
              "parsed");
    EXPECT_EQ(fails(cubeFile("huge.cube", three + entries(7) + "1e39 0 0\n")), "LUT entry count does not match its size");
    EXPECT_EQ(fails(cubeFile("missing/none.cube", "")).rfind("Cannot open LUT ", 0), 0u);
    // The block: header groups, then one group per entry.
    const CubeLut lut = parseCubeLut(cubeFile("block.cube", "LUT_1D_SIZE 2\nDOMAIN_MAX 2 2 2\n0 0 0\n1 0.5 0.25\n"));
    const std::vector<float> block = cubeLutBlock(lut);
    EXPECT_EQ(block, (std::vector<float>{2, 1, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 1, 0.5f, 0.25f, 0}));
}

TEST(GlarePlan, SizesFollowTheOutputAndTheQuality) {
    struct Case {
        std::uint32_t w, h;
        bool quality;
        std::uint32_t scale, gw, gh, tw, th, lw, lh;
        float radius;
    };
    for (const Case& c : {Case{1920, 1080, false, 4, 480, 270, 1024, 512, 10, 9, 240},
                          Case{1920, 1080, true, 2, 960, 540, 2048, 1024, 11, 10, 480},
                          Case{8000, 8000, true, 8, 1000, 1000, 2048, 2048, 11, 11, 500}}) {
        const GlareFftPlan p = computeGlareFftPlan(c.w, c.h, c.quality);
        EXPECT_EQ(p.scale, c.scale);
        EXPECT_EQ(p.gridWidth, c.gw);
        EXPECT_EQ(p.gridHeight, c.gh);
        EXPECT_EQ(p.transformWidth, c.tw);
        EXPECT_EQ(p.transformHeight, c.th);
        EXPECT_EQ(p.transformWidthLog2, c.lw);
        EXPECT_EQ(p.transformHeightLog2, c.lh);
        EXPECT_EQ(p.radius, c.radius);
    }
}

TEST(GlarePsf, BladesClampAndTheBlockIsPacked) {
    GlarePsfRequest a, b;
    a.blades = 2;
    b.blades = 3;
    EXPECT_EQ(rasterizeAperture(a), rasterizeAperture(b));
    a.blades = 40;
    b.blades = 16;
    EXPECT_EQ(rasterizeAperture(a), rasterizeAperture(b));
    // An all-white obstacle image is no obstacle; an all-black one blocks everything.
    std::vector<float> white(4 * 4 * 4, 1.0f), black(4 * 4 * 4, 0.0f);
    GlarePsfRequest clean, image;
    image.obstacleKind = 4;
    image.obstacleImage = white.data();
    image.obstacleWidth = image.obstacleHeight = 4;
    EXPECT_EQ(rasterizeAperture(clean), rasterizeAperture(image));
    image.obstacleImage = black.data();
    try {
        buildGlarePsf(image);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The glare aperture is fully blocked");
    }
    // The same request gives the same block; its size holds no padding.
    GlarePsfRequest dusty;
    dusty.obstacleKind = 1;
    const std::vector<float> block = buildGlarePsf(dusty);
    EXPECT_EQ(block.size(), 84u + 1397760u);
    EXPECT_EQ(block, buildGlarePsf(dusty));
    EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + 4), (std::vector<float>{1024, 6, 16, 0}));
    double sums[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) sums[c] += block[4 + 4 * i + 1 + c];
    for (double s : sums) EXPECT_NEAR(s, 1.0, 1e-6);
}

TEST(PostConstants, ValuesFollowTheSettingsAndTheBlocks) {
    LightingSettings s;
    PostConstantInputs in;
    in.outputWidth = 1920;
    in.outputHeight = 1080;
    // Without a PSF: glare mode 2 is carried as 0, element 14 holds 0, 1, 1, 0.
    s[lw::glareMode] = 2;
    PostConstants c = buildPostConstants(s, in);
    EXPECT_EQ(c[4 * kModes + 3], 0.0f);
    EXPECT_EQ(std::vector<float>(c.begin() + 4 * kGlareFft, c.begin() + 4 * kGlareFft + 4), (std::vector<float>{0, 1, 1, 0}));
    s[lw::glareMode] = 1;
    EXPECT_EQ(buildPostConstants(s, in)[4 * kModes + 3], 1.0f);
    // A logo block: its rectangle on 1920 x 1080 for a 400 x 200 image at the defaults.
    in.logoOffset = 300;
    in.logoWidth = 400;
    in.logoHeight = 200;
    c = buildPostConstants(s, in);
    EXPECT_FLOAT_EQ(c[4 * kLogoRectangle + 0], 1593.6f);
    EXPECT_FLOAT_EQ(c[4 * kLogoRectangle + 1], 897.6f);
    EXPECT_FLOAT_EQ(c[4 * kLogoRectangle + 2], 1881.6f);
    EXPECT_FLOAT_EQ(c[4 * kLogoRectangle + 3], 1041.6f);
    EXPECT_FLOAT_EQ(c[4 * kLogoAndPlan], 0.8f);
    EXPECT_EQ(static_cast<std::uint32_t>(c[0]), kFlagLogo);
    // A PSF: the plan without the quality flag, the intensity and the size factor.
    in.glarePsfOffset = 900;
    s[lw::glareIntensity] = 9;
    s[lw::glareSize] = 2;
    c = buildPostConstants(s, in);
    EXPECT_EQ(std::vector<float>(c.begin() + 4 * kLogoAndPlan + 1, c.begin() + 4 * kLogoAndPlan + 4),
              (std::vector<float>{900, 4, 240}));
    EXPECT_EQ(c[4 * kGlareFft], 5.0f);
    EXPECT_FLOAT_EQ(c[4 * kGlareFft + 1], 480.0f / (480.0f * 2.0f));
    EXPECT_EQ(std::vector<float>(c.begin() + 4 * kGlareTransform, c.begin() + 4 * kGlareTransform + 4),
              (std::vector<float>{10, 9, 480, 270}));
    // Display gamma 2 sets its flag and factor; a master curve sets the curve flag and table.
    s[lw::displayGamma] = 2;
    s[lw::curveMasterCount] = 3;
    s[lw::curveMasterX1] = 0.5f;
    s[lw::curveMasterY1] = 0.7f;
    s[lw::curveMasterX2] = 1;
    s[lw::curveMasterY2] = 1;
    c = buildPostConstants(s, in);
    const auto flags = static_cast<std::uint32_t>(c[0]);
    EXPECT_TRUE(flags & kFlagDisplayGamma);
    EXPECT_TRUE(flags & kFlagCurves);
    EXPECT_EQ(c[4 * kGamma + 3], 0.5f);
    EXPECT_GT(c[4 * (kCurveTable + 128)], 128.0f / 255.0f);
    EXPECT_EQ(c[4 * (kCurveTable + 128) + 1], 128.0f / 255.0f);  // red stays the identity
}

TEST(PostDataBuffer, BlocksRebuildOnlyOnKeyChangesAndTheConstantsOnlyWhenTheyDiffer) {
    using namespace frame_test;
    tiny_scene::Builder scene;
    addSquare(scene, 1);
    place(scene, 0, {0, 0, -3});
    Renderer r(0, scene.asset(), kernelFolder() / "ray.dxil", 32, 24);
    const std::string lut = cubeFile("post-data.cube", "LUT_3D_SIZE 2\n" + entries(8));
    LightingSettings s;
    s[lw::lutPath] = render_output::registerLutFile(lut);
    s[lw::glareEnabled] = 1;
    s[lw::glareMode] = 2;
    r.ensurePostLut(s);
    const PostDataState& d = r.postData();
    EXPECT_EQ(d.rebuilds, 1u);
    EXPECT_EQ(d.psfBuilds, 1u);
    EXPECT_EQ(d.lutOffset, kPostConstantElements);
    EXPECT_GT(d.glarePsfOffset, d.lutOffset);
    const std::uint64_t writes = d.constantWrites;
    r.ensurePostLut(s);
    EXPECT_EQ(d.rebuilds, 1u);
    EXPECT_EQ(d.constantWrites, writes);  // unchanged: nothing written
    s[lw::exposure] = 1.5f;
    s[lw::curveMasterCount] = 2;
    s[lw::curveMasterY0] = 0.2f;
    s[lw::curveMasterX1] = 1;
    s[lw::curveMasterY1] = 1;
    r.ensurePostLut(s);
    EXPECT_EQ(d.rebuilds, 1u);
    EXPECT_EQ(d.constantWrites, writes + 1);
    // A new output size rebuilds the blocks but reuses the parsed LUT and the PSF.
    r.resizeOutput(40, 24);
    r.ensurePostLut(s);
    EXPECT_EQ(d.rebuilds, 2u);
    EXPECT_EQ(d.lutParses, 1u);
    EXPECT_EQ(d.psfBuilds, 1u);
    // Lens dirt with bloom and glare off is not loaded, whatever its index.
    LightingSettings plain;
    plain[lw::lensDirtPath] = 7;
    r.ensurePostLut(plain);
    EXPECT_EQ(d.lensDirtOffset, 0u);
}
