// The sample room as `make render` renders it, from its project's camera, smaller and with
// fewer samples: the sun's patch on the floor, the window's reflection in the varnished
// floor, the glass vase's and the chrome frame's highlights against the walls, an exposure
// that neither burns nor darkens the picture, and no stale-scene warning.
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Per named region (fractions of the picture: left, top, right, bottom) the mean and the
// 98th percentile of the luminance (0..1 of the 8-bit values) and the spread of red less
// blue (how much the region's colours differ); then the share of 8-bit values at 255 and the
// mean luminance of the whole picture.
const char* const kRegions = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
w, h = img.size
def lum(p): return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255
for spec in sys.argv[2:]:
    name, box = spec.split('=')
    l, t, r, b = map(float, box.split(','))
    crop = list(img.crop((int(l * w), int(t * h), int(r * w), int(b * h))).getdata())
    px = sorted(lum(p) for p in crop)
    warm = [(p[0] - p[2]) / 255 for p in crop]
    mw = sum(warm) / len(warm)
    spread = (sum((x - mw) ** 2 for x in warm) / len(warm)) ** 0.5
    print(name, sum(px) / len(px), px[int(0.98 * (len(px) - 1))], spread)
every = list(img.getdata())
print('white', sum((p[0] == 255) + (p[1] == 255) + (p[2] == 255) for p in every) / (3 * len(every)), 0, 0)
print('mean', sum(lum(p) for p in every) / len(every), 0, 0)
)";

struct PictureRegion {
    double mean = 0, bright = 0;  // mean and 98th percentile luminance
    double colours = 0;           // spread of red less blue
};

}  // namespace

TEST(SampleRoomPicture, ShowsTheSunPatchTheFloorsReflectionAndTheGlassAndMetalHighlights) {
    const fs::path project =
        fs::path(test_support::halcyteBinary()).parent_path().parent_path() / "samples" / "interior" / "interior.pstudio";
    ASSERT_TRUE(fs::exists(project)) << project;
    const fs::path png = fs::path(test_support::freshFolder("sample-room-picture")) / "room.png";
    test_support::ProcessOptions options;
    options.timeout = std::chrono::minutes(6);  // a crowded machine
    // Eight samples, denoised: every region below reads as it does at sixteen to within a few
    // thousandths, and a picture half an EV too bright fails the same checks at both counts.
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY"};
    const test_support::ProcessResult r = test_support::runProcess(
        test_support::halcyteBinary(), {"--render", project.string(), png.string(), "8", "--resolution", "480x270", "--oidn"},
        options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Prepared by this build: nothing reports the sample stale.
    EXPECT_NE(r.out.find("PREPARE VERSION current stamped=1 stages=-"), std::string::npos) << r.out;
    for (const char* stale : {"PREPARE VERSION stale", "older Halcyte"})
        EXPECT_EQ((r.out + r.err).find(stale), std::string::npos) << stale << "\n" << r.out << r.err;
    // The rug's kilim is a bitmap its material record names: the record kernels draw it.
    EXPECT_NE(r.out.find("MATERIAL RECORDS bound layers=15 bitmaps=1 registered=1 slots=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KERNEL hmr on"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("TEXSVC issue"), std::string::npos) << r.out << r.err;
    fs::copy_file(png, fs::path(HALCYTE_TEST_BINARY_DIR) / "sample-room-picture.png", fs::copy_options::overwrite_existing);

    const std::vector<std::string> regions = {
        "sun=0.50,0.74,0.62,0.82",          // the sunlit floor beside the rug
        "reflection=0.47,0.63,0.70,0.68",   // the floor under the window, out of the sun
        "shadedFloor=0.30,0.64,0.40,0.68",  // the floor as far away, beside the window wall
        "vase=0.17,0.62,0.21,0.74",         // the green glass vase on the coffee table
        "frame=0.45,0.49,0.80,0.535",       // the chrome frame's bottom bar
        "outside=0.45,0.38,0.80,0.46",      // the ground seen through the pane above it
        "rightWall=0.86,0.15,0.96,0.45",    // the wall right of the window
        "leftWall=0.05,0.40,0.16,0.44",     // the wall above the sofa
        "rug=0.40,0.84,0.60,0.98",          // the rug in front of the coffee table
    };
    std::vector<std::string> args = {png.string()};
    args.insert(args.end(), regions.begin(), regions.end());
    std::map<std::string, PictureRegion> seen;
    std::istringstream in(peers::python(kRegions, args));
    std::string name;
    PictureRegion region;
    while (in >> name >> region.mean >> region.bright >> region.colours) seen[name] = region;
    ASSERT_EQ(seen.size(), regions.size() + 2);
    const double walls = (seen["rightWall"].mean + seen["leftWall"].mean) / 2;
    const auto report = [&] {
        std::ostringstream s;
        for (const auto& [key, value] : seen)
            s << key << " " << value.mean << " " << value.bright << " " << value.colours << "\n";
        return s.str();
    };
    // The sun through the window: the patch outshines the walls.
    EXPECT_GT(seen["sun"].mean, 1.2 * walls) << report();
    // The floor under the window mirrors it: brighter than the same floor beside it.
    EXPECT_GT(seen["reflection"].mean, 1.4 * seen["shadedFloor"].mean) << report();
    // The glass and the chrome catch highlights well above the walls; the chrome's is brighter
    // than what the pane above it shows outside.
    EXPECT_GT(seen["vase"].bright, 1.6 * walls) << report();
    EXPECT_GT(seen["frame"].bright, 1.6 * walls) << report();
    EXPECT_GT(seen["frame"].bright, seen["outside"].bright + 0.04) << report();
    // The kilim's madder red and indigo bands show on the rug, not one flat colour.
    EXPECT_GT(seen["rug"].colours, 0.12) << report();
    // Neither burnt nor dark.
    EXPECT_LE(seen["white"].mean, 0.005) << report();
    EXPECT_GE(seen["mean"].mean, 0.25) << report();
    EXPECT_LE(seen["mean"].mean, 0.6) << report();
}
