// A real `halcyte --render` with the bitmap texture service: a scene's reflection bitmap is
// served through the service's tiled textures and shows exactly as the whole upload without
// the service shows it, its frames reading no unmapped tile; HALCYTE_TEXTURE_SERVICE=0 turns the service off and a device without
// tiled resources says why it is off.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/process_driver.h"
#include "support/scene_writer.h"

namespace {

namespace fs = std::filesystem;
namespace sw = scene_writer;

std::uint32_t bits(float f) { return sw::floatBits(f); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// reflection-bitmaps.bin: one 1024 x 1024 RGBA bitmap of noise with its mips, used by row 1.
std::string rfb1(const sw::Scene& s) {
    std::string payload;
    std::mt19937 rng(7);
    for (std::uint32_t e = 1024;; e /= 2) {
        for (std::uint32_t i = 0; i < e * e * 4; ++i) payload.push_back(static_cast<char>(rng()));
        if (e == 1) break;
    }
    std::string out(64, '\0');
    std::memcpy(&out[0], "RFB1", 4);
    sw::putU32(out, 4, 1);
    sw::putU32(out, 8, 3);   // rows
    sw::putU32(out, 12, 1);  // bitmaps
    sw::putU32(out, 16, 1);  // records
    sw::putU32(out, 20, sw::faceChecksum(s));
    sw::putU64(out, 24, 64 + payload.size());
    out += payload;
    for (std::uint32_t w : {0u, 1u, 0u}) sw::appendU32(out, w);
    // The record: bitmap 0, tiled, in the face's coordinates, placed where they say.
    for (std::uint32_t w : {0u, 0u, 0u, 0u, bits(1), bits(0), bits(0), 0u, bits(0), bits(1), bits(0), 0u}) sw::appendU32(out, w);
    for (std::uint32_t w : {3u, 1024u, 1024u, 11u}) sw::appendU32(out, w);
    sw::appendU32(out, 64);
    sw::appendU32(out, 0);
    sw::appendU32(out, static_cast<std::uint32_t>(payload.size()));
    sw::appendU32(out, 0);
    return out;
}

TEST(TextureServiceRender, AServedReflectionBitmapShowsAsTheWholeUploadShowsIt) {
    const fs::path folder = test_support::freshFolder("texsvc-render");
    sw::Scene s = sw::makeCubeScene();
    s.reflection.assign(3, {bits(1), bits(1), bits(1), bits(1.5f), 0, 0, 0, 0});
    s.reflection[1] = {bits(0.8f), bits(0.6f), bits(0.4f), bits(1.5f), 0x9u, 0, 0, 0};
    sw::writeScene(folder, s);
    sw::writeFile(folder / "reflection-bitmaps.bin", rfb1(s));

    test_support::ProcessOptions options;
    options.unsetEnv = {"HALCYTE_SGPU_TILED_TIER", "HALCYTE_SGPU_FAULTS", "HALCYTE_SGPU_ADAPTERS", "HALCYTE_LOAD_MODEL"};
    options.setEnv = {{"XDG_CACHE_HOME", (folder / "cache").string()}, {"HALCYTE_CONTENT_STORE", (folder / "store").string()}};
    auto render = [&](const std::string& name, const std::map<std::string, std::string>& env) {
        test_support::ProcessOptions o = options;
        for (const auto& [k, v] : env) o.setEnv[k] = v;
        const test_support::ProcessResult r = test_support::runProcess(
            test_support::halcyteBinary(),
            {"--render", (folder / "scene.pgr").string(), (folder / name).string(), "2", "--resolution", "320x240"}, o);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out;
    };
    // With the debug layer on, which would report any texel read of an unmapped tile.
    const std::string served = render("served.png", {{"HALCYTE_D3D12_DEBUG", "1"}});
    EXPECT_NE(served.find("GPU D3D12 DEBUG messages -> log"), std::string::npos) << served;
    EXPECT_EQ(served.find("texel reads from unmapped tiles"), std::string::npos) << served;
    EXPECT_NE(served.find("TEXSVC on cache=" + (folder / "store" / "textures").string()), std::string::npos) << served;
    EXPECT_NE(served.find("TEXSVC adopted RFB1 bitmaps=1 file="), std::string::npos) << served;
    EXPECT_NE(served.find("TEXSVC SETTLED ms="), std::string::npos) << served;
    // The pre-pass loaded the levels the kernels asked for beyond the tail.
    EXPECT_EQ(served.find(" loads=0 evictions="), std::string::npos) << served;
    const std::string whole = render("whole.png", {{"HALCYTE_TEXTURE_SERVICE", "0"}});
    EXPECT_EQ(whole.find("TEXSVC"), std::string::npos) << whole;
    EXPECT_NE(whole.find("REFLECTION BITMAPS uploaded=1"), std::string::npos) << whole;
    const std::string a = slurp(folder / "served.png"), b = slurp(folder / "whole.png");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the served bitmap renders differently from the whole upload";

    const std::string untiled = render("untiled.png", {{"HALCYTE_SGPU_TILED_TIER", "0"}});
    EXPECT_NE(untiled.find("TEXSVC off: texture service: no tiled resources on this device"), std::string::npos)
        << untiled;
    EXPECT_TRUE(slurp(folder / "untiled.png") == b);
}

}  // namespace
