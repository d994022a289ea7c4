// Captures and snapshot files of a frame: the EXR of the linear image read by exrheader and
// Python's OpenEXR bindings, the raw PFM, display snapshots, the 16-bit capture and its
// heap slot, the user's logo on final renders, and the frame feature word.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/records/post_file_lists.h"
#include "output/panorama_metadata.h"
#include "platform/imaging/imaging.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/post/snapshot_encoding.h"
#include "renderer/post/watermark.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;
namespace fs = std::filesystem;

std::string fileStart(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(Captures, TheExrOfTheLinearImageIsCleanedAndReadByOpenExr) {
    const std::string folder = test_support::freshFolder("capture-exr");
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    traceQuiet(r);
    std::vector<float> linear(16 * 16 * 4, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float special[4] = {nan, inf, -2, 1e6f};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) linear[static_cast<std::size_t>(i) * 4 + c] = special[i] * (c == 0 ? 1 : 1);
    gpu_buffer_io::write(r, r.linearImage(), sgpu::ResourceStates::UnorderedAccess, linear.data(), linear.size() * 4);
    LightingSettings s = quiet();
    s[lw::exposure] = 1;  // the beauty carries its exposure: 0.5 becomes 1
    r.saveExr(folder + "/beauty.EXR", s, true);
    r.frameState().displayedElement = 7;  // normals keep their negatives
    r.saveExr(folder + "/normals.exr", s, true);
    r.frameState().displayedElement = 8;  // Z-depth: a utility element, no exposure
    r.saveExr(folder + "/depth.exr", s, true);
    r.frameState().displayedElement = 0;
    const std::string header = peers::tool("exrheader", {folder + "/beauty.EXR"});
    EXPECT_NE(header.find("zip, multi-scanline blocks"), std::string::npos) << header;
    EXPECT_NE(header.find("B, 16-bit floating-point"), std::string::npos) << header;
    EXPECT_EQ(header.find("A, "), std::string::npos) << header;
    const std::string values = peers::python(R"(
import sys, OpenEXR
for name in ("beauty.EXR", "normals.exr", "depth.exr"):
    with OpenEXR.File(sys.argv[1] + "/" + name) as f:
        px = f.channels()["RGB"].pixels
        print(name, " ".join("%g" % v for v in (px[0, 0, 0], px[0, 1, 0], px[0, 2, 0], px[0, 3, 0], px[5, 5, 1])))
)",
                                             {folder});
    EXPECT_NE(values.find("beauty.EXR 0 0 0 65504 1"), std::string::npos) << values;
    EXPECT_NE(values.find("normals.exr 0 0 -2 65504 0.5"), std::string::npos) << values;
    EXPECT_NE(values.find("depth.exr 0 0 0 65504 0.5"), std::string::npos) << values;
    // Another extension goes to the display snapshot.
    r.saveExr(folder + "/shot.JPG", s, true);
    EXPECT_EQ(fileStart(folder + "/shot.JPG", 3), "\xFF\xD8\xFF");
}

TEST(Captures, TheRawPfmKeepsTheLinearImageBottomRowFirst) {
    const std::string folder = test_support::freshFolder("capture-pfm");
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 20, 16);
    traceQuiet(r);
    std::vector<float> linear(20 * 16 * 4);
    for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<float>(i);
    gpu_buffer_io::write(r, r.linearImage(), sgpu::ResourceStates::UnorderedAccess, linear.data(), linear.size() * 4);
    EXPECT_EQ(message([&] { r.saveRawLinearPfm(folder + "/raw.exr", true); }), "Raw linear output requires a .pfm filename");
    r.saveRawLinearPfm(folder + "/raw.PFM", true);
    const std::string bytes = fileStart(folder + "/raw.PFM", 1 << 20);
    const std::string head = "PF\n20 16\n-1.0\n";
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    ASSERT_EQ(bytes.size(), head.size() + 20 * 16 * 3 * 4);
    float first[3];
    std::memcpy(first, bytes.data() + head.size(), 12);
    const std::size_t bottom = 15 * 20 * 4;
    EXPECT_EQ(first[0], linear[bottom]);
    EXPECT_EQ(first[2], linear[bottom + 2]);
}

