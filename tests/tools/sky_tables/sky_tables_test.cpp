// The sky correction tables come from their generator: rerunning it gives the committed
// bytes, and the renderer holds the same bytes.
#include "tools/sky_tables/correction_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/os/file_replace.h"
#include "renderer/sky/correction.h"

TEST(SkyTables, GeneratorReproducesTheCommittedTables) {
    const sky_tables::GeneratedTables generated = sky_tables::generateCorrectionTables();
    const std::filesystem::path folder = std::filesystem::path(HALCYTE_SOURCE_DIR) / "renderer" / "sky" / "tables";
    for (int t = 0; t < 3; ++t) {
        const std::string name = "t" + std::to_string(t + 1) + ".bin";
        const std::string bytes = sky_tables::tableBytes(generated.tables[t]);
        ASSERT_EQ(bytes.size(), 42240u);
        EXPECT_TRUE(bytes == os_files::readFileBytes(folder / name)) << name << " differs from its generator's output";
        EXPECT_TRUE(bytes == sky_tables::tableBytes(sky::correctionTable(t + 1))) << name << " compiled in differs";
    }
    // The calibration only bends the physical fit: away from the listed cells a good share of
    // the cells keep the fitted value within a few per cent.
    int kept = 0, total = 0;
    for (int t = 0; t < 3; ++t)
        for (std::size_t i = 0; i < sky::kCorrectionTableFloats; ++i) {
            const double fit = generated.fitted[t][i], value = generated.tables[t][i];
            kept += std::fabs(value - fit) <= 0.03 * std::fabs(fit);
            ++total;
        }
    EXPECT_GT(kept, total / 10);
}
