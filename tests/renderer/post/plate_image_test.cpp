// Post images: the Radiance HDR reader against ImageMagick's files, PFM files written by
// numpy, the imaging layer's PNG and JPEG and Pillow's TIFF, EXR plates converted once per
// file version by the Python runtime (killed when it overruns, started with an argv array,
// found only on absolute search paths), the mip chain, and the background plate's texture,
// cache and report lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/process/switches.h"
#include "app/records/post_file_lists.h"
#include "image/exr.h"
#include "platform/imaging/imaging.h"
#include "renderer/frame_test_support.h"
#include "renderer/post/plate_exr.h"
#include "renderer/post/plate_image.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;
namespace lw = lighting::word;

std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void writeScript(const std::string& path, const std::string& text) {
    writeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

// Points the cache root at a test's own folder while it lives. Environment switches are
// read once and kept, so the kept values are dropped on both sides: otherwise the first
// reader of the process decides, and plates land in another test's folder or the user's
// real cache.
struct CacheFolderOverride {
    explicit CacheFolderOverride(const std::string& folder) {
        ::setenv("HALCYTE_CACHE_DIR", folder.c_str(), 1);
        switches::resetForTests();
    }
    ~CacheFolderOverride() {
        ::unsetenv("HALCYTE_CACHE_DIR");
        switches::resetForTests();
    }
};

struct StandardErrorCapture {
    std::ostringstream text;
    std::streambuf* saved;
    StandardErrorCapture() : saved(std::cerr.rdbuf(text.rdbuf())) {}
    ~StandardErrorCapture() { std::cerr.rdbuf(saved); }
};

}  // namespace

TEST(PlateImage, RadianceFilesOfImageMagickAndTheReadersRules) {
    const std::string folder = test_support::freshFolder("plate-hdr");
    // A float image from numpy, written as Radiance HDR (run-length coded) by ImageMagick
    // (whose build here keeps values up to 1).
    peers::python(R"(
import sys, numpy as np
rgb = np.stack(np.meshgrid(np.linspace(0.01, 1, 24), np.linspace(0.2, 0.9, 6)), -1)
rgb = np.concatenate([rgb, (rgb[..., :1] * 0.3)], -1).astype('<f4')
rgb.tofile(sys.argv[1] + '/g.f32')
with open(sys.argv[1] + '/g.pfm', 'wb') as f:
    f.write(b'PF\n24 6\n-1.0\n'); f.write(rgb[::-1].tobytes())
)",
                  {folder});
    peers::tool("convert", {folder + "/g.pfm", folder + "/g.hdr"});
    const PlateImage hdr = openPlateImage(folder + "/g.hdr");
    ASSERT_EQ(hdr.width, 24u);
    ASSERT_EQ(hdr.height, 6u);
    std::vector<float> want(24 * 6 * 3);
    std::ifstream(folder + "/g.f32", std::ios::binary).read(reinterpret_cast<char*>(want.data()), want.size() * 4);
    double worst = 0;  // RGBE keeps eight bits of mantissa per pixel
    for (std::size_t i = 0; i < 24 * 6; ++i) {
        const float top = std::max({want[3 * i], want[3 * i + 1], want[3 * i + 2]});
        for (int c = 0; c < 3; ++c) worst = std::max(worst, static_cast<double>(std::fabs(hdr.pixels[4 * i + c] - want[3 * i + c]) / top));
        EXPECT_EQ(hdr.pixels[4 * i + 3], 1.0f);
    }
    EXPECT_LT(worst, 1.0 / 128);
    // An upper-case extension goes to the Radiance reader too.
    fs::copy_file(folder + "/g.hdr", folder + "/UPPER.HDR");
    EXPECT_EQ(openPlateImage(folder + "/UPPER.HDR").pixels, hdr.pixels);
    // Orientation, flat scanlines of width 7 even when they start with 2, 2, and run counts.
    writeFile(folder + "/y.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 1 +X 1\n\x80\x80\x80\x81");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/y.hdr"); }), "Radiance HDR orientation must be -Y h +X w");
    std::string flat = "#?RGBE\n\n-Y 1 +X 7\n";
    flat += std::string("\x02\x02\x00\x07", 4);
    for (int i = 1; i < 7; ++i) flat += std::string("\x80\x40\x20\x81", 4);
    writeFile(folder + "/flat.hdr", flat);
    const PlateImage seven = openPlateImage(folder + "/flat.hdr");
    EXPECT_EQ(seven.width, 7u);
    EXPECT_EQ(seven.pixels[4], 128.0f * std::ldexp(1.0f, 129 - 136));
    // Width 8, run-length coded: R as 128 literals is too many; a run of 129 - 128 = 1 is one.
    std::string rle = "#?RADIANCE\n\n-Y 1 +X 8\n" + std::string("\x02\x02\x00\x08", 4);
    for (int c = 0; c < 4; ++c) rle += std::string("\x88", 1) + std::string(1, c == 3 ? '\x81' : '\x40');
    writeFile(folder + "/rle.hdr", rle);
    const PlateImage runs = openPlateImage(folder + "/rle.hdr");
    EXPECT_EQ(runs.pixels[0], 64.0f * std::ldexp(1.0f, 129 - 136));
    writeFile(folder + "/over.hdr", "#?RADIANCE\n\n-Y 1 +X 8\n" + std::string("\x02\x02\x00\x08\x80", 5) + std::string(200, 'a'));
    EXPECT_EQ(message([&] { openPlateImage(folder + "/over.hdr"); }), "Radiance HDR RLE overrun");
    writeFile(folder + "/cut.hdr", "#?RADIANCE\n\n-Y 2 +X 2\n\x01\x01");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/cut.hdr"); }), "Radiance HDR is truncated");
    writeFile(folder + "/fmt.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/fmt.hdr"); }), "Radiance HDR format is not 32-bit_rle_rgbe: fmt.hdr");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/absent.hdr"); }), "Background plate not found: " + folder + "/absent.hdr");
}