TEST(Captures, SnapshotFilesKeepTheirContainerAndNeverReplaceUnasked) {
    const std::string folder = test_support::freshFolder("capture-snapshot");
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 24, 16);
    traceQuiet(r);
    r.saveImageFile(folder + "/shot.png", true);
    EXPECT_EQ(fileStart(folder + "/shot.png", 4), "\x89PNG");
    const std::string info = peers::python(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.size, round(im.info["dpi"][0]))
)",
                                           {folder + "/shot.png"});
    EXPECT_NE(info.find("PNG (24, 16) 96"), std::string::npos) << info;
    // An existing file is not replaced without leave; it keeps its content.
    std::ofstream(folder + "/old.png") << "old";
    EXPECT_EQ(message([&] { r.saveImageFile(folder + "/old.png", false); }).rfind("Replace output file", 0), 0u);
    EXPECT_EQ(fileStart(folder + "/old.png", 10), "old");
    // A name whose format the encoder cannot write is refused instead of given PNG bytes.
    for (const char* name : {"shot.bmp", "shot.tif", "shot"}) {
        EXPECT_EQ(message([&] { r.saveImageFile(folder + "/" + name, true); }),
                  std::string("Snapshot images are saved as .png, .jpg or .jpeg files: ") + name);
        EXPECT_FALSE(fs::exists(folder + "/" + name));
    }
}

TEST(Captures, PanoramicSnapshotsCarryTheirXmpPacketThroughTheInstalledWriter) {
    const std::string folder = test_support::freshFolder("capture-panorama");
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 32, 16);
    LightingSettings s = verticalFov(60, r.width(), r.height());
    s[lw::spatialFilter] = 0;
    s[lw::panoramaMode] = 1;  // mono equirectangular
    traceFrame(r, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 60, &s);
    // Without a writer the step is skipped; with the output folder's writer the target name
    // decides the type (the temporary file's own name has another extension).
    setSnapshotMetadataWriter(nullptr);
    r.saveImageFile(folder + "/plain.png", true);
    setSnapshotMetadataWriter(&render_output::addPanoramaMetadata);
    r.saveImageFile(folder + "/pano.png", true);
    r.saveImageFile(folder + "/pano.JPG", true);
    auto gpano = [&](const std::string& name) {
        return peers::tool("exiftool", {"-s", "-s", "-G1", "-XMP-GPano:all", folder + "/" + name});
    };
    EXPECT_EQ(gpano("plain.png"), "");
    for (const char* name : {"pano.png", "pano.JPG"}) {
        const std::string tags = gpano(name);
        EXPECT_NE(tags.find("[XMP-GPano] ProjectionType: equirectangular"), std::string::npos) << name << tags;
        EXPECT_NE(tags.find("[XMP-GPano] FullPanoWidthPixels: 32"), std::string::npos) << name << tags;
    }
    // A perspective frame gets none.
    traceQuiet(r);
    r.saveImageFile(folder + "/flat.png", true);
    EXPECT_EQ(gpano("flat.png"), "");
    setSnapshotMetadataWriter(nullptr);
}

TEST(Captures, TheSixteenBitCaptureRestoresTheDisplaysHeapSlot) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    EXPECT_EQ(message([&] { r.captureDisplay16(quiet()); }), "No rendered image available");
    traceQuiet(r);
    r.replaceLinearHistory(std::vector<float>(16 * 16 * 3, 0.25f), quiet());
    const std::vector<float> capture = r.captureDisplay16(quiet());
    const double grey = 1.055 * std::pow(0.25, 1 / 2.4) - 0.055;
    EXPECT_NEAR(capture[0], grey, 1.0 / 65535);
    EXPECT_EQ(capture[3], 1.0f);
    // A failure inside the post stage (its first resource cannot be allocated) leaves the
    // display's view in slot 0: later post passes still reach the window's image.
    sgpu::Adapter* adapter = r.device()->adapter();
    sgpu::QueryVideoMemoryInfo memory;
    adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &memory);
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, memory.currentUsage);
    r.device()->faults().failPastBudget = true;
    LightingSettings sharp = quiet();
    sharp[lw::sharpenAmount] = 0.5f;
    EXPECT_THROW(r.captureDisplay16(sharp), std::exception);
    r.device()->faults().failPastBudget = false;
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, memory.budget);
    LightingSettings brighter = quiet();
    brighter[lw::exposure] = 2;  // 0.25 * 4 = 1: white
    r.postProcessAndPresent(brighter);
    EXPECT_EQ(r.readImagePixels()[0], 255);
}

