// saveFrame on the real renderer: the file set of a plan, pass order and samples through the
// stage's log lines, the layers file as exrheader and OpenEXR read it, the renderer state
// after a failure, and a quit in the middle of a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "output_fixture.h"
#include "platform/wl/message_queue.h"
#include "renderer/light_fixtures.h"
#include "support/peer_tools.h"

using namespace output_test;

namespace {

// A plane filling the view at depth 3 (instance 0) in front of nothing.
std::unique_ptr<Asset> wall() {
    tiny_scene::Builder s;
    addRectangle(s, -1.0f, 0.6f, -0.8f, 0.8f, -3);
    return s.take();
}

std::vector<std::string> linesStartingWith(const frame_test::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(0, l.find(" seconds=")));
    return out;
}

}  // namespace

TEST(SaveFrame, APlanWithoutPassesWritesTheBeautyAlone) {
    Frame f(*wall(), "save-frame-beauty");
    f.plan.settings.noisy = true;  // no denoiser in this render
    f.trace(4);
    const std::vector<SavedFile> saved = f.save(4);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(f.files(), std::vector<std::string>{"out.png"});
    EXPECT_EQ(f.log.count("OUTPUT NOISY skipped: no denoiser in this render"), 1u);
    EXPECT_EQ(f.log.count("ELEMENT PASS"), 0u);
    EXPECT_EQ(f.renderer->selectedElement(), 0u);
}

// The element rule: float elements beside a PNG go to EXR, data elements keep the PNG, the
// raw pass's files come out of one pass; passes run in the list's order with their samples.
TEST(SaveFrame, ElementFilesPassesAndSamples) {
    Frame f(*wall(), "save-frame-elements");
    f.plan.elements = {8, 10, 14, 12, 2, 19, 7};
    bool denoised = false;
    f.hooks.denoise = [&](std::string&) { return denoised = true; };
    f.plan.settings.noisy = true;
    std::vector<std::pair<std::string, std::uint32_t>> progress;
    double lastFraction = 0;
    f.hooks.progress = [&](double fraction, std::string_view name, std::uint32_t sample) {
        EXPECT_GE(fraction, lastFraction);
        lastFraction = fraction;
        if (progress.empty() || progress.back().first != name) progress.emplace_back(std::string(name), 0);
        progress.back().second = sample;
    };
    f.trace(2);
    const std::vector<SavedFile> saved = f.save(300);
    EXPECT_TRUE(denoised);
    std::vector<std::string> names;
    for (const SavedFile& s : saved) names.push_back(s.name + " " + s.path.filename().string() + " " + std::to_string(s.samples));
    EXPECT_EQ(names, (std::vector<std::string>{"noisy out.noisy.png 300", "specular out.specular.exr 300",
                                               "lighting out.lighting.exr 300", "normals out.normals.exr 256",
                                               "zdepth out.zdepth.exr 256", "objectid out.objectid.png 256",
                                               "rawlighting out.rawlighting.exr 300", "cryptoobject out.cryptoobject.exr 256"}));
    EXPECT_EQ(f.files(), (std::vector<std::string>{"out.cryptoobject.exr", "out.lighting.exr", "out.noisy.png",
                                                   "out.normals.exr", "out.objectid.png", "out.png",
                                                   "out.rawlighting.exr", "out.specular.exr", "out.zdepth.exr"}));
    // Diffuse filter first, specular second, the rest by number; data passes at 256 samples.
    EXPECT_EQ(linesStartingWith(f.log, "ELEMENT PASS"),
              (std::vector<std::string>{"ELEMENT PASS diffuse samples=256", "ELEMENT PASS specular samples=300",
                                        "ELEMENT PASS lighting samples=300", "ELEMENT PASS normals samples=256",
                                        "ELEMENT PASS zdepth samples=256", "ELEMENT PASS objectid samples=256"}));
    EXPECT_EQ(f.log.count("ELEMENT LIGHTING without specular (V-Ray Lighting + Specular)"), 1u);
    EXPECT_EQ(f.log.count("RAW PASS gpu_and_readback_s="), 1u);
    EXPECT_EQ(f.log.last("CRYPTOMATTE"), "CRYPTOMATTE CryptoObject ids=0 samples=256");  // no element scene
    // Progress runs over every pass up to the whole.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (std::pair<std::string, std::uint32_t>{"diffuse", 256}));
    EXPECT_EQ(progress.back(), (std::pair<std::string, std::uint32_t>{"cryptomatte", 256}));
    EXPECT_DOUBLE_EQ(lastFraction, 1.0);
    EXPECT_EQ(f.renderer->selectedElement(), 0u);

    // Raw lighting is lighting / diffuse filter, and 0 (never infinite) where the filter is black.
    const ExrImage raw = readExr(f.folder / "out.rawlighting.exr");
    const std::vector<float>& r = *raw.channel("R");
    EXPECT_EQ(r[0], 0.0f);                      // background: the filter is 0
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return std::isfinite(v) && v >= 0; }));
}

