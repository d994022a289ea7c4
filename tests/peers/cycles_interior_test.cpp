// The peer bench's interior (bench/interior_scene) written once for both renderers: our
// renderer and Cycles (tests/peers/cycles_interior.py) render it at a small size and agree on
// the means of the room's halves, and the description holds what the bench promises (over a
// million triangles, at least 30 lights).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;

TEST(CyclesInterior, BothWritersDescribeTheSameRoom) {
    const std::string blender = peers::resolve("blender");
    if (blender == "blender") GTEST_SKIP() << "blender is not installed";
    const fs::path bin = fs::path(test_support::halcyteBinary()).parent_path();
    const fs::path folder = test_support::freshFolder("cycles-interior");
    const std::string samples = "16";
    const test_support::ProcessResult written =
        test_support::runProcess((bin / "interior_scene").string(), {folder.string(), "48", "32", samples, "6"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    unsigned long long triangles = 0;
    unsigned lights = 0;
    ASSERT_EQ(std::sscanf(written.out.c_str(), "INTERIOR SCENE triangles=%llu lights=%u", &triangles, &lights), 2) << written.out;
    EXPECT_GE(triangles, 1000000u);
    EXPECT_GE(lights, 30u);

    test_support::ProcessOptions quiet;
    test_support::isolateUserFolders(quiet, (folder / "home").string());
    quiet.setEnv["HALCYTE_SAMPLE_PARITY"] = "0";
    const test_support::ProcessResult ours = test_support::runProcess(
        test_support::halcyteBinary(),
        {"--render", (folder / "interior.pstudio").string(), (folder / "ours.png").string(), samples, "--resolution", "48x32",
         "--path-depth", "8", "--emitter-nee", "--linear-output", (folder / "ours.pfm").string()},
        quiet);
    ASSERT_EQ(ours.exitCode, 0) << ours.out << ours.err;
    const test_support::ProcessResult cycles = test_support::runProcess(
        blender, {"-b", "--factory-startup", "-t", "2", "--python", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/cycles_interior.py",
                  "--", (folder / "scene.json").string(), (folder / "cycles.raw").string()});
    ASSERT_EQ(cycles.exitCode, 0) << cycles.out << cycles.err;

    // The upper half (ceiling, lights, window, painting) and the lower half (spheres, glass,
    // the polished floor): at 16 samples each mean is within a few per cent of the truth.
    const std::string means = peers::python(
        "import sys, numpy as np\n"
        "def pfm(p):\n"
        "    f = open(p, 'rb'); f.readline(); w, h = map(int, f.readline().split()); s = float(f.readline())\n"
        "    return np.frombuffer(f.read(), dtype='<f4' if s < 0 else '>f4').reshape(h, w, -1)[::-1, :, :3]\n"
        "o = pfm(sys.argv[1]); c = np.fromfile(sys.argv[2], dtype='<f4').reshape(32, 48, 3)\n"
        "print(' '.join('%.6f' % (o[r].mean() / c[r].mean() - 1) for r in (slice(0, 16), slice(16, 32))))\n",
        {(folder / "ours.pfm").string(), (folder / "cycles.raw").string()});
    double upper = 1, lower = 1;
    ASSERT_EQ(std::sscanf(means.c_str(), "%lf %lf", &upper, &lower), 2) << means;
    EXPECT_LT(std::abs(upper), 0.08) << means;
    EXPECT_LT(std::abs(lower), 0.15) << means;
}

}  // namespace