TEST(Logo, FinalRendersGetTheLogoOnceLoadedAndFailuresAreReportedOnce) {
    const std::string folder = test_support::freshFolder("capture-logo");
    // A 4 x 2 opaque white logo with a transparent right half.
    const std::uint8_t logo[] = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0,
                                 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    imaging::writeFile(folder + "/logo.png", imaging::encodePng({4, 2, imaging::PixelLayout::Bgra8, 16, logo}));
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 64, 32);
    LightingSettings s = quiet();
    s[lw::watermarkEnabled] = 1;
    s[lw::watermarkPath] = render_output::registerBackplateFile(folder + "/logo.png");
    s[lw::watermarkPosition] = 0;
    s[lw::watermarkSize] = 0.25f;
    s[lw::watermarkMargin] = 0;
    s[lw::watermarkOpacity] = 0.8f;
    LogCapture log;
    // Interactive frames get no CPU logo (the logo words are the renderer's current settings).
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    r.replaceLinearHistory(std::vector<float>(64 * 32 * 3, 0.0f), s);
    r.readSnapshotPixels();
    EXPECT_EQ(log.count("WATERMARK applied"), 0u);
    r.setFinalRender(true);
    const std::vector<std::uint8_t> shot = r.readSnapshotPixels();
    EXPECT_EQ(log.last("WATERMARK applied"), "WATERMARK applied id=" + std::to_string(static_cast<int>(s[lw::watermarkPath])) +
                                                 " rect=0,0,16,8 opacity=0.8");
    // Black under opaque white at 0.8: 0.8; under the transparent half: unchanged.
    EXPECT_EQ(shot[(2 * 64 + 2) * 4 + 0], static_cast<std::uint8_t>(std::round(0.8 * 255)));
    EXPECT_EQ(shot[(2 * 64 + 14) * 4 + 0], 0);
    EXPECT_EQ(shot[(2 * 64 + 40) * 4 + 0], 0);
    const std::vector<float> floats = r.readDisplayFloatPixels();
    EXPECT_NEAR(floats[(2 * 64 + 2) * 4 + 0], 0.8f, 1e-6);
    // A missing logo: reported once, nothing stamped, no retry while it stays selected.
    std::ostringstream errors;
    std::streambuf* saved = std::cerr.rdbuf(errors.rdbuf());
    LightingSettings missing = s;
    missing[lw::watermarkPath] = render_output::registerBackplateFile(folder + "/missing.png");
    r.updatePostOnly(missing);
    const std::size_t before = log.count("WATERMARK applied");
    EXPECT_EQ(r.readSnapshotPixels()[(2 * 64 + 2) * 4], 0);
    r.readSnapshotPixels();
    std::cerr.rdbuf(saved);
    EXPECT_EQ(errors.str(), "Post image disabled: Background plate not found: " + folder + "/missing.png\n");
    EXPECT_EQ(log.count("WATERMARK applied"), before);
    // Opacity 0 leaves the pixels and logs nothing.
    LightingSettings clear = s;
    clear[lw::watermarkOpacity] = 0;
    r.updatePostOnly(clear);
    EXPECT_EQ(r.readSnapshotPixels()[(2 * 64 + 2) * 4], 0);
    EXPECT_EQ(log.count("WATERMARK applied"), before);
}

