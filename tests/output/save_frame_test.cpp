// saveFrame on the real renderer: the file set of a plan, pass order and samples through the
// stage's log lines, the layers file as exrheader and OpenEXR read it, the renderer state
// after a failure, and a quit in the middle of a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "image/exr.h"
#include "output_fixture.h"
#include "platform/wl/message_queue.h"
#include "support/peer_tools.h"

using namespace output_test;

namespace {

// A plane filling the view at depth 3 (instance 0) in front of nothing.
SceneGeometry wall() {
    SceneGeometry s;
    addRectangle(s, -1.0f, 0.6f, -0.8f, 0.8f, -3, 7);
    return s;
}

std::vector<std::string> linesStartingWith(const frame_test::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(0, l.find(" seconds=")));
    return out;
}

}  // namespace

TEST(SaveFrame, APlanWithoutPassesWritesTheBeautyAlone) {
    Frame f(wall(), "save-frame-beauty");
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
    Frame f(wall(), "save-frame-elements");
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
    Frame f(wall(), "save-frame-layers", "out.exr");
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
    Frame f(wall(), "save-frame-restore");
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
    Frame f(wall(), "save-frame-quit");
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
