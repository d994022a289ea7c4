// The opening's status line: the first reason that applies, or none.
#include <gtest/gtest.h>

#include <string>

#include "studio/session/opening_status.h"

TEST(OpeningStatus, TheFirstReasonThatAppliesIsShown) {
    struct Case {
        std::uint32_t droppedMips, maxTextureSize;
        bool compiling;
        std::string text;
    };
    const std::string shaders =
        "Optimizing shaders for this GPU (first launch only): the viewport denoiser starts as soon as its shaders are ready.";
    // Every row but the last has shaders compiling, so the first two prove that dropped mips take
    // precedence. The third has a 2048 limit but no dropped mips: a limit that cost nothing is not
    // mentioned, and the shader text shows instead.
    const Case cases[] = {
        {2, 2048, true, "Textures limited to 2048 px (Max texture resolution) or the GPU memory budget."},
        {1, 0, true, "Large scene: textures shown at reduced resolution to fit GPU memory."},
        {0, 2048, true, shaders},
        {0, 0, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openingStatusText(c.droppedMips, c.maxTextureSize, c.compiling), c.text)
            << c.droppedMips << " " << c.maxTextureSize << " " << c.compiling;
}