TEST(Logo, BlendsAndReductionsFollowTheOverlayRules) {
    // 4000 x 2000 drawn 288 wide: reduced by 6 to 666 x 333.
    PlateImage big;
    big.width = 4000;
    big.height = 2000;
    big.pixels.assign(4000ull * 2000 * 4, 0.5f);
    const PlateImage reduced = boxReduceImage(big, 288);
    EXPECT_EQ(reduced.width, 666u);
    EXPECT_EQ(reduced.height, 333u);
    PlateImage small;
    small.width = 400;
    small.height = 200;
    small.pixels.assign(400 * 200 * 4, 1.0f);
    EXPECT_EQ(boxReduceImage(small, 288).width, 400u);  // k = floor(400 / 576) = 0: a copy
    // The 1920 x 1080 case: columns 1593..1881 and rows 897..1041 are blended, no others.
    std::vector<std::uint8_t> pixels(1920ull * 1080 * 4, 0);
    compositeWatermarkBytes(pixels.data(), 1920, 1080, small, {1593.6f, 897.6f, 1881.6f, 1041.6f}, 0.8f);
    auto at = [&](int x, int y) { return pixels[(static_cast<std::size_t>(y) * 1920 + x) * 4]; };
    EXPECT_EQ(at(1592, 950), 0);
    EXPECT_EQ(at(1593, 950), 204);
    EXPECT_EQ(at(1881, 1041), 204);
    EXPECT_EQ(at(1882, 950), 0);
    EXPECT_EQ(at(1700, 1042), 0);
}

TEST(FeatureFlags, TheFrameFeatureWordFollowsItsTable) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    const std::uint32_t level = deepNeeLevel();
    const int mode = samplerMode();
    setDeepNeeLevel(100);
    setSamplerMode(0);
    EXPECT_EQ(r.traceFeatureFlags() & 0xE0u, 0xE0u);
    EXPECT_EQ(r.traceFeatureFlags() & 8u, 0u);
    setSamplerMode(1);
    EXPECT_EQ(r.traceFeatureFlags() & 8u, 8u);
    struct Case {
        std::uint32_t element, bits, diffuseBit;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 2}, Case{7, 7, 0}, Case{14, 0, 0}, Case{21, 21, 0}, Case{63, 63, 0}}) {
        r.frameState().displayedElement = c.element;
        EXPECT_EQ((r.traceFeatureFlags() >> 8) & 0xFFu, c.bits) << c.element;
        EXPECT_EQ(r.traceFeatureFlags() & 2u, c.diffuseBit) << c.element;
    }
    r.frameState().displayedElement = 0;
    r.setEmissionExcluded(true);
    EXPECT_TRUE(r.traceFeatureFlags() & (1u << 16));
    r.setClayFlags(1u << 17);
    EXPECT_TRUE(r.traceFeatureFlags() & (1u << 17));
    // The guides: switched on twice, the accumulation restarts once.
    traceQuiet(r);
    r.enableOidnAux(true);
    EXPECT_FALSE(r.frameState().accumulation.historyValid);
    EXPECT_TRUE(r.traceFeatureFlags() & 1u);
    traceQuiet(r);
    r.enableOidnAux(true);
    EXPECT_TRUE(r.frameState().accumulation.historyValid);
    // The albedo image whole, then the normal image: the kernels write albedo records with a
    // fourth channel of 1 and normal records with 0.
    const std::vector<float> guides = r.readOidnAux();
    ASSERT_EQ(guides.size(), 16u * 16u * 8u);
    for (std::size_t p = 0; p < 16u * 16u; ++p) {
        ASSERT_EQ(guides[p * 4 + 3], 1.0f) << p;
        ASSERT_EQ(guides[(16u * 16u + p) * 4 + 3], 0.0f) << p;
    }
    setDeepNeeLevel(level);
    setSamplerMode(mode);
}

// A scene the reduced kernels could trace still gets its denoiser guides: the quad ahead fills
// the middle of the image, so its albedo records there are the white quad's, not zeros.
TEST(FeatureFlags, GuidesAreWrittenWhenNothingElseNeedsTheFullKernel) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 16, 16);
    r.enableOidnAux(true);
    r.frameState().accumulation.highQuality = true;  // final frames wait for the reduced kernels
    LogCapture log;
    traceQuiet(r);
    EXPECT_EQ(log.last("KERNEL "), "KERNEL regular blockers=elements sampler=sobol");
    const std::vector<float> guides = r.readOidnAux();
    const std::size_t centre = 8 * 16 + 8;
    EXPECT_GT(guides[centre * 4] + guides[centre * 4 + 1] + guides[centre * 4 + 2], 0.1f);
    EXPECT_GT(std::abs(guides[(16u * 16u + centre) * 4 + 2]), 0.5f);  // the quad faces the camera
}
