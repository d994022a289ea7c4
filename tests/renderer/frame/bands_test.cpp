// Band decisions of the frame guard: idle band counts from the cost and the budget, merging,
// the probe after an atmosphere change, and the HQ band heights.
#include "renderer/frame/bands.h"

#include <gtest/gtest.h>

#include "app/process/log_stream.h"
#include "support/log_capture.h"

namespace {

using LogCapture = test_support::LogCapture;

KernelWords idleFrame(BandState& b, float budget, bool inputPending = true, bool cursor = false) {
    KernelWords words;
    frame_bands::IdleBandInputs in;
    in.budgetMs = budget;
    in.rows = 1080;
    in.width = 1920;
    in.inputPending = inputPending;
    in.cursorSet = cursor;
    frame_bands::selectIdleBands(b, in, words);
    return words;
}

TEST(FrameBands, IdleCostAndBudgetGiveTheBandCountWithHysteresis) {
    LogCapture log;
    BandState b;
    b.idleCostMs = 100;
    KernelWords words = idleFrame(b, 24);
    EXPECT_EQ(b.bandCount, 5u);
    EXPECT_EQ(b.rowsPerBand, 216u);
    EXPECT_EQ(log.count("IDLE BANDS bands=5 rows=216 sample_ms=100 budget_ms=24 merged_frames=0"), 1u);
    EXPECT_EQ(words.flags, 1u);
    EXPECT_EQ(words.from, 0u);
    EXPECT_EQ(words.to, (216u << 16) | 1920u);
    // The count stays while cost / budget stays in (3.5, 5.5].
    struct Case {
        double cost;
        std::uint32_t bands;
    };
    for (const Case& c : {Case{84.1, 5}, Case{132, 5}, Case{133, 6}, Case{84, 4}}) {
        b.bandIndex = 0;
        b.bandCount = 5;
        b.rowsPerBand = 216;
        b.idleCostMs = c.cost;
        idleFrame(b, 24);
        EXPECT_EQ(b.bandCount, c.bands) << c.cost;
    }
    // The band range follows the band index; the last band ends at the last row.
    b.idleCostMs = 100;
    b.bandIndex = 0;
    b.bandCount = 5;
    idleFrame(b, 24);
    b.bandIndex = 4;
    words = idleFrame(b, 24);
    EXPECT_EQ(words.from, 864u << 16);
    EXPECT_EQ(words.to, (1080u << 16) | 1920u);
    // A cursor pixel traces the whole image.
    b.bandIndex = 1;
    words = idleFrame(b, 24, true, true);
    EXPECT_EQ(words.flags, 0u);
    EXPECT_FALSE(b.idleBandPass);
}

TEST(FrameBands, BandsMergeWhileNoInputWaits) {
    BandState b;
    b.idleCostMs = 100;  // a pass of 5 bands of 20 ms, decided on the 24 ms budget
    idleFrame(b, 24);
    EXPECT_EQ(b.mergedBands, 1u);
    b.bandIndex = 1;  // later in the pass, on the settled budget
    idleFrame(b, 64, false);
    EXPECT_EQ(b.mergedBands, 3u);  // floor(64 / 20)
    EXPECT_EQ(b.mergedFrames, 1u);
    b.bandIndex = 3;
    idleFrame(b, 64, false);
    EXPECT_EQ(b.mergedBands, 2u);  // the bands that remain
    b.bandIndex = 1;
    idleFrame(b, 64, true);
    EXPECT_EQ(b.mergedBands, 1u);  // input waiting: one band
    // The frame's estimate counts the merged bands; the band index moves past them.
    b.bandIndex = 1;
    idleFrame(b, 64, false);
    frame_bands::endFrame(b, false, 5, 1080, 60, true, 60);
    EXPECT_EQ(b.bandIndex, 4u);
    EXPECT_DOUBLE_EQ(b.idleCostMs, 100);  // 60 ms for 3 of 5 bands
}

TEST(FrameBands, AnAtmosphereChangeProbesWithSixtyFourBandsOnce) {
    LogCapture log;
    BandState b;
    b.idleCostMs = 100;
    LightingSettings s;
    s[lighting::word::fogEnabled] = 1;
    const std::uint64_t hash = frame_bands::atmosphereHash(s, true);
    EXPECT_EQ(hash & 1u, 1u);
    EXPECT_EQ(frame_bands::atmosphereHash(s, false), 0u);
    frame_bands::noteAtmosphere(b, hash, false, true);
    EXPECT_EQ(b.idleCostMs, 0);
    idleFrame(b, 24);
    EXPECT_EQ(b.rowsPerBand, 24u);  // 64 asked: ceil(1080 / 64) = 17, rounded up to 24
    EXPECT_EQ(b.bandCount, 45u);
    EXPECT_EQ(log.count("FRAME GUARD idle probe bands=64 reason=cost-unknown"), 1u);
    b.bandIndex = 0;
    idleFrame(b, 24);
    frame_bands::noteAtmosphere(b, hash, false, true);  // the same hash: no new probe
    b.bandIndex = 0;
    idleFrame(b, 24);
    EXPECT_EQ(log.count("FRAME GUARD idle probe"), 1u);
}

TEST(FrameBands, FinalFramesBandByRowCostOrFixedHeights) {
    KernelWords none;
    BandState b;
    EXPECT_TRUE(frame_bands::hqGuardBands(b, true, false, none, 17));
    EXPECT_FALSE(frame_bands::hqGuardBands(b, true, false, none, 16));  // 16 rows or fewer: never
    EXPECT_FALSE(frame_bands::hqGuardBands(b, false, false, none, 1080));
    EXPECT_FALSE(frame_bands::hqGuardBands(b, true, true, none, 1080));  // a region
    EXPECT_EQ(frame_bands::hqBandHeight(b, 1080), 8u);  // cost unknown: 8 rows first
    frame_bands::noteHqBand(b, 8, 8);                   // 1 ms per row
    EXPECT_EQ(frame_bands::hqBandHeight(b, 1080), 256u);  // about 250 ms
    b.hqRowCostMs = 0.2;  // 216 ms per frame: no bands needed
    EXPECT_FALSE(frame_bands::hqGuardBands(b, true, false, none, 1080));
    b.hqFixedBands = true;  // HALCYTE_HQ_BANDS=2: whatever the cost
    EXPECT_TRUE(frame_bands::hqGuardBands(b, true, false, none, 1080));
    EXPECT_EQ(frame_bands::hqBandHeight(b, 1080), 72u);  // 68 rounded up
    b.hqBandsEnabled = false;  // HALCYTE_HQ_BANDS=0
    EXPECT_FALSE(frame_bands::hqGuardBands(b, true, false, none, 1080));
    // A faster band lowers the estimate smoothly, a slower one replaces it.
    b.hqRowCostMs = 1;
    frame_bands::noteHqBand(b, 40, 80);
    EXPECT_DOUBLE_EQ(b.hqRowCostMs, 0.3 * 0.5 + 0.7);
    frame_bands::noteHqBand(b, 160, 80);
    EXPECT_DOUBLE_EQ(b.hqRowCostMs, 2.0);

    LogCapture log;
    frame_bands::logHqBands(b, 1, 10, 10, 1, 1080, false);  // one band is never logged
    frame_bands::logHqBands(b, 15, 900.7, 70.2, 0, 1080, true);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"FRAME GUARD hq bands=15 sample_ms=900 worst_band_ms=70 rows=1080 pass=texture-prepass"}));
}

}  // namespace
