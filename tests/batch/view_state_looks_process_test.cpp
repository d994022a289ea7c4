// Sequence view states that carry their own environment and post looks, through `halcyte
// --render --sequence`: a frame on a state renders as the project written with that look's
// settings, a blended frame as the project written with the blended settings, and a frame on
// the project afterwards as the project again.
#include "support/peer_tools.h"
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLooksCamera = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":7,"focus":[1.5,0.5,0.5],"roll":0})";

test_support::ProcessResult renderLooks(const fs::path& folder) {
    static const std::string home = test_support::freshFolder("view-looks-home");
    return batch_test::renderSequenceFolder(folder, home);
}

// The cube scene, a project whose lighting object is `lighting`, and `sequence`.
fs::path writeFolder(const std::string& name, const std::string& sequence, const std::string& lighting = "{}") {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    std::ofstream(folder / "p.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,)"
                                        << R"("height":36,)" << kLooksCamera << R"(,"lighting":)" << lighting << "}";
    std::ofstream(folder / "seq.json") << R"({"format": "PentraxSequence", "version": 1, "samples": 4, )"
                                       << R"("output": "f_#.png", )" << sequence << "}";
    return folder;
}

}  // namespace

TEST(SequenceViewStateLooks, StateLooksAndTheirBlendRenderAsProjectsWrittenWithThoseSettings) {
    // State 0 brings a low, turned sun and a brighter sky; state 1 brings only an exposure.
    const std::string environment =
        R"({"lighting": {"sunAzimuth": 100, "sunElevation": 20, "environmentIntensity": 2, "exposure": 3}})";
    const fs::path folder = writeFolder(
        "view-looks",
        R"("viewStates": [{"environment": )" + environment + R"(}, {"post": {"lighting": {"exposure": 1.5,
           "sunAzimuth": 300}}}],
           "frames": [{"viewState": 0}, {"viewState": 1}, {"viewState": 1, "viewStateFrom": 0,
                      "viewStateMix": 0.5}, {}])");
    const auto r = renderLooks(folder);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto lines = test_support::linesStarting(r.out, "SEQUENCE VIEW STATE ");
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_NE(lines[0].find(" parts=1 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" parts=4 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" parts=5 "), std::string::npos) << lines[2];

    // An environment look carries no exposure and a post look no sun. Halfway from state 0 to
    // state 1: the azimuth the shorter way round (100 to 216.1), the elevation linearly (20 to
    // 53.7), the sky geometrically (2 to 1) and the exposure linearly (0 to 1.5). The references
    // are projects written with those settings.
    const char* references[] = {
        R"({"sunAzimuth": 100, "sunElevation": 20, "environmentIntensity": 2})",
        R"({"exposure": 1.5})",
        R"({"sunAzimuth": 158.05, "sunElevation": 36.85, "environmentIntensity": 1.41421356, "exposure": 0.75})",
        "{}",
    };
    std::vector<std::string> args = {folder.string()};
    for (int i = 0; i < 4; ++i) {
        const fs::path ref = writeFolder("view-looks-ref" + std::to_string(i), R"("frames": [{}])", references[i]);
        const auto done = renderLooks(ref);
        ASSERT_EQ(done.exitCode, 0) << done.err;
        args.push_back((ref / "f_0.png").string());
    }
    // One Python run: for each frame, its mean difference to its reference, then the smallest
    // difference of that reference to another one (how far apart the settings put pictures).
    const std::string out = peers::python(
        "import sys, numpy\nfrom PIL import Image\n"
        "load = lambda p: numpy.asarray(Image.open(p).convert('RGB'), dtype=float)\n"
        "refs = [load(p) for p in sys.argv[2:6]]\n"
        "for i in range(4):\n"
        "    near = min(abs(refs[i] - refs[j]).mean() for j in range(4) if j != i)\n"
        "    print(abs(load(sys.argv[1] + '/f_%d.png' % i) - refs[i]).mean(), near)\n",
        args);
    std::istringstream table(out);
    for (int i = 0; i < 4; ++i) {
        double difference = -1, nearest = -1;
        table >> difference >> nearest;
        EXPECT_GT(nearest, 1.0) << i << "\n" << out;
        EXPECT_LT(difference, nearest / 10) << i << "\n" << out;
        EXPECT_GE(difference, 0) << i << "\n" << out;
    }
}
