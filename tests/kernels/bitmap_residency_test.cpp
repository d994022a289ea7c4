// The kernels' side of the bitmap texture service: a fetch is raised to the handle's
// resident mip, asks for the level it wanted (a feedback word only ever goes down), and a
// handle with nothing resident shades with its mean colour when it has one.
#include "kernels/path/texture_residency.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using path::BitmapResidency;

SgpuView bufferView(void* data, std::uint64_t bytes, std::uint32_t stride) {
    SgpuView v{};
    v.kind = SGPU_VIEW_BUFFER_SRV;
    v.data = static_cast<std::uint8_t*>(data);
    v.size = bytes;
    v.stride = stride;
    return v;
}

TEST(BitmapResidency, FetchesStayAtResidentLevelsAskForWhatTheyWantedAndFallBackToTheMean) {
    std::vector<std::uint32_t> words(8, 15), feedback(8, ~0u);
    std::vector<float> means(8 * 4, 0.0f);
    words[1] = (10u << 4) | 3u | 0x100u;  // mips 3.. of 10 resident, mean valid
    words[2] = 271;                       // the mean colour alone
    words[3] = 15;                        // nothing at all
    for (int c = 0; c < 4; ++c) means[2 * 4 + c] = 0.25f * (c + 1);
    SgpuView residency = bufferView(words.data(), words.size() * 4, 4), mean = bufferView(means.data(), means.size() * 4, 16),
             fb = bufferView(feedback.data(), feedback.size() * 4, 4);
    fb.kind = SGPU_VIEW_BUFFER_UAV;
    const BitmapResidency service{&residency, &mean, &fb};
    ASSERT_TRUE(service.active());

    // Never finer than the resident mip; coarser requests pass.
    EXPECT_EQ(service.clampLevel(1, service.word(1), 0.5f), 3.0f);
    EXPECT_EQ(service.clampLevel(1, service.word(1), 5.25f), 5.25f);
    EXPECT_EQ(feedback[1], 0u);  // the finest level asked for
    service.clampLevel(1, service.word(1), 4.0f);
    EXPECT_EQ(feedback[1], 0u);  // never raised
    service.clampLevel(2, service.word(2), 300.0f);
    EXPECT_EQ(feedback[2], 254u);

    float rgba[4] = {};
    EXPECT_TRUE(service.meanColour(2, service.word(2), rgba));
    EXPECT_EQ(rgba[0], 0.25f);
    EXPECT_EQ(rgba[3], 1.0f);
    EXPECT_FALSE(service.meanColour(3, service.word(3), rgba));
    EXPECT_EQ(service.word(100), 15u);  // past the table: nothing resident
}

}  // namespace
