// crops and gpu-compare as processes: PNG crops that Pillow reads, their lines, the layers
// and files they refuse, and the comparison of the sgpu encoder with the CPU encoders.
#include "texc_fixture.h"

#include "support/bc_cache_writer.h"

using namespace texc_test;

namespace {

// The session is written and compressed once per process, when the first test asks for it, and
// every test in this file then shares the folder. A test may add files beside materials.k4bc but
// must not rewrite it or the session, since another test may read them afterwards.
const fs::path& compressedSession() {
    static const fs::path folder = [] {
        const fs::path f = writeStandardSession("texc-crops", 512);
        const ProcessResult r = k4texc({f.string(), "--threads", "2", "--surface", "both", "--no-analyze"});
        // ASSERT_EQ returns without a value, which this lambda cannot do because it yields a path.
        // A failed compression is therefore recorded here and the folder is handed out all the
        // same, so the tests that use it go on to fail on their own checks.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return f;
    }();
    return folder;
}

}  // namespace

TEST(K4texcCrops, WritesPngsPillowReadsWithTheirLines) {
    const fs::path folder = compressedSession(), out = folder / "crops";
    const ProcessResult r = k4texc({"crops", folder.string(), (folder / "materials.k4bc").string(), out.string(), "albedo:0",
                                    "albedo:3", "surface:0", "normal:3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("albedo-0-BC1.png tile=("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("albedo-3-BC3.png tile=("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("surface-0.png flags=3 tile=("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" psnr_rgb_tile="), std::string::npos);
    EXPECT_NE(r.out.find(" bc5_mean_deg="), std::string::npos);
    // Image.open reads only the header, so im.load() is what makes Pillow decode all the pixels.
    // The sizes fit panels of 256 with gaps of 4: 3 * 256 + 2 * 4 = 776 across, and one, two or
    // three rows give 256, 516 or 776 down. Pixel x = 258 is therefore inside the first gap, which
    // covers 256 to 259.
    const std::string sizes = peers::python(R"PY(
import sys
from PIL import Image
for name in sys.argv[1:]:
    im = Image.open(name)
    im.load()
    print(im.size[0], im.size[1], im.mode, im.getpixel((258, 2)))
)PY",
                                            {(out / "albedo-0-BC1.png").string(), (out / "albedo-3-BC3.png").string(),
                                             (out / "surface-0.png").string()});
    // The gaps between the panels keep the background grey of 32.
    EXPECT_EQ(sizes, "776 256 RGB (32, 32, 32)\n776 516 RGB (32, 32, 32)\n776 776 RGB (32, 32, 32)\n");
}

TEST(K4texcCrops, RefusesWhatItCannotShowOrWrite) {
    const fs::path folder = compressedSession(), out = folder / "crops-refused";
    const std::string cache = (folder / "materials.k4bc").string();
    // A cache of two layers against a session of four: layer 3 is beyond its table.
    const fs::path shortCache = folder / "two.k4bc";
    // The --out option sends the short cache to a file of its own. Without it this run would
    // replace the shared materials.k4bc with a cache of two layers.
    ASSERT_EQ(k4texc({folder.string(), "--layers", "2", "--out", shortCache.string(), "--gpu", "off", "--no-analyze"}).exitCode, 0);
    // Opening a folder as a file for writing fails for any user, root included, which cleared
    // permission bits would not ensure. The call also creates the output folder as the parent.
    fs::create_directories(out / "albedo-1-BC1.png");  // a folder where the PNG must go
    // A well-formed cache of 1024 layers against the session's 512: its levels do not fit the source.
    bc_cache_writer::Array large;
    large.size = 1024;
    large.layers.assign(4, bc_cache_writer::Layer{71, 1, {}});
    const fs::path largeCache = folder / "large.k4bc";
    spit(largeCache, bc_cache_writer::cacheBytes({large}));
    struct Case {
        std::vector<std::string> specs;
        std::string cacheFile, error;
    };
    // The spec with no number fails in the number conversion. Layer 99 is missing from both the
    // session and the cache, and the expected error is the one from reading the session, so the
    // source has to be read before the cache's table is consulted. With the short cache the source
    // read succeeds and the table lookup fails, naming array 0 for albedo and array 1 for surface.
    const std::vector<Case> cases = {
        {{"surface"}, cache, "k4texc: invalid stoul argument\n"},
        {{"albedo:99"}, cache, "k4texc: Short read\n"},
        {{"albedo:3"}, shortCache.string(), "k4texc: No such layer 3 in array 0\n"},
        {{"surface:3"}, shortCache.string(), "k4texc: No such layer 3 in array 1\n"},
        {{"albedo:1"}, cache, "k4texc: Cannot write " + (out / "albedo-1-BC1.png").string() + "\n"},
        {{"albedo:0"}, (folder / "materials.bin").string(), "k4texc: Not a K4BC cache\n"},
        {{"albedo:0"}, largeCache.string(), "k4texc: crops: the cache's texture size differs from the session's\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"crops", folder.string(), c.cacheFile, out.string()};
        args.insert(args.end(), c.specs.begin(), c.specs.end());
        const ProcessResult r = k4texc(args);
        EXPECT_EQ(r.exitCode, 1) << c.specs[0];
        EXPECT_EQ(r.err, c.error) << c.specs[0];
    }
}

TEST(K4texcGpuCompare, ComparesTheSgpuEncoderWithTheCpuEncoders) {
    const fs::path folder = compressedSession();
    ProcessResult r = k4texc({"gpu-compare", folder.string(), "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // json.loads takes exactly one document, so a stray line on standard output fails the test as
    // surely as a wrong value does. The 5 chains agree with the counts above them: 2 layers, 2
    // normal layers and 1 roughness layer. A failed assert ends the script before its print.
    const std::string checked = peers::python(R"PY(
import json, sys
d = json.loads(sys.argv[1])
assert d['adapter'] == 'sgpu software GPU (CPU)' and d['size'] == 512 and d['layers'] == 2, d
assert d['normal_layers'] == 2 and d['roughness_layers'] == 1, d
assert d['chains'] == 5 and d['blocks'] > 0 and 0 <= d['identical_pct'] <= 100, d
for name in ('cpu', 'gpu'):
    e = d[name]
    assert e['psnr_rgb_allmips'] > 28 and e['rough_bc4_psnr'] > 35 and e['normal_bc5_mean_deg'] < 5, (name, e)
# The two encoders are close in quality; their BC4 and BC5 blocks are the same.
assert abs(d['cpu']['psnr_rgb_allmips'] - d['gpu']['psnr_rgb_allmips']) < 1.5, d
for key in ('rough_bc4_psnr', 'normal_bc5_mean_deg', 'normal_bc5_p99_deg', 'normal_bc5_max_deg'):
    assert d['cpu'][key] == d['gpu'][key], (key, d)
print('ok', d['identical_pct'])
)PY",
                                              {r.out});
    // rfind with position 0 is a starts-with test. It holds only if the script got past every
    // assert to its last line.
    EXPECT_EQ(checked.rfind("ok ", 0), 0u) << checked << r.out;
    EXPECT_NE(r.out.find("\"identical_pct\": "), std::string::npos);

    // A normal compression falls back to the CPU under this setting and exits with 0. Here there
    // would be nothing left to compare, so the command has to fail, and standard output stays
    // empty so that no partial JSON reaches a reader.
    r = k4texc({"gpu-compare", folder.string()}, {}, {{"HALCYTE_BC_GPU", "0"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "gpu-compare: no GPU encoder: HALCYTE_BC_GPU=0\n");
    EXPECT_EQ(r.out, "");
}
