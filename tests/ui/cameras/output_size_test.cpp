// The output-size rules: clamping, even rounding, which aspect preset a size matches, a typed
// ratio snapped to a preset, panoramic sizes and the resolution button's text.
#include "ui/cameras/output_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cameras;

// The plain clamp drops the fraction, while the even one halves, rounds and doubles: 421.875 / 2 =
// 210.94 becomes 211, which gives 422. Both stay within 16 to 8192.
TEST(OutputSize, SidesAreClampedTruncatedOrRoundedToEven) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::uint32_t clamped, even;
    };
    // Infinity and NaN fall to the minimum of 16, yet a huge finite value such as 1e300 goes to
    // the maximum.
    for (const Case& c : std::vector<Case>{
             {nan, 16, 16}, {inf, 16, 16}, {-inf, 16, 16}, {8193, 8192, 8192}, {8192.9, 8192, 8192},
             {15, 16, 16}, {17, 17, 18},      // 8.5 rounds away from zero
             {100.7, 100, 100}, {1079, 1079, 1080}, {1077, 1077, 1078}, {421.875, 421, 422},
             {-5, 16, 16}, {1e300, 8192, 8192}}) {
        EXPECT_EQ(clampOutputSize(c.value), c.clamped) << c.value;
        EXPECT_EQ(clampEvenOutputSize(c.value), c.even) << c.value;
    }
}

// The height is worked out from the width and the preset's ratio and then made even, so 1000 x 422
// matches 64/27: 1000 / (64/27) = 421.875, which becomes 422. Index 0 means no match, also when a
// side is zero.
TEST(OutputSize, ASizeMatchesTheFirstAspectPresetItFits) {
    struct Case {
        std::uint32_t width, height;
        int preset;
    };
    for (const Case& c : std::vector<Case>{
             {1920, 1080, 1}, {1080, 1080, 4}, {1000, 0, 0}, {0, 1000, 0},
             {2560, 1080, 5},  // 2560 / (64/27) rounds to 1080; 7/3 would not
             {1000, 422, 5}, {4608, 8192, 6}, {1080, 1350, 7}, {3508, 2480, 9}, {2480, 3508, 10},
             {1234, 567, 0},
             {16, 16, 1}}) {  // 16 / (16/9) is clamped up to 16: the first preset already matches
        EXPECT_EQ(aspectPresetIndex(c.width, c.height), c.preset) << c.width << " x " << c.height;
    }
}

// The bound is relative. 2.37 is about 0.016% from 64/27 and snaps to it, while 1.8 is 1.25% from
// 16/9 and comes back unchanged. The exact comparisons show that a snapped value is the preset's
// own ratio, not the typed digits.
TEST(OutputSize, ATypedRatioSnapsToAPresetWithinFourHundredthsOfAPercent) {
    EXPECT_EQ(snapAspectRatio(1.7778), 16.0 / 9.0);
    EXPECT_EQ(snapAspectRatio(1.8), 1.8);
    EXPECT_EQ(snapAspectRatio(2.37), 64.0 / 27.0);
    EXPECT_EQ(snapAspectRatio(7.0 / 3.0), 7.0 / 3.0) << "21:9 is the cinema ratio 64/27";
    EXPECT_EQ(snapAspectRatio(1.0004), 1.0) << "the bound is inclusive";
    EXPECT_EQ(snapAspectRatio(1.00041), 1.00041);
    EXPECT_EQ(snapAspectRatio(1.4142), std::sqrt(2.0));
    EXPECT_EQ(formatAspectRatio(16.0 / 9.0), "1.778");
    // A ratio that is zero or infinite gives an empty text rather than a number.
    EXPECT_EQ(formatAspectRatio(0), "");
    EXPECT_EQ(formatAspectRatio(std::numeric_limits<double>::infinity()), "");
}

TEST(OutputSize, PanoramicSizesFollowTheProjectionAndTheStereoLayout) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(panoramicOutputSize(1, 0, 2048), Size(4096, 2048));
    EXPECT_EQ(panoramicOutputSize(3, 1, 1024), Size(12288, 1024));  // not clamped: the caller checks
    // Stereo layout 2 doubles the height, here from 512 to 1024.
    EXPECT_EQ(panoramicOutputSize(5, 2, 512), Size(512, 1024));
    // Projection 0 yields a width of 0, so a caller must not use the result as an image size
    // unchecked.
    EXPECT_EQ(panoramicOutputSize(0, 0, 512), Size(0, 512));
}

TEST(OutputSize, TheButtonNamesTheProjectSizeAPresetOrTheCustomSize) {
    CameraBookmark camera;
    EXPECT_EQ(resolutionButtonText(nullptr), "Resolution: Project size  \xE2\x96\xBE");
    // A camera whose output size was never set reads the same as no camera at all.
    EXPECT_EQ(resolutionButtonText(&camera), "Resolution: Project size  \xE2\x96\xBE");
    camera.outputWidth = 3840;
    camera.outputHeight = 2160;
    EXPECT_EQ(resolutionButtonText(&camera), "Resolution: UHD 4K  (3840 \xC3\x97 2160)  \xE2\x96\xBE");
    camera.outputWidth = 1234;
    camera.outputHeight = 567;
    EXPECT_EQ(resolutionButtonText(&camera), "Resolution: Custom 1234 \xC3\x97 567  \xE2\x96\xBE");
}