TEST(PlateImage, PfmFilesOfNumpyAndTheImagingFormats) {
    const std::string folder = test_support::freshFolder("plate-pfm");
    peers::python(R"(
import sys, numpy as np
d = sys.argv[1]
rgb = np.arange(2 * 3 * 3, dtype='<f4').reshape(2, 3, 3)
rgb[0, 0] = [np.nan, np.inf, -2]
with open(d + '/rgb.pfm', 'wb') as f:
    f.write(b'PF\n3 2\n-1.0\n'); f.write(rgb.tobytes())
grey = np.array([[0.25, 0.5], [1, 2]], dtype='<f4')
with open(d + '/grey.pfm', 'wb') as f:
    f.write(b'Pf\n2 2\n-1\n'); f.write(grey.tobytes())
with open(d + '/big.pfm', 'wb') as f:
    f.write(b'PF\n1 1\n1.0\n'); f.write(np.ones(3, '>f4').tobytes())
with open(d + '/short.pfm', 'wb') as f:
    f.write(b'PF\n2 2\n-1.0\n'); f.write(np.ones(5, '<f4').tobytes())
from PIL import Image
Image.new('RGB', (3, 2), (128, 64, 255)).save(d + '/p.tif')
)",
                  {folder});
    // Bottom row first in the file; not finite and negative samples load as 0.
    const PlateImage rgb = openPlateImage(folder + "/rgb.pfm");
    EXPECT_EQ(std::vector<float>(rgb.pixels.begin(), rgb.pixels.begin() + 4), (std::vector<float>{9, 10, 11, 1}));
    EXPECT_EQ(std::vector<float>(rgb.pixels.begin() + 12, rgb.pixels.begin() + 16), (std::vector<float>{0, 0, 0, 1}));
    const PlateImage grey = openPlateImage(folder + "/grey.pfm");
    EXPECT_EQ(std::vector<float>(grey.pixels.begin(), grey.pixels.begin() + 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(message([&] { openPlateImage(folder + "/big.pfm"); }), "Unsupported PFM (little-endian PF / Pf only): big.pfm");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/short.pfm"); }), "PFM is truncated: short.pfm");
    // PNG and JPEG of the imaging layer, TIFF of Pillow: sRGB bytes decoded, alpha linear.
    const std::uint8_t bgra[] = {255, 64, 128, 128};
    imaging::writeFile(folder + "/p.png", imaging::encodePng({1, 1, imaging::PixelLayout::Bgra8, 4, bgra}));
    const PlateImage png = openPlateImage(folder + "/p.png");
    EXPECT_NEAR(png.pixels[0], std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-6);
    EXPECT_NEAR(png.pixels[3], 128 / 255.0, 1e-6);
    const PlateImage tif = openPlateImage(folder + "/p.tif");
    EXPECT_EQ(tif.width, 3u);
    EXPECT_NEAR(tif.pixels[2], 1.0f, 1e-6);
    const std::uint8_t bgr[] = {200, 100, 50};
    imaging::writeFile(folder + "/p.jpg", imaging::encodeJpeg({1, 1, imaging::PixelLayout::Bgr8, 3, bgr}, 95));
    EXPECT_EQ(openPlateImage(folder + "/p.jpg").width, 1u);
    std::vector<std::uint8_t> wide(16385 * 4, 255);
    imaging::writeFile(folder + "/wide.png", imaging::encodePng({16385, 1, imaging::PixelLayout::Bgra8, 16385 * 4, wide.data()}));
    EXPECT_EQ(message([&] { openPlateImage(folder + "/wide.png"); }), "Background plate must be 1..16384 pixels per side");
}

TEST(PlateImage, MipChainsHalveDownToOneTexel) {
    PlateImage image;
    image.width = 3;
    image.height = 5;
    image.pixels.assign(3 * 5 * 4, 1.0f);
    const auto chain = buildPlateMipChain(image);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1].width, 1u);
    EXPECT_EQ(chain[1].height, 2u);
    EXPECT_EQ(chain[2].width * chain[2].height, 1u);
    // A 4000 x 1000 image under a 1024 limit: its 1000 x 250 level.
    const std::string folder = test_support::freshFolder("plate-chain");
    std::vector<std::uint8_t> pixels(4000 * 1000 * 3, 90);
    imaging::writeFile(folder + "/w.png", imaging::encodePng({4000, 1000, imaging::PixelLayout::Bgr8, 4000 * 3, pixels.data()}));
    const PlateImage level = loadPostImage(render_output::registerBackplateFile(folder + "/w.png"), 1024);
    EXPECT_EQ(level.width, 1000u);
    EXPECT_EQ(level.height, 250u);
}

