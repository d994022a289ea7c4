// A sequence frame's own instance transforms through `halcyte --render`: the moved cube gives
// the picture of the scene exported with it there, the move stays for later frames, and the
// velocity element of the frame measures the move against where the cube stood before.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "image/exr.h"

namespace fs = std::filesystem;

namespace {

test_support::ProcessResult renderSequence(const fs::path& folder, const std::string& sequence) {
    static const std::string home = test_support::freshFolder("frame-transforms-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_ELEMENT_PASSES"};
    std::ofstream(folder / "seq.json") << sequence;
    return test_support::runProcess(test_support::halcyteBinary(),
                                    {"--render", (folder / "p.pstudio").string(), (folder / "x.png").string(), "4",
                                     "--sequence", (folder / "seq.json").string()},
                                    options);
}

// The two-cube scene with its second cube at x.
fs::path writeScene(const std::string& name, float x) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.instances[1].transform[3] = x;
    scene_writer::writeScene(folder, scene);
    std::ofstream(folder / "p.pstudio")
        << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36,)"
        << R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":11,"focus":[3,0.5,0.5],"roll":0}})";
    return folder;
}

double meanDifference(const fs::path& a, const fs::path& b) {
    return std::stod(peers::python("import sys, numpy\nfrom PIL import Image\n"
                                   "a, b = (numpy.asarray(Image.open(p).convert('RGB'), dtype=float) for p in sys.argv[1:])\n"
                                   "print(abs(a - b).mean())\n",
                                   {a.string(), b.string()}));
}

// The largest screen motion of the velocity element (its first two channels).
float largestMotion(const fs::path& exr) {
    const ExrImage image = readExr(exr);
    float largest = 0;
    for (const char* name : {"R", "G"}) {
        const std::vector<float>* plane = image.channel(name);
        EXPECT_NE(plane, nullptr) << name;
        if (plane)
            for (float v : *plane) largest = std::max(largest, std::fabs(v));
    }
    return largest;
}

}  // namespace

TEST(FrameTransforms, AFramesMoveMatchesTheSceneExportedThatWayAndStays) {
    const fs::path moved = writeScene("frame-transforms-moved", 2);
    const fs::path there = writeScene("frame-transforms-there", 5);
    const auto r = renderSequence(
        moved, R"({"format": "PentraxSequence", "version": 1, "samples": 4, "output": "f_#.png", "elements": "velocity", "frames": [{},
            {"transforms": [{"instance": 1, "worldFromObject": [1,0,0,5, 0,1,0,0, 0,0,1,0]}]}, {}]})");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto reference = renderSequence(there, R"({"format": "PentraxSequence", "version": 1, "samples": 4, "output": "f_#.png", "frames": [{}]})");
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const double change = meanDifference(moved / "f_0.png", there / "f_0.png");
    EXPECT_GT(change, 2.0);
    EXPECT_LT(meanDifference(moved / "f_1.png", there / "f_0.png"), change / 10) << change;
    EXPECT_LT(meanDifference(moved / "f_2.png", there / "f_0.png"), change / 10) << change;
    // Frame 0 has no previous frame; frame 1 moved the cube; frame 2 moved nothing.
    EXPECT_EQ(test_support::linesStarting(r.out, "VELOCITY zero").size(), 1u) << r.out;
    EXPECT_GT(largestMotion(moved / "f_1.velocity.exr"), 1.0f);
    EXPECT_LT(largestMotion(moved / "f_2.velocity.exr"), 0.01f);
}
