// The shipped converter's importance table against the renderer's own builder: a generated
// HDR file goes through the build tree's prepare_environment.py, the renderer reads the two
// files back, and every texel's density matches what buildEnvironmentAliasTable makes of
// the same map.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/helper_script.h"
#include "renderer/sky/alias.h"
#include "renderer/sky/live_environment_files.h"

namespace {

namespace fs = std::filesystem;

// A 300 x 150 flat RGBE file: a smooth sky with a small, very bright sun.
void writeHdr(const fs::path& path) {
    // Each row's first pixel has a red byte of 76 (0.3 times 256). Run-length rows begin with the
    // bytes 2 and 2, so a reader takes these rows as flat pixels.
    const int w = 300, h = 150;
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << h << " +X " << w << "\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sun covers 4 rows of 5 columns, 20 texels in all, so nearly all the brightness
            // sits in a tiny part of the table.
            const bool sun = y >= 20 && y < 24 && x >= 100 && x < 105;
            const double v[3] = {sun ? 5000.0 : 0.3 + 0.002 * x, sun ? 4000.0 : 0.5 + 0.003 * y, sun ? 3000.0 : 0.9};
            int e = 0;
            // One exponent is shared by the three channels. frexp splits the largest into m, from
            // 0.5 to below 1, and a power of two, so scale is 2 to the power 8 - e. For the sun's
            // 5000, e is 13 and scale is 1/32.
            const double m = std::frexp(std::max({v[0], v[1], v[2]}), &e);
            const double scale = m * 256.0 / std::max({v[0], v[1], v[2]});
            const char px[4] = {static_cast<char>(v[0] * scale), static_cast<char>(v[1] * scale),
                                static_cast<char>(v[2] * scale), static_cast<char>(e + 128)};
            out.write(px, 4);
        }
}

// Copies the bits and does not convert the number, since the alias table stores its floats inside
// integer words.
float wordAsFloat(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

TEST(EnvironmentConverter, DensitiesMatchTheRenderersBuilder) {
    // The process id keeps runs at the same time apart, and the removal clears what an earlier run
    // with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("hdri-conv-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeHdr(dir / "sky.hdr");
    const os_process::HelperScript helper =
        os_process::locateHelperScript(fs::path(HALCYTE_BIN).parent_path().parent_path(), "prepare_environment.py");
    ASSERT_TRUE(helper.found);
    // The -B switch stops Python from writing bytecode files beside the installed script.
    os_process::ChildProcess child = os_process::spawnWithPipe(
        {helper.interpreter.string(), "-B", helper.script.string(), (dir / "sky.hdr").string(), "--output", (dir / "out").string()});
    ASSERT_GT(child.pid, 0);
    std::string output;
    // The pipe is drained before the exit is awaited, because a converter blocked on a full pipe
    // would not end.
    while (os_process::readWaiting(child.outputFd, output)) {}
    ASSERT_EQ(os_process::waitExit(child.pid, -1), 0) << output;
    os_process::closeOutput(child);

    const LiveEnvironmentFiles files = readLiveEnvironmentFiles(dir / "out");
    const sky::AliasWords ours = sky::buildEnvironmentAliasTable(files.map);
    // The loop below indexes both tables with one counter, so a difference in size has to stop the
    // test here.
    ASSERT_EQ(ours.size(), files.entries.size());
    double worst = 0;
    // A texel takes four words, and the one at offset 2 is its density as a float. Only the
    // densities are compared.
    for (std::size_t i = 0; i < ours.size(); i += 4) {
        const double expected = wordAsFloat(ours[i + 2]), got = wordAsFloat(files.entries[i + 2]);
        // The error is relative, so a faint sky texel weighs as much as a sun texel. The limit of
        // 1e-6 leaves room for a few float roundings and little else.
        worst = std::max(worst, std::abs(got - expected) / expected);
    }
    EXPECT_LT(worst, 1e-6);
    fs::remove_all(dir);
}

}  // namespace
