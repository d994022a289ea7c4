// A real `halcyte --render` of a scene whose textures k4texc compressed: with the tiled
// streamer the picture equals, byte for byte, the one rendered from whole arrays, and the
// streamer loaded mips on the way with no texel read of an unmapped tile; on a device below tiled resources tier 2 the render
// says so and uploads whole arrays, with the same picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process_driver.h"
#include "support/texture_session.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StreamedRender, EqualsTheRenderFromWholeArraysByteForByte) {
    const fs::path folder = test_support::freshFolder("streamed-render");
    texture_session::writeSession(folder, texture_session::standardSession(512));
    test_support::ProcessOptions options;
    options.unsetEnv = {"K4_TEXTURE_STREAMING", "HALCYTE_SGPU_TILED_TIER", "HALCYTE_SGPU_FAULTS", "HALCYTE_SGPU_ADAPTERS"};
    const std::string k4texc = (fs::path(test_support::halcyteBinary()).parent_path() / "k4texc").string();
    const test_support::ProcessResult texc = test_support::runProcess(k4texc, {folder.string(), "--gpu", "off"}, options);
    ASSERT_EQ(texc.exitCode, 0) << texc.err;

    auto render = [&](const std::string& name, const std::string& mode, const std::string& tier = "",
                      bool debugLayer = false) {
        test_support::ProcessOptions o = options;
        if (!tier.empty()) o.setEnv["HALCYTE_SGPU_TILED_TIER"] = tier;
        if (debugLayer) o.setEnv["HALCYTE_D3D12_DEBUG"] = "1";
        const test_support::ProcessResult r =
            test_support::runProcess(test_support::halcyteBinary(),
                                     {"--render", (folder / "scene.pgr").string(), (folder / name).string(), "2",
                                      "--resolution", "320x240", "--texture-streaming", mode},
                                     o);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out;
    };
    // With the debug layer on, which would report any texel read of an unmapped tile.
    const std::string streamed = render("streamed.png", "on", "", true);
    EXPECT_NE(streamed.find("GPU D3D12 DEBUG messages -> log"), std::string::npos) << streamed;
    EXPECT_EQ(streamed.find("texel reads from unmapped tiles"), std::string::npos) << streamed;
    const std::string whole = render("whole.png", "off");
    EXPECT_NE(streamed.find("TEXTURE STREAMING on size=512 "), std::string::npos) << streamed;
    std::smatch prepass;
    ASSERT_TRUE(std::regex_search(streamed, prepass, std::regex("TEXTURE STREAMING prepass frames=[0-9]+ drains=[0-9]+ loads=([0-9]+) ")))
        << streamed;
    EXPECT_GT(std::stoi(prepass[1].str()), 0);
    EXPECT_EQ(whole.find("TEXTURE STREAMING on"), std::string::npos);
    const std::string a = slurp(folder / "streamed.png"), b = slurp(folder / "whole.png");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the streamed render differs from the whole-array render";

    const std::string tier1 = render("tier1.png", "on", "1");
    EXPECT_NE(tier1.find("TEXTURE STREAMING unavailable (texture streaming: tiled resources tier 2 required), "
                         "uploading whole arrays\n"),
              std::string::npos)
        << tier1;
    EXPECT_EQ(tier1.find("TEXTURE STREAMING on"), std::string::npos);
    EXPECT_TRUE(slurp(folder / "tier1.png") == b) << "the tier 1 render differs from the whole-array render";
}

}  // namespace
