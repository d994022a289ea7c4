// hbc-warm as a process on PNG and TGA sources: exact counts, cache files that the texture
// service maps, present files on a second run, rejected lines, and paths from standard input
// that cannot forge output lines.
#include "texc_fixture.h"

#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "tools/texc/hbc_warm.h"

using namespace texc_test;

namespace {

std::string sha256Hex(const std::string& bytes) {
    const auto d = texsvc::sha256(bytes.data(), bytes.size());
    return texsvc::hexString(d.data(), d.size());
}

std::string request(const std::string& sha, const std::string& fields, const fs::path& source) {
    return sha + " " + fields + "\t" + source.string() + "\n";
}

}  // namespace

TEST(K4texcHbcWarm, EncodesMissingFilesCountsEveryRequestAndFindsThemPresentLater) {
    const fs::path src = test_support::freshFolder("texc-warm-src"), cache = test_support::freshFolder("texc-warm-cache");
    ASSERT_EQ(test_support::runProcess(peers::resolve("convert"), {"logo:", "-resize", "96x64!", (src / "logo.png").string()}).exitCode, 0);
    ASSERT_EQ(test_support::runProcess(peers::resolve("convert"), {"granite:", "-resize", "64x64!", (src / "granite.tga").string()}).exitCode, 0);
    spit(src / "broken.png", "not a picture at all");
    // A file name with an escape character and a carriage return that would start a line.
    const fs::path forged = src / "x\x1b[2J\rHBCWARM done requests=99.png";
    spit(forged, "also not a picture");
    const std::string png = slurp(src / "logo.png"), tga = slurp(src / "granite.tga");

    std::string input;
    input += request(sha256Hex(png), "0 1 2 1.0 0 0", src / "logo.png");              // albedo, bc1-srgb
    input += request(sha256Hex(tga), "2 3 0 1 0 0", src / "granite.tga");             // normal, bc5
    input += request(sha256Hex(tga), "3 4 1 2.2 1 32", src / "granite.tga");          // grey, bc4, red channel, at most 32
    input += request(sha256Hex("other bytes"), "0 1 2 1 0 0", src / "logo.png");      // changed
    input += request(sha256Hex("missing"), "0 1 2 1 0 0", src / "missing.png");        // failed, no line
    input += request(sha256Hex("not a picture at all"), "0 1 2 1 0 0", src / "broken.png");  // failed, a line
    input += request(sha256Hex("also not a picture"), "0 1 2 1 0 0", forged);           // failed, an escaped line
    input += "\n";
    input += "no tab in this line\n";
    input += std::string(64, 'a') + " 0 1\tpath\n";                                     // bad fields
    input += std::string(63, 'a') + " 0 1 2 1 0 0\tpath\n";                             // bad sha256
    input += std::string(64, 'A') + " 0 10 2 1 0 0\tpath\n";                            // field out of range
    input += std::string(64, 'b') + " 0 -1 2 1 0 0\tpath\n";                            // field out of range
    input += std::string(64, 'c') + " 2 1 2 1 0 0\tpath\n";                             // format does not fit use
    input += std::string(64, 'd') + " 0 1 2 1 0 0\t\r\n";                               // empty path

    ProcessResult r = k4texc({"hbc-warm", cache.string(), "--threads", "3"}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* bad : {"HBCWARM bad request (no tab)\n", "HBCWARM bad request (bad fields)\n",
                            "HBCWARM bad request (bad sha256)\n", "HBCWARM bad request (format does not fit use)\n",
                            "HBCWARM bad request ()\n"})
        EXPECT_NE(r.out.find(bad), std::string::npos) << bad << r.out;
    EXPECT_NE(r.out.find("HBCWARM failed path=" + (src / "broken.png").string() + " reason="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HBCWARM done requests=7 encoded=3 present=0 changed=1 failed=3 bad=7 threads=3 ms="), std::string::npos)
        << r.out;
    // Every output line starts with the tag: the forged name could not start one of its own.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t end = r.out.find('\n', at);
        EXPECT_EQ(r.out.compare(at, 8, "HBCWARM "), 0) << r.out.substr(at, end - at);
        EXPECT_EQ(r.out.substr(at, end - at).find_first_of("\r\x1b"), std::string::npos);
        at = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 7u + 2u + 1u);

    // The files are the texture service's: it maps each for its request.
    std::istringstream lines3(input);
    const std::uint32_t sides[3][2] = {{96, 64}, {64, 64}, {32, 32}};
    for (const auto& side : sides) {
        std::string line;
        std::getline(lines3, line);
        texsvc::EncodeRequest req;
        fs::path source;
        std::string reason, error;
        ASSERT_TRUE(texc::parseWarmRequest(line, req, source, reason)) << reason;
        texsvc::MipSet set;
        const fs::path file = texsvc::cacheFilePath(cache, texsvc::cacheKeyHex(req, texsvc::encoderId()));
        EXPECT_TRUE(texsvc::mapCacheFile(file, req, set, error, false)) << error;
        EXPECT_EQ(set.width, side[0]);
        EXPECT_EQ(set.height, side[1]);
    }

    r = k4texc({"hbc-warm", cache.string(), "--threads", "100000"}, input);
    EXPECT_NE(r.out.find("HBCWARM done requests=7 encoded=0 present=3 changed=1 failed=3 bad=7 threads=256 ms="), std::string::npos)
        << r.out;
    r = k4texc({"hbc-warm", cache.string(), "--threads"}, "");
    EXPECT_EQ(r.out.rfind("HBCWARM done requests=0 encoded=0 present=0 changed=0 failed=0 bad=0 threads=4 ms=", 0), 0u) << r.out;
    r = k4texc({"hbc-warm", cache.string(), "--threads", "x"}, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "k4texc: invalid stoi argument\n");
}

TEST(K4texcHbcWarm, RequestLinesAreCheckedInOrder) {
    texsvc::EncodeRequest r;
    fs::path source;
    std::string reason;
    const std::string sha(64, 'F');
    EXPECT_TRUE(texc::parseWarmRequest(sha + " 1 8 2 0.5 5 65535 extra\tC:\\maps\\a b.png\r\n", r, source, reason)) << reason;
    EXPECT_EQ(source.string(), "C:\\maps\\a b.png");
    EXPECT_EQ(r.use, 1);
    EXPECT_EQ(r.format, 8);
    EXPECT_EQ(r.channel, 5);
    EXPECT_EQ(r.maxSize, 65535);
    EXPECT_EQ(r.sourceDigest[0], 0xFF);
    for (const auto& [line, why] : std::vector<std::pair<std::string, std::string>>{
             {sha + " 0 1 2 1 0 65536\tp", "field out of range"},
             {sha + " 6 1 2 1 0 0\tp", "field out of range"},
             {sha + " 0 1 3 1 0 0\tp", "field out of range"},
             {sha + " 0 1 2 1 6 0\tp", "field out of range"},
             {sha.substr(0, 62) + "g0 0 1 2 1 0 0\tp", "bad sha256"},
             {sha + "0 0 1 2 1 0 0\tp", "bad sha256"},
             {sha + " 1 1 2 1 0 0\tp", "format does not fit use"},
             {sha + " x 1 2 1 0 0\tp", "bad fields"}}) {
        EXPECT_FALSE(texc::parseWarmRequest(line, r, source, reason)) << line;
        EXPECT_EQ(reason, why) << line;
    }
}
