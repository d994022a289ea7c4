// Reuse of a previous cache through its hash index: unchanged layers are copied (altered
// bytes reappear), a cache or index that breaks the rules is never copied from, and
// settings that change the encoding keep the affected layers from being reused.
#include "texc_fixture.h"

#include "scene/texture_bc_cache.h"

#include <cstring>

using namespace texc_test;

namespace {

std::vector<std::string> args(const fs::path& folder, std::vector<std::string> more) {
    std::vector<std::string> a = {folder.string(), "--gpu", "off", "--threads", "2", "--no-analyze", "--hash-index"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

}  // namespace

TEST(K4texcReuse, UnchangedLayersAreCopiedFromThePreviousCache) {
    const fs::path folder = writeStandardSession("texc-reuse", 512);
    const fs::path cache = folder / "materials.k4bc", previous = folder / "previous.k4bc";
    ASSERT_EQ(k4texc(args(folder, {"--surface", "both"})).exitCode, 0);

    // Block bytes of layer 0 altered in place (same size): the copy carries them over.
    std::string bytes = slurp(cache);
    const texture_bc::CacheFile before = texture_bc::readCacheFile(cache);
    const std::uint64_t at = before.layers[0][0].dataOffset + 8;
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(0xA5);
    spit(cache, bytes);

    ProcessResult r = k4texc(args(folder, {"--surface", "both", "--reuse", cache.string()}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Four albedo layers and the three used surface layers (the unused one is a stub).
    EXPECT_EQ(member(r.out, "reused_layers"), "7");
    EXPECT_NE(r.err.find("reuse: 4 albedo + 4 surface layers indexed from " + cache.string() + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(cache).substr(at, 8), std::string(8, static_cast<char>(0xA5)));
    EXPECT_FALSE(fs::exists(folder / "materials.k4bc.partial"));

    // Another albedo mode: only the surface layers are reused.
    fs::copy_file(cache, previous, fs::copy_options::overwrite_existing);
    fs::copy_file(withHash(cache), withHash(previous), fs::copy_options::overwrite_existing);
    r = k4texc(args(folder, {"--surface", "both", "--albedo", "bc3", "--reuse", previous.string()}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(member(r.out, "reused_layers"), "3");
    // Other surface formats: only the albedo layers are reused (the index is of bc3 albedo now).
    r = k4texc(args(folder, {"--surface", "bc5", "--albedo", "bc3", "--reuse", cache.string()}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(member(r.out, "reused_layers"), "4");
}

TEST(K4texcReuse, CachesAndIndexesThatBreakTheRulesAreNeverCopiedFrom) {
    const fs::path folder = writeStandardSession("texc-reuse-bad", 512);
    const fs::path cache = folder / "materials.k4bc", previous = folder / "previous.k4bc";
    ASSERT_EQ(k4texc(args(folder, {"--skip-surface"})).exitCode, 0);
    const std::string good = slurp(cache), goodIndex = slurp(withHash(cache));

    struct Case {
        const char* what;
        std::function<void(std::string& cache, std::string& index)> damage;
        std::string message;
    };
    const texture_bc::CacheFile c = texture_bc::readCacheFile(cache);
    const std::uint64_t record = c.arrays[0].layerTableOffset;
    const std::vector<Case> cases = {
        {"a chain byte count that is not its format's",
         [&](std::string& b, std::string&) { b[record + 8] = static_cast<char>(b[record + 8] + 16); }, "reuse: invalid cache\n"},
        {"a chain beyond the end of the file",
         [&](std::string& b, std::string&) { b[record + 5] = 0x10; }, "reuse: invalid cache\n"},
        {"a layer table beyond the end of the file",
         [&](std::string& b, std::string&) { b[32 + 24 + 4] = 0x40; }, "reuse: invalid cache\n"},
        {"an array count of 200", [&](std::string& b, std::string&) { b[8] = static_cast<char>(200); }, "reuse: invalid cache\n"},
        {"a truncated copy", [&](std::string& b, std::string&) { b.resize(b.size() - 16); }, "reuse: invalid cache\n"},
        {"an index of another size",
         [&](std::string&, std::string& i) { i[28 + 1] = 0x08; }, "reuse: index does not match (2048 px)\n"},
        // The index of an older cache: the hash words of the cache do not name its layers.
        {"an index left from another cache",
         [&](std::string&, std::string& i) { i[32 + 8 + 3] = static_cast<char>(i[32 + 8 + 3] ^ 0x5A); },
         "reuse: 3 albedo + 0 surface layers indexed from "},
    };
    for (const Case& k : cases) {
        std::string b = good, i = goodIndex;
        k.damage(b, i);
        spit(previous, b);
        spit(withHash(previous), i);
        const ProcessResult r = k4texc(args(folder, {"--skip-surface", "--reuse", previous.string()}));
        ASSERT_EQ(r.exitCode, 0) << k.what << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.what << "\n" << r.err;
        EXPECT_EQ(member(r.out, "reused_layers"), k.message.rfind("reuse: 3", 0) == 0 ? "3" : "0") << k.what;
        // Whatever the previous cache held, the new one is the one a fresh run writes.
        EXPECT_EQ(slurp(cache), good) << k.what;
    }
    const ProcessResult missing = k4texc(args(folder, {"--skip-surface", "--reuse", (folder / "none.k4bc").string()}));
    ASSERT_EQ(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("reuse: no " + (folder / "none.k4bc.hash").string() + ", encoding every layer\n"), std::string::npos);
}