// A multi-layer EXR main output holds every channel and writes no separate element files.
TEST(SaveFrame, LayersFileReadByExrheaderAndOpenExr) {
    Frame f(*wall(), "save-frame-layers", "out.exr");
    f.plan.settings.multilayer = true;
    f.plan.settings.alpha = AlphaMode::Straight;
    f.plan.settings.noisy = true;
    f.hooks.denoise = [](std::string&) { return true; };
    f.plan.elements = {2, 8, 9, 13, 14};
    auto scene = std::make_shared<ElementScene>();
    scene->objectNames = {"wall"};
    scene->assetNames = {"layer"};
    scene->instanceObject = {0};
    scene->instanceAsset = {0};
    f.plan.elementScene = scene;
    f.trace(2);
    const std::vector<SavedFile> saved = f.save(4);
    EXPECT_TRUE(saved.empty());  // the layers went into the main output
    EXPECT_EQ(f.files(), std::vector<std::string>{"out.exr"});
    const std::string header = peers::tool("exrheader", {(f.folder / "out.exr").string()});
    EXPECT_NE(header.find("cryptomatte/3ae39a5/name (type string): \"CryptoObject\""), std::string::npos) << header;
    const std::string out = peers::python(R"PY(
import sys, OpenEXR
f = OpenEXR.File(sys.argv[1], separate_channels=True)
for name, ch in sorted(f.channels().items()):
    print(name, ch.pixels.dtype)
)PY",
                                          {(f.folder / "out.exr").string()});
    std::string expected;
    for (const char* half : {"A", "B", "G", "R"}) expected += std::string(half) + " float16\n";
    for (int rank = 0; rank < 3; ++rank)
        for (const char* c : {"A", "B", "G", "R"}) expected += "CryptoObject0" + std::to_string(rank) + "." + c + " float32\n";
    for (const char* half : {"alpha.A", "ao.Y", "lighting.B", "lighting.G", "lighting.R", "noisy.B", "noisy.G", "noisy.R", "zdepth.Z"})
        expected += std::string(half) + " float16\n";
    // OpenEXR lists channels in its own order; compare as sorted lines.
    auto sortedLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sortedLines(out), sortedLines(expected));
    // Alpha 1 on the wall, 0 on the background.
    const ExrImage image = readExr(f.folder / "out.exr");
    const std::vector<float>& a = *image.channel("A");
    EXPECT_EQ(a[12 * kWidth + 12], 1.0f);
    EXPECT_EQ(a[0], 0.0f);
}

// A pass that fails leaves the renderer as the frame found it: beauty element, the plan's
// lights, emission on, the guides switched on again.
TEST(SaveFrame, RendererIsRestoredWhenAPassThrows) {
    Frame f(*wall(), "save-frame-restore");
    f.plan.elements = {7};
    f.plan.settings.lightSelect = "Key=sun|Fill=env,u0";
    ViewerLight lamp;
    lamp.position = {0, 0, -1};
    f.plan.viewerLights = {lamp};
    f.renderer->setViewerLights(f.plan.viewerLights, false);
    f.renderer->enableOidnAux(true);
    f.hooks.progress = [](double, std::string_view name, std::uint32_t sample) {
        if (name == "ls_Key" && sample == 2) throw std::runtime_error("Frame cancelled");
    };
    f.trace(2);
    const auto viewerRecords = f.renderer->lights().viewerRecords;
    try {
        f.save(3);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Frame cancelled");
    }
    EXPECT_EQ(f.renderer->selectedElement(), 0u);
    EXPECT_FALSE(f.renderer->emissionExcluded());
    EXPECT_TRUE(f.renderer->hasOidnAux());
    ASSERT_EQ(f.renderer->lights().viewerRecords.size(), viewerRecords.size());
    EXPECT_EQ(std::memcmp(f.renderer->lights().viewerRecords.data(), viewerRecords.data(),
                          viewerRecords.size() * sizeof viewerRecords[0]), 0);
    EXPECT_EQ(f.files(), (std::vector<std::string>{"out.normals.exr", "out.png"}));  // committed before the failure
}