TEST(PlateImage, ExrPlatesAreConvertedOncePerFileVersionByThePythonRuntime) {
    const std::string folder = test_support::freshFolder("plate-exr");
    const CacheFolderOverride cache(folder + "/cache");
    // The build's runtime and script, behind an interpreter that counts its starts.
    const fs::path build = fs::path(HALCYTE_BIN).parent_path().parent_path();
    const std::string base = folder + "/install";
    fs::create_directories(base + "/runtime/python");
    fs::create_directories(base + "/app/kel4096");
    fs::copy_file(build / "app/kel4096/texture_cache.py", base + "/app/kel4096/texture_cache.py");
    writeScript(base + "/runtime/python/python3", "#!/bin/sh\necho run >> " + folder + "/starts\nexec " +
                                                      fs::canonical(build / "runtime/python/python3").string() + " \"$@\"\n");
    auto starts = [&] {
        std::ifstream in(folder + "/starts");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    };
    setPlateInstallBase(base);
    const std::string exr = folder + "/a plate 'quoted'.exr";
    const std::vector<float> rgb = {0.25f, 0.5f, 1.5f, 2, 0, 0.125f};
    writeExr(exr, 2, 1, {{"R", rgb.data(), 3}, {"G", rgb.data() + 1, 3}, {"B", rgb.data() + 2, 3}}, false, 0, {});
    const PlateImage first = openPlateImage(exr);
    ASSERT_EQ(first.width, 2u);
    EXPECT_EQ(std::vector<float>(first.pixels.begin(), first.pixels.begin() + 8),
              (std::vector<float>{0.25f, 0.5f, 1.5f, 1, 2, 0, 0.125f, 1}));
    // The same version again reads the converted file without starting the interpreter.
    EXPECT_EQ(openPlateImage(exr).pixels, first.pixels);
    EXPECT_EQ(starts(), 1u);
    // Saved again (a new time): converted again, into a second file.
    fs::last_write_time(exr, fs::last_write_time(exr) + std::chrono::seconds(5));
    openPlateImage(exr);
    EXPECT_EQ(starts(), 2u);
    std::size_t converted = 0;
    for (const auto& e : fs::directory_iterator(folder + "/cache/backplates"))
        converted += e.path().extension() == ".pfm";
    EXPECT_EQ(converted, 2u);
    setPlateInstallBase({});
}

