// The trace kernel files: every one names its own entry of one source and builds under the
// renderer's root signature; the reduced builds leave out what their names say; the clip
// kernels cut geometry away and cap what they cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "kernels/path/elements.h"
#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;
namespace fs = std::filesystem;

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Variants : public PathRender {};

// Every trace kernel file but a material-records twin is its own entry; a twin ("-hmr") names
// its kernel's entry and binds what the kernel binds, then the two record tables.
TEST_F(Variants, EveryTraceKernelFileIsItsOwnEntryAndBuilds) {
    std::map<std::string, std::string> entries;  // entry -> file
    std::set<std::string> texts;
    auto entryOf = [](const std::string& text) {
        const auto at = text.find("\nentry ");
        return at == std::string::npos ? std::string() : text.substr(at + 7, text.find('\n', at + 1) - at - 7);
    };
    auto bindingsOf = [](const std::string& text) { return text.substr(text.find("\nbinding ")); };
    std::uint32_t twins = 0;
    for (const auto& e : fs::directory_iterator(HALCYTE_KERNEL_BUILD_DIR)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ray", 0) != 0 || e.path().extension() != ".dxil") continue;
        if (name.rfind("ray-filter", 0) == 0 || name.rfind("ray-tonemap", 0) == 0) continue;
        const std::string text = fileText(e.path());
        EXPECT_TRUE(texts.insert(text).second) << name << " is a copy of another kernel file";
        const std::string entry = entryOf(text);
        ASSERT_FALSE(entry.empty()) << name;
        kernel(name);  // the pipeline builds: the entry exists and every binding resolves
        if (name.ends_with("-hmr.dxil")) {
            ++twins;
            const fs::path own = fs::path(HALCYTE_KERNEL_BUILD_DIR) / (name.substr(0, name.size() - 9) + ".dxil");
            ASSERT_TRUE(fs::exists(own)) << name << " is the twin of no kernel";
            const std::string kernelText = fileText(own);
            EXPECT_EQ(entry, entryOf(kernelText)) << name;
            EXPECT_EQ(bindingsOf(text), bindingsOf(kernelText) +
                                            "binding t3 space 3  # material-record slots (heap slot base + 16504)\n"
                                            "binding t4 space 3  # material-record layers (heap slot base + 16505)\n")
                << name;
            continue;
        }
        EXPECT_TRUE(entries.emplace(entry, name).second) << name << " shares its entry " << entry;
    }
    EXPECT_GE(twins, 52u);
    for (const char* needed : {"ray.dxil", "ray-shadow.dxil", "ray-ld.dxil", "ray-shadow-ld.dxil", "ray-oct.dxil",
                               "ray-oct-diffuse.dxil", "ray-core.dxil", "ray-lean.dxil", "ray-ld-core-oct-diffuse.dxil",
                               "ray-shadow-ld-clip.dxil", "ray-ld-clip-oct-diffuse.dxil"})
        EXPECT_TRUE(fs::exists(fs::path(HALCYTE_KERNEL_BUILD_DIR) / needed)) << needed;
    EXPECT_GE(entries.size(), 34u);
}

TEST_F(Variants, ReducedBuildsLeaveOutWhatTheyName) {
    buildGlowingComposite();

    EXPECT_EQ(render("ray-ld.dxil", 2)[1], 5.0f);       // the regular kernel blends
    EXPECT_EQ(render("ray-ld-lean.dxil", 2)[1], 5.0f);  // lean keeps composites
    EXPECT_EQ(render("ray-ld-core.dxil", 2)[1], 0.0f);  // core shows the base layer

    // Selecting an element changes nothing in the reduced builds: they make no elements.
    scene.features = path::element::kSelfIllumination << 8;
    EXPECT_EQ(render("ray-ld.dxil", 2)[1], 5.0f);  // the glow is self-illumination
    scene.features = path::element::kAlpha << 8;
    EXPECT_EQ(render("ray-ld.dxil", 2)[1], 1.0f);
    EXPECT_EQ(render("ray-ld-lean.dxil", 2)[1], 5.0f);  // still the beauty
}

TEST_F(Variants, ShadingNormalsBendTheShadingInBothEncodings) {
    // A flat quad whose corner normals lean towards +x, in both encodings; a sky that is
    // bright only towards +x tells the lean.
    for (bool octahedral : {false, true}) {
        Scene s;
        Mesh m;
        m.quad({-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}, 0);
        const V3 n = shading::normalize(V3{0.6f, -1, 0});
        const std::uint32_t w = octahedral ? path::encodeNormalOct(n) : path::encodeNormal10(n);
        m.normalWords.assign(6, w);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.environment.assign(std::size_t(1024) * 512 * 4, 0.0f);
        for (std::size_t k = 0; k < std::size_t(1024) * 512; ++k) {
            const std::uint32_t c = k % 1024;
            const float v = c > 480 && c < 544 ? 1.0f : 0.0f;  // azimuth near 0: the +x side
            s.environment[4 * k] = s.environment[4 * k + 1] = s.environment[4 * k + 2] = v;
            s.environment[4 * k + 3] = 1;
        }
        s.width = s.height = 8;
        s.camera.eye = {0, -2, 0};
        s.settings[lighting::word::pathDepth] = 2;
        build(s);
        const std::vector<float> bent = render(octahedral ? "ray-ld-oct.dxil" : "ray-ld.dxil", 32);
        m.normalWords.clear();
        s.meshes = {m};
        build(s);
        const std::vector<float> flat = render(octahedral ? "ray-ld-oct.dxil" : "ray-ld.dxil", 32);
        EXPECT_GT(bent[1], 1.3f * flat[1]) << octahedral;
    }
}

TEST_F(Variants, ClipKernelsCutAwayAndCapWhatTheyCut) {
    // A closed box seen from the front, cut by the plane y = 0 whose normal points at the
    // camera: the front half is gone, the cut shows a red cap.
    Scene s;
    Mesh m;
    box(m, {-1, -1, -1}, {1, 1, 1}, 0, false);
    s.meshes = {m};
    s.instances = {Instance{}};
    s.uniformEnvironment({1, 1, 1});
    s.width = s.height = 8;
    s.camera.eye = {0, -4, 0};
    s.settings[lighting::word::pathDepth] = 2;
    build(s);
    const std::vector<float> whole = render("ray-ld-clip.dxil", 4);
    const std::size_t centre = 4 * (4 * 8 + 4);
    EXPECT_NEAR(whole[centre], whole[centre + 2], 1e-6f);  // grey: no clipper yet

    // Clipper block: header, then flags 0x1 (active), one plane, cap colour red, slot 0.
    std::uint32_t block[frame_contract::kClipperBlockWords] = {};
    block[0] = 1, block[1] = 1, block[2] = 3;
    block[4] = 1, block[5] = 1, block[6] = 0, block[7] = bitsOf(1.0f);
    block[8] = bitsOf(0.8f), block[9] = bitsOf(0.1f), block[10] = bitsOf(0.1f), block[11] = 0;
    block[12] = bitsOf(0.0f), block[13] = bitsOf(-1.0f), block[14] = bitsOf(0.0f), block[15] = bitsOf(0.0f);
    clipperBlock.assign(block, block + frame_contract::kClipperBlockWords);
    const std::vector<float> cut = render("ray-ld-clip.dxil", 4);
    EXPECT_GT(cut[centre], 3 * cut[centre + 1]);  // the red cap
    // The regular kernel knows no clippers.
    const std::vector<float> plain = render("ray-ld.dxil", 4);
    EXPECT_NEAR(plain[centre], plain[centre + 1], 1e-6f);
}

}  // namespace