// A quit posted to the thread's queue in the middle of a pass ends the frame; what was
// committed stays and no temporary file remains.
TEST(SaveFrame, QuitInThePassInterruptsTheFrame) {
    Frame f(*wall(), "save-frame-quit");
    f.plan.elements = {8, 10};
    wl::currentThreadId();
    f.hooks.progress = [](double, std::string_view name, std::uint32_t sample) {
        if (name == "objectid" && sample == 1) wl::postQuitMessage(0);
    };
    f.trace(1);
    try {
        f.save(2);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Batch render interrupted");
    }
    EXPECT_EQ(f.files(), (std::vector<std::string>{"out.png", "out.zdepth.exr"}));
    EXPECT_EQ(f.renderer->selectedElement(), 0u);
}

// Light select with "each" over three scene lights in split mode: a direct and an indirect
// output per group, the energy line; afterwards the plan's own overrides are in force.
TEST(SaveFrame, LightSelectGroupsAndRestore) {
    std::unique_ptr<Asset> scene = wall();
    scene->lights.assign(3, light_fixtures::sphereLight({0, 0, -1}));
    Frame f(*scene, "save-frame-light-select");
    LightOverride dimmed;
    dimmed.id = 1;
    dimmed.multiplier = 0.5f;
    f.plan.lightOverrides = {dimmed};
    f.renderer->applyLightOverrides(f.plan.lightOverrides, false);
    f.plan.settings.lightSelect = "each";
    f.plan.settings.lightSelectMode = LightSelectMode::Split;
    f.trace(1);
    const std::vector<SavedFile> saved = f.save(2);
    std::vector<std::string> names;
    for (const SavedFile& file : saved) names.push_back(file.name);
    const std::vector<std::string> expected = {"ls_Sun_direct", "ls_Sun_indirect", "ls_Environment_direct",
                                               "ls_Environment_indirect", "ls_Emissive_direct", "ls_Emissive_indirect",
                                               "ls_L0_direct", "ls_L0_indirect", "ls_L1_direct", "ls_L1_indirect",
                                               "ls_L2_direct", "ls_L2_indirect"};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::exists(f.folder / "out.ls_L2_indirect.exr"));
    EXPECT_EQ(linesStartingWith(f.log, "ELEMENT PASS").size(), 12u);
    EXPECT_EQ(f.log.count("ELEMENT PASS ls_L1_direct samples=2"), 1u);
    EXPECT_EQ(f.log.count("LIGHTSELECT ENERGY groups=6 sum/beauty r="), 1u);
    EXPECT_EQ(f.renderer->lights().overrides, f.plan.lightOverrides);
    EXPECT_FALSE(f.renderer->emissionExcluded());
    EXPECT_EQ(f.renderer->selectedElement(), 0u);

    // Direct mode: one pass per group and no energy line; a group named Other.
    f.plan.settings.lightSelect = "Other=l0,sun";
    f.plan.settings.lightSelectMode = LightSelectMode::Direct;
    f.log.clear();
    f.trace(1);
    names.clear();
    for (const SavedFile& file : f.save(2)) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ls_Other_direct", "ls_other_unassigned_direct"}));
    EXPECT_EQ(f.log.count("LIGHTSELECT ENERGY"), 0u);
}