TEST(PlateImage, TheExrConverterIsKilledWhenItOverrunsAndGetsItsArgumentsAsGiven) {
    const std::string folder = test_support::freshFolder("plate-exr-hang");
    const CacheFolderOverride cache(folder + "/cache");
    const std::string base = folder + "/install";
    fs::create_directories(base + "/runtime/python");
    fs::create_directories(base + "/app/kel4096");
    writeFile(base + "/app/kel4096/texture_cache.py", "");
    // An interpreter that keeps writing its part file and never ends, after noting its pid and argv.
    writeScript(base + "/runtime/python/python3", "#!/bin/sh\necho $$ > " + folder + "/pid\nprintf '%s\\n' \"$@\" > " + folder +
                                                      "/argv\nwhile true; do echo x >> \"$6\"; sleep 0.01; done\n");
    setPlateInstallBase(base);
    setExrConversionTimeout(std::chrono::milliseconds(300));
    const std::string exr = folder + "/odd \"name\" $x.exr";
    writeFile(exr, "not really an EXR");
    EXPECT_EQ(message([&] { openPlateImage(exr); }), "EXR background plate could not be read (OpenEXR): odd \"name\" $x.exr");
    std::ifstream pidFile(folder + "/pid");
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);  // gone
    // No plate file is left in the cache folder: the part file went with the failure.
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(folder + "/cache/backplates"))
        left += e.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(left, 0u);
    // One argument per argv entry: -B, -c, the program, the script folder, the EXR path, the part file.
    std::ifstream argvFile(folder + "/argv");
    std::vector<std::string> args;
    for (std::string line; std::getline(argvFile, line);) args.push_back(line);
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "-B");
    EXPECT_EQ(args[3], base + "/app/kel4096");
    EXPECT_EQ(args[4], exr);
    EXPECT_NE(args[5].find(".part"), std::string::npos);
    setExrConversionTimeout(std::chrono::milliseconds(120000));
    setPlateInstallBase({});
}

