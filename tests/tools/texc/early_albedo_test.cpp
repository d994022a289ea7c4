// The early-albedo command: the albedo array of a finished cache cut into a cache of its own,
// stamped against a payload-free materials.bin; and the caches it refuses to read.
#include "texc_fixture.h"

#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "tools/texc/reuse_index.h"

#include <cstring>

using namespace texc_test;

TEST(K4texcEarlyAlbedo, CutsTheAlbedoArrayAndRefusesWhatItCannotCut) {
    // Both folders hold the same standard session. The first has its payload and feeds the
    // compression, the second is written without payload and is the one the cut cache is stamped
    // against.
    const fs::path folder = writeStandardSession("texc-early", 512);
    const fs::path lean = test_support::freshFolder("texc-early-lean");
    texture_session::writeSession(lean, standardSession(512), true);
    ASSERT_EQ(k4texc({folder.string(), "--threads", "2", "--gpu", "off", "--no-analyze", "--surface", "both"}).exitCode, 0);
    const fs::path cache = folder / "materials.k4bc", out = lean / "early.k4bc";
    const std::string leanMaterials = (lean / "materials.bin").string();

    ProcessResult r = k4texc({"early-albedo", cache.string(), leanMaterials, out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The cut cache has one array, with its layer table at 128 and its data from 4096. It keeps
    // the content key and face checksum of the full cache, and its source size is that of the full
    // materials.bin although the command was given only the lean one. It must still count as fresh
    // against the lean folder.
    const texture_bc::CacheFile full = texture_bc::readCacheFile(cache), early = texture_bc::readCacheFile(out);
    ASSERT_EQ(early.arrays.size(), 1u);
    EXPECT_EQ(early.header.dataStart, 4096u);
    EXPECT_EQ(early.arrays[0].layerTableOffset, 128u);
    EXPECT_EQ(early.arrays[0].contentKey, full.arrays[0].contentKey);
    EXPECT_EQ(early.arrays[0].faceChecksum, full.arrays[0].faceChecksum);
    EXPECT_EQ(early.arrays[0].sourceSize, fs::file_size(folder / "materials.bin"));
    EXPECT_EQ(early.checkStale(lean), "");
    // The chains sit at different offsets in the two files, so each side is cut out through its
    // own layer table before the bytes are compared.
    const std::string fullBytes = slurp(cache), earlyBytes = slurp(out);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& a = full.layers[0][i];
        const auto& b = early.layers[0][i];
        EXPECT_EQ(b.dataOffset % 16, 0u);
        EXPECT_EQ(fullBytes.substr(a.dataOffset, a.dataSize), earlyBytes.substr(b.dataOffset, b.dataSize)) << i;
    }

    // A surface array first and the albedo array second: the second is cut.
    bc_cache_writer::Array surface, albedo;
    surface.kind = 2;
    surface.format = 77;
    surface.size = albedo.size = 512;
    surface.layers.assign(4, bc_cache_writer::Layer{77, 0, {}});
    // A full chain of 512 takes 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1 = 21847
    // blocks, and at 8 bytes each that is 174776 bytes. The fill byte makes this payload easy to
    // recognise in the output.
    albedo.layers.assign(4, bc_cache_writer::Layer{71, 1, std::string(174776, '\x5a')});
    spit(folder / "crafted.k4bc", bc_cache_writer::cacheBytes({surface, albedo}));
    r = k4texc({"early-albedo", (folder / "crafted.k4bc").string(), leanMaterials, out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(out).substr(4096, 8), std::string(8, '\x5a'));

    // What it refuses, each with its sentence and without touching the previous output.
    const std::string before = slurp(out);
    // One trailing byte is enough for the whole file to be refused.
    std::string longer = fullBytes + "x";
    spit(folder / "longer.k4bc", longer);
    std::string outside = fullBytes;
    const std::uint64_t record = full.arrays[0].layerTableOffset;
    // The offset is a little-endian 64-bit number at the start of the record, so byte 6 set to
    // 0x7F adds 0x7F * 2^48 to it. The top byte stays as it was, so the value is huge without
    // turning negative when read as signed.
    outside[record + 6] = 0x7F;  // the first chain's offset far beyond the end of the file
    spit(folder / "outside.k4bc", outside);
    const fs::path surfaceOnly = folder / "surface-only.k4bc";
    ASSERT_EQ(k4texc({folder.string(), "--skip-albedo", "--gpu", "off", "--no-analyze", "--out", surfaceOnly.string()}).exitCode, 0);
    std::string otherCount = slurp(lean / "materials.bin");
    // Byte 12 becomes 5 while the cache has four layers, which the command must report as a
    // mismatch.
    otherCount[12] = 5;
    spit(lean / "five.bin", otherCount);
    struct Case {
        fs::path cache;
        std::string materials, error;
    };
    const std::vector<Case> cases = {
        {folder / "longer.k4bc", leanMaterials, "Not a K4BC cache"},
        {folder / "outside.k4bc", leanMaterials, "texture_bc: invalid layer entry"},
        {surfaceOnly, leanMaterials, "no albedo array"},
        {cache, (folder / "materials.bin").string(), "early albedo: materials.bin is not payload-free"},
        {cache, (lean / "five.bin").string(), "early albedo: materials.bin does not match the layers"},
        {cache, (lean / "none.bin").string(), "Cannot open " + (lean / "none.bin").string()},
    };
    for (const Case& c : cases) {
        r = k4texc({"early-albedo", c.cache.string(), c.materials, out.string()});
        EXPECT_EQ(r.exitCode, 1) << c.error;
        EXPECT_EQ(r.err, "k4texc: " + c.error + "\n");
        EXPECT_EQ(slurp(out), before) << c.error;
        EXPECT_FALSE(fs::exists(lean / "early.k4bc.partial")) << c.error;
    }
}

TEST(K4texcReuse, AStoredChainOfTheWrongSizeOrOutsideTheFileIsNotCopied) {
    const fs::path folder = writeStandardSession("texc-reuse-read", 512);
    ASSERT_EQ(k4texc({folder.string(), "--skip-surface", "--gpu", "off", "--no-analyze"}).exitCode, 0);
    const texture_bc::CacheFile c = texture_bc::readCacheFile(folder / "materials.k4bc");
    texc::LayerResult r;
    // The unchanged entry has to be accepted first. Otherwise the refusals below could come from
    // something other than the one field each of them changes.
    EXPECT_TRUE(texc::readReusedLayers(folder / "materials.k4bc", 512, {c.layers[0][0]}, r));
    ASSERT_EQ(r.chains.size(), 1u);
    EXPECT_EQ(r.chains[0].blocks.size(), 174776u);
    // Each change breaks one condition: a size one 8-byte block short, an offset 100 bytes before
    // the end from which 174776 bytes cannot be read, and a format that differs from the stored
    // one.
    for (auto change : std::vector<std::function<void(texture_bc::LayerEntry&)>>{
             [](texture_bc::LayerEntry& e) { e.dataSize -= 8; },
             [&c](texture_bc::LayerEntry& e) { e.dataOffset = c.header.fileSize - 100; },
             [](texture_bc::LayerEntry& e) { e.format = 5; }}) {
        texture_bc::LayerEntry e = c.layers[0][0];
        change(e);
        // A new result for each change makes the emptiness check speak for this call alone: a
        // refused entry may leave no chain behind.
        texc::LayerResult fresh;
        EXPECT_FALSE(texc::readReusedLayers(folder / "materials.k4bc", 512, {e}, fresh));
        EXPECT_TRUE(fresh.chains.empty());
    }
    texc::LayerResult missing;
    // A missing file is answered with false, not with an exception.
    EXPECT_FALSE(texc::readReusedLayers(folder / "none.k4bc", 512, {c.layers[0][0]}, missing));
}