// Alpha from the alpha pass: straight keeps the beauty's colour, premultiplied multiplies it
// by the traced alpha; with multilayer and a PNG main output the layers go to their own EXR.
// A failing denoiser is reported and the beauty is written undenoised.
TEST(SaveFrame, AlphaFromThePassAndSeparateLayers) {
    Frame f(*wall(), "save-frame-alpha");
    f.plan.settings.alpha = AlphaMode::Straight;
    f.plan.settings.multilayer = true;
    f.hooks.denoise = [](std::string& error) {
        error = "no weights";
        return false;
    };
    f.trace(16);
    std::vector<SavedFile> saved = f.save(16);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "layers");
    EXPECT_EQ(saved[0].path, f.folder / "out.layers.exr");
    EXPECT_EQ(f.log.count("OIDN WARNING denoising failed (no weights); the image is saved without denoising"), 1u);
    EXPECT_EQ(f.log.count("ELEMENT PASS alpha samples=16"), 1u);
    const FloatImage straight = readImageWic(f.folder / "out.png");
    const ExrImage layers = readExr(f.folder / "out.layers.exr");
    EXPECT_EQ(layers.channelNames, (std::vector<std::string>{"A", "B", "G", "R"}));

    f.plan.settings.alpha = AlphaMode::Premultiplied;
    f.trace(16);
    f.save(16);
    const FloatImage premultiplied = readImageWic(f.folder / "out.png");
    int partial = 0;
    for (std::size_t p = 0; p < kWidth * kHeight; ++p) {
        const float a = straight.pixels[p * 4 + 3];
        EXPECT_EQ(premultiplied.pixels[p * 4 + 3], a);
        if (a > 0 && a < 1) {
            ++partial;
            EXPECT_NEAR(premultiplied.pixels[p * 4], straight.pixels[p * 4] * a, 1.0f / 255 + 1e-6f) << p;
        }
    }
    EXPECT_GT(partial, 0);  // the wall's edges are covered in part
}

// An element accumulated in the beauty pass is shown and written, not traced again.
TEST(SaveFrame, ElementFromTheBeautyPass) {
    Frame f(*wall(), "save-frame-from-beauty");
    f.plan.settings.bitDepth = 32;
    f.plan.elements = {2};
    f.plan.beautyElementMask = 1u << 2;
    std::vector<float> lighting(kWidth * kHeight * 3);
    for (std::size_t i = 0; i < lighting.size(); ++i) lighting[i] = static_cast<float>(i % 97) / 10.0f;
    f.plan.beautyElementImages[2] = lighting;
    f.trace(2);
    const std::vector<SavedFile> saved = f.save(40);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].samples, 40u);
    EXPECT_EQ(f.log.count("ELEMENT FROM BEAUTY lighting samples=40"), 1u);
    EXPECT_EQ(f.log.count("ELEMENT PASS"), 0u);
    const ExrImage image = readExr(f.folder / "out.lighting.exr");
    for (std::size_t p = 0; p < kWidth * kHeight; ++p) ASSERT_EQ((*image.channel("G"))[p], lighting[p * 3 + 1]) << p;
}

// Denoised copies of denoisable elements and the 8-bit frame copies of a sequence.
TEST(SaveFrame, DenoisedElementsAndFrameCopies) {
    Frame f(*wall(), "save-frame-denoised");
    f.plan.elements = {2, 3, 10};
    f.plan.settings.denoiseElements = true;
    f.trace(1);
    f.save(2);
    EXPECT_EQ(f.log.count("OUTPUT DENOISED ELEMENTS skipped: no OIDN in this render"), 1u);

    f.log.clear();
    f.hooks.denoiseElement = [](const std::vector<float>& colour, const std::vector<float>& guides,
                                std::vector<float>& result, std::string& error) {
        EXPECT_TRUE(guides.empty());
        static int calls = 0;
        if (++calls == 2) {
            error = "out of memory";
            return false;
        }
        result.assign(colour.size() / 4 * 3, 0.25f);
        return true;
    };
    f.plan.elementFramePath = [&](std::string_view name) { return f.folder / "frames" / (std::string(name) + ".png"); };
    f.trace(1);
    std::vector<std::string> names;
    for (const SavedFile& file : f.save(2)) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lighting", "lighting_denoised", "gi", "objectid"}));
    EXPECT_EQ(f.log.count("ELEMENT DENOISED lighting guides=none ms="), 1u);
    EXPECT_EQ(f.log.count("ELEMENT DENOISE failed gi: out of memory"), 1u);
    EXPECT_EQ((*readExr(f.folder / "out.lighting_denoised.exr").channel("R"))[5], 0.25f);
    for (const char* copy : {"lighting.png", "gi.png", "objectid.png"}) EXPECT_TRUE(fs::exists(f.folder / "frames" / copy)) << copy;
    EXPECT_FALSE(fs::exists(f.folder / "frames" / "lighting_denoised.png"));
}
