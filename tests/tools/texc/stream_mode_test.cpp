// Stream mode as a process: a Python producer of the K4SQ messages gives a cache equal byte
// for byte to the session compressor's (copies, fills and an early albedo cache included),
// and every broken stream fails with its sentence and leaves no partial or spill file.
#include "texc_fixture.h"

#include "scene/texture_bc_cache.h"
#include "tools/texc/stream_mode.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace texc_test;

namespace {

void copyTime(const fs::path& from, const fs::path& to) {
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

std::string message(std::uint32_t type, std::uint32_t a = 0, std::uint32_t b = 0, const std::string& payload = {}) {
    std::string m = "K4SQ";
    for (std::uint32_t w : {type, a, b}) m.append(reinterpret_cast<const char*>(&w), 4);
    return m + payload;
}

std::string layer(std::uint32_t value) {
    std::string texels(512 * 512 * 4, '\0');
    for (std::size_t i = 0; i < texels.size(); i += 4) std::memcpy(&texels[i], &value, 4);
    return texels;
}

}  // namespace

TEST(K4texcStream, AProducedStreamGivesTheSessionCacheByteForByte) {
    // The standard pictures plus a layer equal to layer 1, a copy of that copy, and surface
    // layers of one value (sent as fills).
    texture_session::Session s = standardSession(512);
    s.albedo.push_back(s.albedo[1]);
    s.albedo.push_back(s.albedo[1]);
    s.surface.push_back(texture_session::Texels(512 * 512, 0xFFFF8080u));
    s.surface.push_back(texture_session::Texels(512 * 512, 0x40C08060u));
    s.surfaceFlags.push_back(1);
    s.surfaceFlags.push_back(3);
    const fs::path full = test_support::freshFolder("texc-stream-full"), lean = test_support::freshFolder("texc-stream-lean");
    texture_session::writeSession(full, s);
    texture_session::writeSession(lean, s, true);
    copyTime(full / "materials.bin", lean / "materials.bin");
    copyTime(full / "surface-maps.bin", lean / "surface-maps.bin");

    const ProcessResult session = k4texc({full.string(), "--threads", "2", "--surface", "both", "--hash-index"});
    ASSERT_EQ(session.exitCode, 0) << session.err;

    const fs::path early = lean / "early.k4bc";
    const ProcessResult produced = test_support::runProcess(
        peers::resolve("python3"), {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/k4sq_producer.py", full.string(),
                                    (lean / "materials.bin").string(), (lean / "surface-maps.bin").string(), "--early",
                                    early.string(), (lean / "materials.bin").string()});
    ASSERT_EQ(produced.exitCode, 0) << produced.err;
    const fs::path out = lean / "materials.k4bc";
    const ProcessResult streamed =
        k4texc({"stream", out.string(), "--size", "512", "--threads", "3", "--surface", "both", "--hash-index"}, produced.out);
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_NE(streamed.err.find("k4texc stream: layers @ 512, 3 threads\n"), std::string::npos) << streamed.err;
    EXPECT_NE(streamed.err.find("k4texc stream: early albedo cache written in "), std::string::npos) << streamed.err;
    EXPECT_EQ(member(streamed.out, "layers"), "6");

    EXPECT_EQ(slurp(out), slurp(full / "materials.k4bc"));
    EXPECT_EQ(slurp(withHash(out)), slurp(withHash(full / "materials.k4bc")));
    for (const char* leftover : {"materials.k4bc.partial", "materials.k4bc.albedo.partial", "early.k4bc.partial"})
        EXPECT_FALSE(fs::exists(lean / leftover)) << leftover;

    // The early file is the early-albedo command's cut of the session cache.
    const fs::path cut = lean / "cut.k4bc";
    const ProcessResult command = k4texc({"early-albedo", (full / "materials.k4bc").string(), (lean / "materials.bin").string(),
                                          cut.string()});
    ASSERT_EQ(command.exitCode, 0) << command.err;
    EXPECT_EQ(slurp(early), slurp(cut));
    // And the main program's loader takes both caches of the lean folder as current.
    const texture_bc::CacheFile earlyCache = texture_bc::readCacheFile(early);
    EXPECT_EQ(earlyCache.checkStale(lean), "");
    EXPECT_EQ(texture_bc::readCacheFile(out).checkStale(lean), "");
}

TEST(K4texcStream, BrokenStreamsFailWithTheirSentenceAndLeaveNoFiles) {
    const fs::path folder = test_support::freshFolder("texc-stream-errors");
    // A payload-free materials.bin of one 512 layer, one with its texels, and one of two layers.
    std::string lean = "PGM2";
    for (std::uint32_t w : {0u, 512u, 1u}) lean.append(reinterpret_cast<const char*>(&w), 4);
    spit(folder / "lean.bin", lean);
    spit(folder / "full.bin", lean + layer(0xFF00FF00u));
    std::string two = lean;
    two[12] = 2;
    spit(folder / "two.bin", two);
    std::string surface = "SFP1";
    for (std::uint32_t w : {512u, 1u, 0u, 3u, 0u, 0u, 0u}) surface.append(reinterpret_cast<const char*>(&w), 4);
    spit(folder / "surface.bin", surface);
    const std::string paths = (folder / "lean.bin").string() + (folder / "surface.bin").string();
    auto finish = [&](const fs::path& m) {
        const std::string a = m.string(), b = (folder / "surface.bin").string();
        return message(texc::kFinish, static_cast<std::uint32_t>(a.size()), static_cast<std::uint32_t>(b.size()), a + b);
    };
    const std::string albedo = message(texc::kAlbedoLayer, 0, 0, layer(0xFF336699u));
    const std::string end1 = message(texc::kAlbedoEnd, 1);
    const std::string surface3 = message(texc::kSurfaceFill, 3, 0xFF8080FFu);

    struct Case {
        std::string input;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "stream: input ended before finish"},
        {"K4SX" + std::string(12, '\0'), "stream: bad message"},
        {message(0), "stream: unknown message"},
        {message(8), "stream: unknown message"},
        {albedo + message(texc::kAlbedoCopy, 1), "stream: bad albedo copy"},
        {albedo + end1 + message(texc::kAlbedoCopy, 0), "stream: bad albedo copy"},
        {albedo + message(texc::kAlbedoEnd, 2), "stream: albedo layer count differs"},
        {albedo + end1 + end1, "stream: albedo end received twice"},
        {message(texc::kAlbedoEnd, 0), "stream: albedo layer count must be 1 to 65535"},
        {message(texc::kSurfaceLayer, 3, 0, layer(0)), "stream: layer out of phase"},
        {message(texc::kSurfaceFill, 3, 0), "stream: layer out of phase"},
        {albedo + end1 + message(texc::kAlbedoLayer, 0, 0, layer(0)), "stream: layer out of phase"},
        {albedo + end1 + surface3 + surface3, "stream: more surface layers than albedo layers"},
        {albedo + end1 + finish(folder / "lean.bin"), "stream: surface layer count differs"},
        {message(texc::kAlbedoLayer, 0, 0, layer(0).substr(0, 1000)), "stream: truncated layer"},
        {finish(folder / "lean.bin"), "stream: finish before the albedo layer count"},
        {albedo + end1 + surface3 + message(texc::kFinish, 70000, 1), "stream: finish text too long"},
        {albedo + end1 + surface3 + message(texc::kFinish, 0xFFFFFFFFu, 1), "stream: finish text too long"},
        {albedo + end1 + message(texc::kEarlyAlbedoRequest, 1, 0xFFFFFFFFu), "stream: early albedo request text too long"},
        {albedo + end1 + surface3 + message(texc::kFinish, 10, 10, "short"), "stream: truncated finish"},
        {albedo + end1 + surface3 + finish(folder / "full.bin"), "stream: materials.bin is not payload-free"},
        {albedo + end1 + surface3 + finish(folder / "two.bin"), "stream: materials.bin does not match the layers"},
        {albedo + end1 + message(texc::kSurfaceFill, 1, 0xFF8080FFu) + finish(folder / "lean.bin"),
         "stream: surface flags differ from surface-maps.bin"},
    };
    const fs::path out = folder / "out.k4bc";
    for (const Case& c : cases) {
        const ProcessResult r = k4texc({"stream", out.string(), "--size", "512", "--gpu", "off", "--no-analyze", "--threads", "2"},
                                       c.input);
        EXPECT_EQ(r.exitCode, 1) << c.error;
        EXPECT_NE(r.err.find("k4texc: " + c.error + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.error;
        for (const char* name : {"out.k4bc", "out.k4bc.partial", "out.k4bc.albedo.partial"})
            EXPECT_FALSE(fs::exists(folder / name)) << name << " after " << c.error;
    }

    // A good stream with two early requests (one before AlbedoEnd): both extra ones are
    // consumed and reported as out of phase, and the cache is written.
    const fs::path early = folder / "early.k4bc";
    const std::string request = early.string() + (folder / "lean.bin").string();
    const auto ask = message(texc::kEarlyAlbedoRequest, static_cast<std::uint32_t>(early.string().size()),
                             static_cast<std::uint32_t>((folder / "lean.bin").string().size()), request);
    const ProcessResult good = k4texc({"stream", out.string(), "--size", "512", "--gpu", "off", "--threads", "2"},
                                      ask + albedo + end1 + ask + ask + surface3 + finish(folder / "lean.bin"));
    ASSERT_EQ(good.exitCode, 0) << good.err;
    std::size_t ignored = 0;
    for (std::size_t at = 0; (at = good.err.find("early albedo request out of phase, ignored", at)) != std::string::npos; ++at)
        ++ignored;
    EXPECT_EQ(ignored, 2u) << good.err;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_TRUE(fs::exists(early));
    EXPECT_FALSE(fs::exists(folder / "out.k4bc.albedo.partial"));
}