TEST(PlateImage, OnlyAbsoluteSearchPathEntriesCanProvideTheInterpreter) {
    const std::string folder = test_support::freshFolder("plate-exr-path");
    const CacheFolderOverride cache(folder + "/cache");
    const std::string base = folder + "/install";
    fs::create_directories(base);
    writeFile(base + "/texture_cache.py", "");
    // A python3 in a folder named relative to the working directory, and one on an absolute
    // path; the test's own folder holds both, so nothing lands in the working directory.
    fs::create_directories(folder + "/relbin");
    writeScript(folder + "/relbin/python3", "#!/bin/sh\n/usr/bin/touch " + folder + "/relative-ran\nexit 1\n");
    const std::string relative = fs::relative(folder + "/relbin", fs::current_path()).string();
    ASSERT_FALSE(relative.empty());
    ASSERT_NE(relative.front(), '/');
    fs::create_directories(folder + "/absbin");
    writeScript(folder + "/absbin/python3", "#!/bin/sh\n/usr/bin/touch " + folder + "/absolute-ran\nexit 1\n");
    const char* saved = std::getenv("PATH");
    const std::string oldPath = saved ? saved : "";
    ::setenv("PATH", ("::" + relative + ":" + folder + "/absbin").c_str(), 1);
    setPlateInstallBase(base);
    writeFile(folder + "/p.exr", "x");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/p.exr"); }), "EXR background plate could not be read (OpenEXR): p.exr");
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(fs::exists(folder + "/relative-ran"));
    EXPECT_TRUE(fs::exists(folder + "/absolute-ran"));
    // Without an interpreter anywhere: the runtime's sentence.
    setPlateInstallBase(folder + "/empty");
    EXPECT_EQ(message([&] { openPlateImage(folder + "/p.exr"); }),
              "EXR background plates need the bundled Python runtime (OpenEXR)");
    setPlateInstallBase({});
}

TEST(Backplate, PlatesLoadOncePerSelectionWithAThreePlateCacheAndReportFailuresOnce) {
    using namespace frame_test;
    const std::string folder = test_support::freshFolder("backplates");
    tiny_scene::Builder scene;
    addSquare(scene, 1);
    place(scene, 0, {0, 0, -3});
    Renderer r(0, scene.asset(), kernelFolder() / "ray.dxil", 32, 24);
    LightingSettings s;
    auto draw = [&] { r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s); };
    std::vector<float> plates;
    for (char name : std::string("abcd")) {
        const std::uint8_t pixel[3] = {10, 20, 30};
        const std::string path = folder + "/" + name + ".png";
        imaging::writeFile(path, imaging::encodePng({1, 1, imaging::PixelLayout::Bgr8, 3, pixel}));
        plates.push_back(render_output::registerBackplateFile(path));
    }
    // With the override off the background image word changes nothing.
    s[lw::backplatePath] = plates[0];
    draw();
    EXPECT_EQ(r.backplate().loads, 0u);
    s[lw::backgroundOverride] = 1;
    s[lw::backplateMode] = 1;
    frame_test::LogCapture log;
    draw();
    draw();
    EXPECT_EQ(r.backplate().loads, 1u);
    EXPECT_EQ(log.count("BACKPLATE a.png size=1x1 mips=1 ms="), 1u);
    for (int i : {1, 2, 3, 3, 2, 1}) {
        s[lw::backplatePath] = plates[static_cast<std::size_t>(i)];
        draw();
    }
    EXPECT_EQ(r.backplate().loads, 4u);  // b, c, d once; back to c and b from the cache
    s[lw::backplatePath] = plates[0];
    draw();
    EXPECT_EQ(r.backplate().loads, 5u);  // a had left the cache
    // A texture never exceeds 4096 texels: an 8200 x 2 image starts at its 2050 x 1 level.
    std::vector<std::uint8_t> wide(8200 * 2 * 3, 100);
    imaging::writeFile(folder + "/wide.png", imaging::encodePng({8200, 2, imaging::PixelLayout::Bgr8, 8200 * 3, wide.data()}));
    s[lw::backplatePath] = render_output::registerBackplateFile(folder + "/wide.png");
    draw();
    EXPECT_EQ(log.count("BACKPLATE wide.png size=2050x1 mips=12 ms="), 1u);
    // A missing plate: one line on standard error, no retry while selected, none after reselecting.
    StandardErrorCapture errors;
    s[lw::backplatePath] = render_output::registerBackplateFile(folder + "/missing.png");
    draw();
    draw();
    s[lw::backplatePath] = plates[1];
    draw();
    s[lw::backplatePath] = render_output::registerBackplateFile(folder + "/missing.png");
    draw();
    EXPECT_EQ(errors.text.str(),
              "Background plate disabled: Background plate not found: " + folder + "/missing.png\n");
}
