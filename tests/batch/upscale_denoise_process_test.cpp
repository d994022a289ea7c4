// OpenImageDenoise and the final-frame upscalers through `halcyte --render` on the sample
// room: the OIDN lines and a less noisy picture, a stalled step that ends the process through
// the exit guard, the program without its OIDN library beside it, and the upscale plans with
// their reconstruction lines and full-size pictures.
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "image/pfm.h"

namespace fs = std::filesystem;

namespace {

test_support::ProcessOptions isolatedUpscale(const std::map<std::string, std::string>& env) {
    static const std::string home = test_support::freshFolder("upscale-denoise-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    options.setEnv = {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"TMPDIR", home}};
    for (const auto& [key, value] : env) options.setEnv[key] = value;
    options.unsetEnv = {"HALCYTE_GPU",           "HALCYTE_SGPU_FAULTS",          "HALCYTE_SAMPLE_PARITY",
                        "HALCYTE_OIDN_TIMEOUT_S", "HALCYTE_OIDN_PRESTART",       "OIDN_DEFAULT_DEVICE",
                        "HALCYTE_ELEMENT_PASSES", "HALCYTE_UPSCALE_RR_FRAME_CAP", "HALCYTE_UPSCALE_WITH_ELEMENTS"};
    return options;
}

std::string sampleProject() {
    return (fs::path(test_support::halcyteBinary()).parent_path().parent_path() / "fixtures" / "interior" /
            "interior.pstudio")
        .string();
}

test_support::ProcessResult renderUpscaled(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                                   const std::string& program = test_support::halcyteBinary()) {
    std::vector<std::string> argv = {"--render", sampleProject()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(program, argv, isolatedUpscale(env));
}

// Root-mean-square difference of two pictures of the same size (colour channels).
double rmsDifference(const FloatImage& a, const FloatImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(a.width) * a.height; ++p)
        for (std::uint32_t c = 0; c < 3; ++c) {
            const double d = a.pixels[p * a.channels + c] - b.pixels[p * b.channels + c];
            sum += d * d;
            ++n;
        }
    return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace

// Four samples denoised land closer to a converged picture than four samples as traced.
TEST(BatchOidn, TheSampleRoomIsDenoisedWithItsGuides) {
    const std::string folder = test_support::freshFolder("batch-oidn-room");
    const std::vector<std::string> size = {"--resolution", "128x72"};
    auto args = [&](const std::string& name, const std::string& samples, std::vector<std::string> more) {
        std::vector<std::string> a = {folder + "/" + name, samples};
        a.insert(a.end(), size.begin(), size.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const auto reference = renderUpscaled(args("reference.png", "64", {}));
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const auto noisy = renderUpscaled(args("noisy.png", "4", {}));
    ASSERT_EQ(noisy.exitCode, 0) << noisy.err;
    const auto denoised = renderUpscaled(args("denoised.png", "4", {"--oidn"}));
    ASSERT_EQ(denoised.exitCode, 0) << denoised.err;
    const auto lines = test_support::linesStarting(denoised.out, "OIDN device=");
    ASSERT_EQ(lines.size(), 1u) << denoised.out;
    EXPECT_EQ(lines[0].rfind("OIDN device=CPU (OIDN 2.5.1) guides=albedo+normal init_ms=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" setup_ms="), std::string::npos);
    EXPECT_NE(lines[0].find(" total_ms="), std::string::npos);
    EXPECT_EQ(test_support::linesStarting(denoised.out, "OIDN STEP readback done").size(), 1u);
    EXPECT_TRUE(test_support::linesStarting(denoised.out, "OIDN WARNING").empty()) << denoised.out;

    const FloatImage ref = readImageWic(folder + "/reference.png");
    const double noisyError = rmsDifference(readImageWic(folder + "/noisy.png"), ref);
    const double denoisedError = rmsDifference(readImageWic(folder + "/denoised.png"), ref);
    EXPECT_LT(denoisedError, noisyError * 0.7) << "noisy " << noisyError << " denoised " << denoisedError;
}

// --aux-output writes the guides the denoiser used: the room's albedo (neither black nor
// brighter than white) and unit normals wherever a surface was hit.
TEST(BatchOidn, TheGuideImagesAreWrittenBesideThePicture) {
    const std::string folder = test_support::freshFolder("batch-oidn-aux");
    const auto r = renderUpscaled({folder + "/out.png", "2", "--resolution", "64x36", "--oidn", "--aux-output", folder + "/aux"},
                          {{"HALCYTE_OIDN_PRESTART", "0"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const FloatImage albedo = readPfm(folder + "/aux.albedo.pfm");
    const FloatImage normal = readPfm(folder + "/aux.normal.pfm");
    ASSERT_EQ(albedo.width, 64u);
    ASSERT_EQ(normal.height, 36u);
    double albedoSum = 0;
    std::size_t unit = 0;
    const std::size_t pixels = 64u * 36u;
    for (std::size_t p = 0; p < pixels; ++p) {
        float length = 0;
        for (std::uint32_t c = 0; c < 3; ++c) {
            const float a = albedo.pixels[p * albedo.channels + c];
            EXPECT_TRUE(a >= 0 && a <= 1.0f) << p;
            albedoSum += a;
            length += normal.pixels[p * normal.channels + c] * normal.pixels[p * normal.channels + c];
        }
        unit += std::abs(std::sqrt(length) - 1.0f) < 0.02f;
    }
    EXPECT_GT(albedoSum / (3.0 * pixels), 0.1);
    EXPECT_GT(unit, pixels * 3 / 4);  // the window shows sky, and edges average two normals
}

// With --oidn an element asked to be denoised goes through OIDN with the beauty's guides.
TEST(BatchOidn, ElementsAreDenoisedWithTheGuides) {
    const std::string folder = test_support::freshFolder("batch-oidn-elements");
    const auto r = renderUpscaled({folder + "/out.png", "2", "--resolution", "64x36", "--oidn", "--elements", "lighting",
                           "--output-options", "denoiseelements=1"},
                          {{"HALCYTE_OIDN_PRESTART", "0"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "ELEMENT DENOISED lighting guides=albedo+normal ms=").size(), 1u) << r.out;
    EXPECT_TRUE(fs::is_regular_file(folder + "/out.lighting_denoised.exr")) << r.out;
}

// A step that does not finish in time: the image is saved as traced, and the process ends
// through the exit guard with the render's own exit code.
TEST(BatchOidn, AStalledStepSavesTheImageAndEndsThroughTheGuard) {
    const std::string folder = test_support::freshFolder("batch-oidn-stall");
    const auto r = renderUpscaled({folder + "/out.png", "2", "--resolution", "64x36", "--oidn"},
                          {{"HALCYTE_OIDN_TIMEOUT_S", "0.001"}, {"HALCYTE_OIDN_PRESTART", "0"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "OIDN STALLED step=denoise seconds=0.001").size(), 1u) << r.out;
    EXPECT_EQ(test_support::linesStarting(r.out, "OIDN WARNING OIDN denoise did not finish within 0 s").size(), 1u) << r.out;
    EXPECT_EQ(test_support::linesStarting(r.out, "OIDN WARNING the process ends without OIDN teardown (stalled call)").size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(folder + "/out.png"));
}

// The program alone in its folder (its kernels beside it, no OIDN library): the image is
// saved with the one warning line, and no prestart starts even when asked for.
TEST(BatchOidn, WithoutTheLibraryTheImageIsSavedWithAWarning) {
    const fs::path folder = test_support::freshFolder("batch-oidn-missing");
    const fs::path bin = fs::path(test_support::halcyteBinary()).parent_path();
    const fs::path lonely = folder / "bin";
    fs::create_directories(lonely);
    for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        if (name.find("OpenImageDenoise") != std::string::npos || name == "halcyte") continue;
        fs::create_symlink(entry.path(), lonely / name);
    }
    fs::copy_file(bin / "halcyte", lonely / "halcyte");
    const auto r = renderUpscaled({(folder / "out.png").string(), "2", "--resolution", "64x36", "--oidn", "--progress"},
                          {{"HALCYTE_OIDN_PRESTART", "1"}}, (lonely / "halcyte").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "OIDN WARNING denoising failed (libOpenImageDenoise.so.2 is not installed next to the "
                              "executable); the image is saved without denoising")
                  .size(),
              1u)
        << r.out;
    EXPECT_TRUE(test_support::linesStarting(r.out, "OIDN PRESTART").empty()) << r.out;
    EXPECT_TRUE(fs::is_regular_file(folder / "out.png"));
}

// The plans as printed, the reconstruction of each method, and a full-size picture.
TEST(BatchUpscale, PlansReconstructAndSaveTheOutputSize) {
    const std::string folder = test_support::freshFolder("batch-upscale");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // prefixes that must appear, in order
        std::uint32_t width, height;
    };
    const std::vector<Case> cases = {
        {{"1", "--resolution", "640x480", "--upscale-factor", "2", "--upscale-method", "guided", "--path-depth", "1"},
         {"UPSCALE plan output=640x480 render=320x240 factor=2 pixel_ratio=4 method=guided guide_samples=8",
          "UPSCALE beauty_seconds=", "UPSCALE reconstructed 640x480 from 320x240 method=guided oidn_ms=0 guide_samples=8 "},
         640, 480},
        {{"3", "--resolution", "96x64", "--upscale-factor", "1.5", "--upscale-method", "lanczos", "--oidn"},
         {"UPSCALE plan output=96x64 render=64x42 factor=1.5 pixel_ratio=2.28571 method=lanczos "
          "guide_samples=8",
          "OIDN STEP upscale-denoise done", "UPSCALE reconstructed 96x64 from 64x42 method=lanczos oidn_ms="},
         96, 64},
        // DLSS Ray Reconstruction does not run on this adapter: the first frame falls to guided.
        {{"2", "--resolution", "128x64", "--upscale-factor", "2", "--upscale-method", "dlss-rr"},
         {"UPSCALE plan output=128x64 render=64x32 factor=2 pixel_ratio=4 method=dlss-rr guide_samples=8",
          "DLSS PROBE rr=0 fg=0 ngx_init=0 reason=\"not an NVIDIA adapter\"", "DLSS-RR unavailable: not an NVIDIA adapter",
          "UPSCALE dlss-rr unavailable (not an NVIDIA adapter): guided",
          "UPSCALE reconstructed 128x64 from 64x32 method=guided "},
         128, 64},
        // "dlss-sr" is refused at plan time and renders guided.
        {{"2", "--resolution", "128x64", "--upscale-factor", "2", "--upscale-method", "dlss-sr"},
         {"UPSCALE dlss-sr unavailable (DLSS Super Resolution unavailable (not an NVIDIA adapter; nvngx_dlss.dll next "
          "to the program?)): guided",
          "UPSCALE plan output=128x64 render=64x32 factor=2 pixel_ratio=4 method=guided guide_samples=8",
          "UPSCALE reconstructed 128x64 from 64x32 method=guided "},
         128, 64},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string out = folder + "/out" + std::to_string(index++) + ".png";
        std::vector<std::string> args = {out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = renderUpscaled(args);
        ASSERT_EQ(r.exitCode, 0) << c.lines[0] << "\n" << r.err;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = r.out.find("\n" + line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
            at = found + 1;
        }
        const FloatImage image = readImageWic(out);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    }
}

// A light element asked for with the upscale is traced at the render size and upscaled with
// the beauty's guides: the saved element has the output size and the brightness of one
// traced at the output size.
TEST(BatchUpscale, LightElementsAreTracedSmallAndUpscaled) {
    const std::string folder = test_support::freshFolder("batch-upscale-elements");
    const std::vector<std::string> common = {"4", "--resolution", "128x64", "--elements", "lighting"};
    auto args = [&](const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> a = {folder + "/" + name};
        a.insert(a.end(), common.begin(), common.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const auto native = renderUpscaled(args("native.png", {}));
    ASSERT_EQ(native.exitCode, 0) << native.err;
    const auto small = renderUpscaled(args("small.png", {"--upscale-factor", "2", "--upscale-method", "guided"}),
                              {{"HALCYTE_UPSCALE_WITH_ELEMENTS", "1"}});
    ASSERT_EQ(small.exitCode, 0) << small.err;
    EXPECT_NE(small.out.find("\nELEMENT PASS lighting samples="), std::string::npos) << small.out;
    const ExrImage a = readExr(folder + "/native.lighting.exr");
    const ExrImage b = readExr(folder + "/small.lighting.exr");
    ASSERT_EQ(b.width, 128u);
    ASSERT_EQ(b.height, 64u);
    double sumA = 0, sumB = 0;
    for (const auto& plane : a.planes)
        for (float v : plane) sumA += v;
    for (const auto& plane : b.planes)
        for (float v : plane) sumB += v;
    EXPECT_NEAR(sumB / sumA, 1.0, 0.15);
}
