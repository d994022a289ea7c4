// Session compression as a process, against real pictures: the worked two-layer case, an
// independent Python reader of the cache (tables, padding, chain sizes, face CRC against
// zlib, hash words against its own layer digest, every level through Pillow's DDS reader),
// the run report and CSV read by Python, and the main program's loader taking the cache.
#include "texc_fixture.h"

#include "scene/asset.h"
#include "scene/texture_bc_cache.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace texc_test;

namespace {

// Two 512 layers: an opaque one and one with alpha.
fs::path writeTwoLayerSession(const std::string& name) {
    texture_session::Session s;
    s.size = 512;
    const texture_session::Texels& logo = standardSession(512).albedo[0];
    s.albedo = {logo, texture_session::cutout(logo)};
    const fs::path folder = test_support::freshFolder(name);
    texture_session::writeSession(folder, s);
    return folder;
}

}  // namespace

TEST(K4texcSession, WorkedCaseOfTwoLayersOnTheCpu) {
    const fs::path folder = writeTwoLayerSession("texc-worked");
    const ProcessResult r = k4texc({folder.string(), "--gpu", "off", "--threads", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(member(r.out, "file_bytes"), "528432");
    EXPECT_EQ(member(r.out, "cpu_chains"), "2");
    EXPECT_EQ(member(r.out, "gpu_chains"), "0");
    EXPECT_EQ(member(r.out, "bytes"), "524328");
    EXPECT_EQ(member(r.out, "adapter"), "\"\"");
    EXPECT_NE(r.err.find("k4texc: CPU encoder (--gpu off)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("k4texc: 2 layers @ 512, 2 threads\nalbedo pass\n"), std::string::npos) << r.err;

    const texture_bc::CacheFile cache = texture_bc::readCacheFile(folder / "materials.k4bc");
    EXPECT_EQ(cache.header.dataStart, 4096u);
    ASSERT_EQ(cache.arrays.size(), 1u);
    const auto& l = cache.layers[0];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].dataOffset, 4096u);
    EXPECT_EQ(l[0].dataSize, 174776u);
    EXPECT_EQ(l[0].format, 71u);
    EXPECT_EQ(l[0].flags, 1u);
    EXPECT_EQ(l[1].dataOffset, 178880u);
    EXPECT_EQ(l[1].dataSize, 349552u);
    EXPECT_EQ(l[1].format, 77u);
    EXPECT_EQ(l[1].flags, 0u);
    EXPECT_FALSE(fs::exists(folder / "materials.k4bc.partial"));
}

TEST(K4texcSession, RealPicturesPassTheIndependentReaderAndTheLoader) {
    const fs::path folder = writeStandardSession("texc-standard", 512);
    const fs::path csvPath = folder / "r.csv";
    const ProcessResult r = k4texc({folder.string(), "--threads", "2", "--report", csvPath.string(), "--hash-index",
                                    "--surface", "both"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("k4texc: GPU encoder on sgpu software GPU (CPU)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("surface pass\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "materials.k4bc.hash"));

    // The cache through the independent reader.
    const std::string summary = checkCacheWithPeer(folder / "materials.k4bc", folder);
    EXPECT_NE(summary.find("\"arrays\""), std::string::npos) << summary;

    // The run report and the CSV through Python's json and csv modules.
    spit(folder / "report.json", r.out);
    const std::string parsed = peers::python(R"PY(
import json, subprocess, sys
out = subprocess.run([sys.executable, sys.argv[1], 'report', sys.argv[2], sys.argv[3]], capture_output=True, text=True)
assert out.returncode == 0, out.stderr
d = json.loads(out.stdout)
r, rows = d['report'], d['rows']
assert r['ok'] is True and r['layers'] == 4 and r['size'] == 512 and r['threads'] == 2
assert r['source_pixel_bytes_mip0'] == 4 * 512 * 512 * 8
assert r['encoder']['gpu_chains'] > 0 and r['encoder']['adapter'] == 'sgpu software GPU (CPU)'
a, s = r['albedo'], r['surface']
assert a['layers'] == 4 and a['bc1'] == 3 and a['bc3'] == 1 and a['punch_through'] == 0
assert a['rgba8_bytes_with_mips'] == 4 * 1398100
assert a['psnr_rgb_mip0_global'] > 30, a
assert s['stubbed_unused'] == 1 and s['normal_layers'] == 2 and s['roughness_layers'] == 2, s
assert s['normal_bc5_mean_deg'] < 5 and s['rough_bc4_psnr'] > 35, s
assert [row['array'] for row in rows] == ['albedo'] * 4 + ['surface'] * 4
assert rows[3]['opaque'] == '0' and float(rows[3]['coverage']) < 1 and rows[3]['format'] == 'BC3'
assert rows[4]['format'] == 'BC3|BC5+BC4' and rows[7]['stub'] == '1' and rows[7]['surface_flags'] == '0'
print('ok', r['face_crc'])
)PY",
                                             {peerScript(), (folder / "report.json").string(), csvPath.string()});
    EXPECT_EQ(parsed.rfind("ok ", 0), 0u) << parsed;

    // The main program's loader takes the cache, and refuses it once materials.bin changes.
    {
        LogLines log;
        Asset asset(folder / "scene.pgr");
        EXPECT_TRUE(asset.bcCache);
        EXPECT_TRUE(asset.surfaceMapsInBcCache);
        EXPECT_EQ(log.text().find("TEXTURE CACHE ignored"), std::string::npos) << log.text();
    }
    const struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "materials.bin").c_str(), later, 0), 0);
    {
        LogLines log;
        Asset asset(folder / "scene.pgr");
        EXPECT_FALSE(asset.bcCache);
        EXPECT_NE(log.text().find("TEXTURE CACHE ignored (materials.bin modified after compression)"), std::string::npos)
            << log.text();
    }
}

