// The video memory texts of the status line and the status bar.
#include <gtest/gtest.h>

#include "studio/session/memory_notices.h"

namespace {

// The expected texts print this binary unit as "GB", so 3 * kGiB must read "3.0" and kGiB / 2 must
// read "0.5 GB".
constexpr std::uint64_t kGiB = 1ull << 30;

}  // namespace

TEST(MemoryNotices, TheTooltipSaysWhatTheTexturesAndTheMemoryDo) {
    MemoryFigures still;
    still.needBytes = 3 * kGiB;
    still.budgetBytes = 7 * kGiB;
    EXPECT_EQ(memoryTooltipText(still),
              "Textures: full resolution (this scene does not stream)\nVideo memory: 3.0 of 7.0 GB available to Halcyte");
    // The copy keeps need and budget, so the second text differs only through the fields set
    // below. The spill note appears although 3.0 is under 7.0: it does not come from comparing
    // those two figures.
    MemoryFigures streamed = still;
    streamed.streaming = true;
    streamed.largestPx = 4096;
    streamed.typicalPx = 1024;
    streamed.textureBytes = kGiB / 2;
    streamed.farReduced = true;
    streamed.overBudget = true;
    streamed.dlssReleased = true;
    EXPECT_EQ(memoryTooltipText(streamed),
              "Textures: up to 4096 px, typical 1024 px, 0.5 GB (far textures reduced to fit)\n"
              "Video memory: 3.0 of 7.0 GB available to Halcyte, spilling to system RAM, DLSS paused");
}

// Once per too-large episode; the wording depends on how much of the card others hold.
TEST(MemoryNotices, TheWarningOfASceneTooLarge) {
    MemoryFigures f;
    f.needBytes = 6 * kGiB;
    f.budgetBytes = 4 * kGiB;
    const std::string others = "Other apps are using GPU memory: the system allows Halcyte 4.0 of the card's 16.0 GB right now "
                               "and this scene needs 6.0 GB, so the viewport is slow.";
    const std::string scene = "This scene needs 6.0 GB of video memory, but the system allows Halcyte 4.0 GB right now";
    struct Step {
        bool tooLarge;
        std::uint64_t cardMb;
        std::string starts;  // "" nothing shown
    };
    VramWarning warning;
    // One VramWarning lives through all the steps, so order matters: the third step is silent
    // because the second already warned, and the fourth ends that episode so the fifth can warn
    // again. The card size is in units of 1024 to the GB, 16384 reading as 16.0. A size of 0, or
    // 6144 against a 4 GB budget, gives the wording without other apps.
    for (const Step& s : {Step{false, 16384, ""}, Step{true, 16384, others}, Step{true, 16384, ""},
                          Step{false, 16384, ""}, Step{true, 0, scene}, Step{false, 0, ""}, Step{true, 6144, scene}}) {
        f.tooLarge = s.tooLarge;
        const std::string text = warning.update(f, s.cardMb);
        // Every string starts with "", so a silent step needs an exact comparison.
        if (s.starts.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_TRUE(text.starts_with(s.starts)) << text;
        }
        if (!text.empty()) {
            EXPECT_TRUE(text.ends_with("Final renders keep full quality.")) << text;
        }
    }
}
