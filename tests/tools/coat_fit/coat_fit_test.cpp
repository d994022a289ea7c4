// The coat fit table comes from its generator: rerunning it gives the compiled table and the
// committed source, the fit follows the coat albedo it stands for, and the three fixed
// entries lie close to the fits they replace.
#include "tools/coat_fit/coat_fit_derive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "kernels/shading/coat_fit.h"
#include "platform/os/file_replace.h"
#include "renderer/scene_build/coat_fit.h"

namespace {

double polynomial(const float c[4], double mu) {
    const double x2 = (1 - mu) * (1 - mu);
    return c[0] + x2 * (c[1] + x2 * (c[2] + x2 * c[3]));
}

}  // namespace

TEST(CoatFit, GeneratorReproducesTheCompiledTable) {
    const std::vector<float> derived = coat_fit_tool::deriveTable();
    ASSERT_EQ(derived.size(), std::size_t(coat_fit::kIors) * coat_fit::kRoughnesses * 4);
    EXPECT_TRUE(std::equal(derived.begin(), derived.end(), &coat_fit::kTable[0][0][0]));
    const std::filesystem::path source = std::filesystem::path(HALCYTE_SOURCE_DIR) / "renderer" / "scene_build" / "coat_fit_table.cpp";
    EXPECT_TRUE(coat_fit_tool::tableSource(derived) == os_files::readFileBytes(source))
        << "renderer/scene_build/coat_fit_table.cpp differs from its generator's output";
}

// Each entry's polynomial against the albedo of its coat (a finer rule than the fit's): close
// at every angle but the most grazing, and closer still on average over the hemisphere.
TEST(CoatFit, EachEntryFollowsItsCoatsAlbedo) {
    for (std::uint32_t i = 0; i < coat_fit::kIors; ++i)
        for (std::uint32_t j = 0; j < coat_fit::kRoughnesses; j += 2) {
            if (coat_fit_tool::isFixedEntry(i, j)) continue;
            const float r = coat_fit::roughnessSample(j), alpha = r >= 0.04f ? r * r : 0.0f;
            const float* c = coat_fit::kTable[i][j];
            double worst = 0, average = 0, fitAverage = 0;
            for (int n = 0; n < 64; ++n) {
                const double mu = (n + 0.5) / 64;
                const double e = shading::coatDirectionalAlbedo(static_cast<float>(mu), alpha, coat_fit::kIorKnots[i], 48);
                if (mu > 0.15) worst = std::max(worst, std::fabs(polynomial(c, mu) - e));
                average += 2 * e * mu / 64;
                fitAverage += 2 * polynomial(c, mu) * mu / 64;
            }
            EXPECT_LT(worst, 0.03) << "IOR " << coat_fit::kIorKnots[i] << " roughness " << r;
            EXPECT_NEAR(fitAverage, average, 0.003) << "IOR " << coat_fit::kIorKnots[i] << " roughness " << r;
            EXPECT_NEAR(shading::fittedCoatAverage(c), fitAverage, 2e-3);
        }
}

TEST(CoatFit, FixedEntriesLieCloseToTheFitsTheyReplace) {
    for (auto [i, j] : {std::pair{0u, 0u}, std::pair{0u, 1u}, std::pair{7u, 0u}}) {
        ASSERT_TRUE(coat_fit_tool::isFixedEntry(i, j));
        const std::array<double, 4> fit = coat_fit_tool::fitCoat(coat_fit::roughnessSample(j), coat_fit::kIorKnots[i]);
        const float fitted[4] = {float(fit[0]), float(fit[1]), float(fit[2]), float(fit[3])};
        const float* fixed = coat_fit::kTable[i][j];
        const std::array<float, 4> kept = coat_fit_tool::fixedEntry(i, j);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), fixed));
        double worst = 0;
        for (int n = 0; n < 64; ++n) {
            const double mu = (n + 0.5) / 64;
            if (mu > 0.15) worst = std::max(worst, std::fabs(polynomial(fixed, mu) - polynomial(fitted, mu)));
        }
        EXPECT_LT(worst, 0.04) << "entry " << i << ", " << j;
        EXPECT_NEAR(shading::fittedCoatAverage(fixed), shading::fittedCoatAverage(fitted), 0.025) << "entry " << i << ", " << j;
    }
}