TEST(K4texcSession, PlanOptionsShapeTheArrays) {
    const fs::path folder = writeStandardSession("texc-plans", 512);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> arrays;  // kind, format
        std::uint32_t layers;
    };
    const std::vector<Case> cases = {
        {{"--surface", "bc5", "--albedo", "bc3", "--layers", "2"}, {{1, 77}, {3, 83}, {4, 80}}, 2},
        {{"--skip-surface", "--layers", "9"}, {{1, 0}}, 4},
        {{"--skip-albedo"}, {{2, 77}}, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {folder.string(), "--gpu", "off", "--threads", "2", "--no-analyze"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = k4texc(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const texture_bc::CacheFile cache = texture_bc::readCacheFile(folder / "materials.k4bc");
        ASSERT_EQ(cache.arrays.size(), c.arrays.size()) << c.options[0];
        for (std::size_t a = 0; a < c.arrays.size(); ++a) {
            EXPECT_EQ(cache.arrays[a].kind, c.arrays[a].first);
            EXPECT_EQ(cache.arrays[a].format, c.arrays[a].second);
            EXPECT_EQ(cache.arrays[a].layerCount, c.layers);
        }
        // Without --hash-index no index stays beside the cache.
        EXPECT_FALSE(fs::exists(folder / "materials.k4bc.hash"));
        EXPECT_EQ(member(r.out, "psnr_rgb_mip0_global"), c.arrays[0].first == 1 ? "0.00" : "");
    }
    const ProcessResult none = k4texc({folder.string(), "--skip-albedo", "--skip-surface"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "k4texc: Nothing to compress\n");
}

TEST(K4texcSession, BcOneAlphaMarksCutOutLayersAsPunchThrough) {
    const fs::path folder = writeStandardSession("texc-bc1a", 512);
    const ProcessResult r = k4texc({folder.string(), "--albedo", "bc1a", "--skip-surface", "--threads", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const texture_bc::CacheFile cache = texture_bc::readCacheFile(folder / "materials.k4bc");
    EXPECT_EQ(cache.arrays[0].encodingMode, 2u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cache.layers[0][i].format, 71u);
        EXPECT_EQ(cache.layers[0][i].flags, i == 3 ? 4u : 1u);
    }
    EXPECT_EQ(member(r.out, "punch_through"), "1");
    // The loader accepts an all-BC1 punch-through albedo array.
    LogLines log;
    Asset asset(folder / "scene.pgr");
    EXPECT_TRUE(asset.bcCache);
    EXPECT_EQ(log.text().find("TEXTURE CACHE ignored"), std::string::npos) << log.text();
}

TEST(K4texcSession, AFailedRunLeavesThePreviousCacheAndNoPartialFile) {
    const fs::path folder = writeStandardSession("texc-failed", 512);
    ASSERT_EQ(k4texc({folder.string(), "--skip-surface", "--gpu", "off", "--no-analyze"}).exitCode, 0);
    const std::string before = slurp(folder / "materials.k4bc");
    // A surface-maps.bin of another layer count fails the run before anything is written...
    std::string surface = slurp(folder / "surface-maps.bin");
    std::uint32_t three = 3;
    std::memcpy(&surface[8], &three, 4);
    spit(folder / "surface-maps.bin", surface);
    ProcessResult r = k4texc({folder.string(), "--gpu", "off"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "k4texc: surface-maps.bin does not match materials.bin\n");
    // ...and an output folder that is a file fails at the partial file.
    r = k4texc({folder.string(), "--skip-surface", "--out", (folder / "materials.bin" / "x.k4bc").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("k4texc: Cannot write ", 0), 0u) << r.err;
    EXPECT_EQ(slurp(folder / "materials.k4bc"), before);
    EXPECT_FALSE(fs::exists(folder / "materials.k4bc.partial"));
}

TEST(K4texcSession, LayersOf1024PassTheIndependentReader) {
    const texture_session::Session& all = standardSession(1024);
    texture_session::Session s;
    s.size = 1024;
    s.albedo = {all.albedo[1], all.albedo[3]};
    s.surface = {all.surface[0], all.surface[3]};
    s.surfaceFlags = {3, 0};
    const fs::path folder = test_support::freshFolder("texc-1024");
    texture_session::writeSession(folder, s);
    const ProcessResult r = k4texc({folder.string(), "--threads", "2", "--surface", "bc5", "--albedo", "bc3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(member(r.out, "size"), "1024");
    checkCacheWithPeer(folder / "materials.k4bc", folder);
}

// A row's roughness map (surface flag 0x4, the version 4 surface file's third bit) is a used
// surface layer: it is encoded, not replaced by the constant stub of an unused one.
TEST(K4texcSession, ARoughnessMapLayerIsEncodedNotStubbed) {
    const texture_session::Session& all = standardSession(512);
    texture_session::Session s;
    s.size = 512;
    s.albedo = {all.albedo[0], all.albedo[1]};
    s.surface = {all.surface[2], all.surface[3]};
    s.surfaceFlags = {4, 0};
    const fs::path folder = test_support::freshFolder("texc-roughness-map");
    texture_session::writeSession(folder, s);
    const fs::path csvPath = folder / "r.csv";
    const ProcessResult r = k4texc({folder.string(), "--threads", "2", "--gpu", "off", "--report", csvPath.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    spit(folder / "report.json", r.out);
    const std::string parsed = peers::python(R"PY(
import json, subprocess, sys
out = subprocess.run([sys.executable, sys.argv[1], 'report', sys.argv[2], sys.argv[3]], capture_output=True, text=True)
assert out.returncode == 0, out.stderr
rows = [row for row in json.loads(out.stdout)['rows'] if row['array'] == 'surface']
assert [(row['surface_flags'], row['stub']) for row in rows] == [('4', '0'), ('0', '1')], rows
print('ok')
)PY",
                                             {peerScript(), (folder / "report.json").string(), csvPath.string()});
    EXPECT_EQ(parsed.rfind("ok", 0), 0u) << parsed;
}
