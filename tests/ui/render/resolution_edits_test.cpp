// The resolution block's arithmetic: edits of the width, height and aspect rows with and
// without the aspect lock, the aspect and the size preset of a size, and the log texts.

#include "ui/render/resolution_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace rb = resolution_block;
using Size = rb::OutputSize;

constexpr double k169 = 16.0 / 9.0;

TEST(ResolutionEdits, WidthAndHeightEditsKeepALockedAspectWithinTheLimits) {
    struct Case {
        bool width;  // else the height row
        double value;
        Size current;
        bool locked;
        double aspect;
        Size result;
    } cases[] = {
        {true, 1000, {1920, 1080}, true, k169, {1000, 562}},  // 562.5 to the even 562
        {true, 8192, {1920, 1080}, true, k169, {8192, 4608}},
        {true, 16, {1920, 1080}, true, k169, {28, 16}},        // the height would fall below 16
        {true, 999.6, {1920, 1080}, false, k169, {1000, 1080}},
        {true, 1000, {0, 0}, false, 0, {1000, 16}},
        {true, std::numeric_limits<double>::quiet_NaN(), {1920, 1080}, false, 0, {16, 1080}},
        {true, 20000, {1920, 1080}, false, 0, {8192, 1080}},
        {false, 1125, {2000, 1126}, true, k169, {2000, 1125}},
        {false, 8000, {1920, 1080}, true, k169, {8192, 4608}},  // the width would pass 8192
        {false, 500, {1920, 1080}, false, k169, {1920, 500}},
    };
    for (const Case& c : cases) {
        const Size s = c.width ? rb::widthEdit(c.value, c.current, c.locked, c.aspect)
                               : rb::heightEdit(c.value, c.current, c.locked, c.aspect);
        EXPECT_EQ(s, c.result) << (c.width ? "width " : "height ") << c.value << " -> " << s.width << "x" << s.height;
    }
}

TEST(ResolutionEdits, AspectEditsSnapAndKeepTheWidth) {
    struct Case {
        double value;
        Size current;
        Size result;
        double snapped;
    } cases[] = {
        {1.7775, {2000, 1200}, {2000, 1126}, k169},  // 1125 rounds to the even 1126
        {0.05, {1920, 1080}, {410, 8192}, 0.05},      // the height would be 38400
        {2.0, {0, 0}, {1920, 960}, 2.0},
        {0, {1920, 1080}, {1920, 1080}, 0},
    };
    for (const Case& c : cases) {
        double snapped = -1;
        EXPECT_EQ(rb::aspectEdit(c.value, c.current, snapped), c.result) << c.value;
        EXPECT_EQ(snapped, c.snapped) << c.value;
    }
}

TEST(ResolutionEdits, AspectsPresetsAndLogTexts) {
    EXPECT_EQ(rb::aspectOfSize(1000, 563), k169);
    EXPECT_EQ(rb::aspectOfSize(1000, 570), 1000.0 / 570);
    EXPECT_EQ(rb::aspectOfSize(3508, 2480), std::sqrt(2.0));
    EXPECT_EQ(rb::aspectOfSize(0, 1080), 0);
    EXPECT_EQ(rb::sizePresetIndex(1920, 1080), 1);
    EXPECT_EQ(rb::sizePresetIndex(1920, 1082), -1);
    EXPECT_EQ(rb::sizePresetIndex(0, 0), -1);

    // The locked aspect holds only for the size it was cached with.
    const rb::LockedAspect locked{k169, {1000, 562}};
    EXPECT_EQ(rb::currentAspect({1000, 562}, locked, false), k169);
    EXPECT_EQ(rb::currentAspect({1000, 570}, locked, true), 1000.0 / 570);
    EXPECT_EQ(rb::currentAspect({1000, 562}, {}, true), k169);
    EXPECT_EQ(rb::currentAspect({1000, 562}, {}, false), 1000.0 / 562);
    EXPECT_EQ(rb::currentAspect({1000, 0}, {}, false), 0);

    EXPECT_EQ(rb::asciiForLog("HD 720p"), "HD 720p");
    EXPECT_EQ(rb::asciiForLog("1.778:1 \xC3\x97 \"x\""), "1.778:1 ? ?x?");
}

}  // namespace
