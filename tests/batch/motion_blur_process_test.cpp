// Motion blur against an analytic result: an emissive sphere of radius r moving by d along x
// within the shutter, seen straight on against black through an orthographic camera. Each
// pixel of the blurred linear image is the emission times the share of the shutter in which
// the pixel's ray meets the sphere; the image total equals the static sphere's.
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 64, kHeight = 32;
// A pixel is 8 / 64 = 0.125 units wide, so the picture spans x from -4 to 4 and z from -2 to 2.
// The moving sphere reaches only x = -2 to 2 and z = -1 to 1, so nothing is cut off at the edges
// and the image totals can be compared.
constexpr double kOrthoWidth = 8, kRadius = 1, kTravel = 2;

scene_writer::Scene emissiveSphere() {
    scene_writer::Scene s;
    scene_writer::Mesh m;
    const int rings = 24, segments = 48;
    // Both loops include their end value, so the seam at phi = 0 and 2 pi has its own duplicate
    // vertices and each ring holds segments + 1 of them. The index arithmetic below relies on that
    // stride.
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
            m.positions.insert(m.positions.end(), {static_cast<float>(kRadius * std::sin(theta) * std::cos(phi)),
                                                   static_cast<float>(kRadius * std::sin(theta) * std::sin(phi)),
                                                   static_cast<float>(kRadius * std::cos(theta))});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // a lies on ring i and b straight below it on the next ring. The quads at the poles
            // each give one triangle without area, which adds nothing to the picture.
            const std::uint32_t a = i * (segments + 1) + j, b = a + segments + 1;
            m.indices.insert(m.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
            // Colours are per triangle, hence two for each quad.
            m.colours.insert(m.colours.end(), {0xFF000000u, 0xFF000000u});
        }
    s.meshes.push_back(m);
    // Instance 0 keeps its default transform and is the one that frames.json moves.
    scene_writer::Instance moving, parked;
    parked.transform[3] = 1000;  // the scene's own moving instance, far out of view
    s.instances = {moving, parked};
    s.movingInstance = 1;
    s.layerCount = 1;
    const std::size_t triangles = m.indices.size() / 3;
    for (std::size_t f = 0; f < triangles; ++f) {
        // The last word is the face's layer. Layer 1 is the entry of the emission table that is
        // filled in below, while entry 0 stays empty.
        s.faceRecords.insert(s.faceRecords.end(), {0x38000000u, 0x38003C00u, 0x3C003C00u, 1u});
        s.normals.insert(s.normals.end(), {0, 0, 0});
    }
    s.textureTexels.assign(std::size_t(512) * 512, 0xFF000000u);
    s.emission.assign(2, {});
    s.emission[1] = {scene_writer::floatBits(1), scene_writer::floatBits(1), scene_writer::floatBits(1), 1};
    // A black environment leaves the sphere as the only source of light, which the comparison of
    // image totals depends on.
    s.environment.assign(std::size_t(1024) * 512 * 4, 0.0f);
    return s;
}

// Red channel of a PFM, rows from the top.
std::vector<float> readPfm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    double scale = 0;
    in >> magic >> w >> h >> scale;
    // Skips the single whitespace character after the scale. Without it the pixel data would be
    // read one byte out of step.
    in.get();
    // These are EXPECTs because ASSERT needs a function that returns void.
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    const int channels = magic == "PF" ? 3 : 1;
    std::vector<float> raw(static_cast<std::size_t>(w) * h * channels);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 4));
    std::vector<float> red(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) red[static_cast<std::size_t>(y) * w + x] = raw[(static_cast<std::size_t>(h - 1 - y) * w + x) * channels];
    return red;
}

// The share of the shutter in which the ray at (x, z) meets the sphere whose centre moves
// from -d/2 to d/2, averaged over the pixel's footprint.
double coverage(int px, int py) {
    // The footprint is sampled at the midpoints of an 8 by 8 grid, which smooths the values along
    // the sphere's outline.
    constexpr int k = 8;
    const double pixel = kOrthoWidth / kWidth;
    double sum = 0;
    for (int a = 0; a < k; ++a)
        for (int b = 0; b < k; ++b) {
            const double x = (px + (a + 0.5) / k) * pixel - kOrthoWidth / 2;
            const double z = kHeight * pixel / 2 - (py + (b + 0.5) / k) * pixel;
            // The sphere moves along x only, so a ray this far above or below the centre misses it
            // at every instant.
            if (std::fabs(z) >= kRadius) continue;
            const double w = std::sqrt(kRadius * kRadius - z * z);
            // w is half the sphere's width at height z, so the ray is covered while the centre
            // lies within w of x. That interval is clipped to the path from -1 to 1 and divided by
            // its length. At z = 0, x = 0 gives 2 / 2 = 1, x = 1 gives 1 / 2 = 0.5 and x = 2 gives
            // 0.
            const double lo = std::max(x - w, -kTravel / 2), hi = std::min(x + w, kTravel / 2);
            sum += std::max(0.0, hi - lo) / kTravel;
        }
    return sum / (k * k);
}

}  // namespace

TEST(MotionBlurRender, MovingEmissiveSphereMatchesItsTimeCoverage) {
    const fs::path folder = test_support::freshFolder("motion-blur-sphere");
    scene_writer::writeScene(folder, emissiveSphere());
    std::ofstream(folder / "sphere.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":32})";
    // Looking along +y with z up puts world x to the right in the image, as coverage() assumes.
    // The width, height and orthoWidth written here repeat kWidth, kHeight and kOrthoWidth as
    // literals and must change together with them.
    const std::string view = R"("camera": {"eye": [0, -10, 0], "forward": [0, 1, 0], "up": [0, 0, 1]},
        "lighting": {"cameraProjection": 1, "orthoWidth": 8, "sunIntensity": 0, "environmentIntensity": 0})";
    // Builds a row-major 3x4 matrix, whose fourth number is the shift along x.
    auto at = [](double x) {
        std::ostringstream o;
        o << R"({"instance": 0, "worldFromObject": [1, 0, 0, )" << x << R"(, 0, 1, 0, 0, 0, 0, 1, 0]})";
        return o.str();
    };
    // Both frames share one view. The first has no motion and serves as the reference, and the
    // second moves the sphere from x = -1 to 1 while the shutter is open from 0 to 1.
    std::ofstream(folder / "frames.json")
        << R"({"format": "PentraxSequence", "version": 1, "samples": 256, "frames": [)"
        << R"({"output": "static.pfm", )" << view << "}, "
        << R"({"output": "blur.pfm", )" << view << R"(, "motion": {"open": 0, "close": 1, "keys": [)"
        << R"({"t": 0, "transforms": [)" << at(-kTravel / 2) << "]}, "
        << R"({"t": 1, "transforms": [)" << at(kTravel / 2) << "]}]}}]}";
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    // Home, config and cache all point into the test's folder, so the user's own settings and
    // caches play no part in the result.
    options.setEnv = {{"HOME", folder.string()}, {"XDG_CONFIG_HOME", (folder / "config").string()},
                      {"XDG_CACHE_HOME", (folder / "cache").string()}};
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY"};
    const auto r = test_support::runProcess(
        test_support::halcyteBinary(),
        {"--render", (folder / "sphere.pstudio").string(), (folder / "unused.png").string(), "256", "--sequence",
         (folder / "frames.json").string()},
        options);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // Every traced sample is one pass of the shutter run.
    const std::size_t done = r.out.find("MOTION BLUR DONE passes=");
    ASSERT_NE(done, std::string::npos) << r.out;
    // 24 is the length of "MOTION BLUR DONE passes=", and the 9 below is that of " samples=". The
    // number runs to the next space.
    const std::string passes = r.out.substr(done + 24, r.out.find(' ', done + 24) - done - 24);
    const std::size_t frame = r.out.find("SEQUENCE FRAME 2/2 ");
    const std::size_t samples = r.out.find(" samples=", frame) + 9;
    EXPECT_EQ(passes, r.out.substr(samples, r.out.find(' ', samples) - samples));
    EXPECT_NE(r.out.find("MOTION BLUR frame=1 open=0.0000 close=1.0000 keys=2 camera=0 instances=1"), std::string::npos);

    const std::vector<float> still = readPfm(folder / "static.pfm");
    const std::vector<float> blur = readPfm(folder / "blur.pfm");
    // The emission as the static image shows it: its centre pixel.
    const double emission = still[static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2];
    ASSERT_GT(emission, 0);
    double stillTotal = 0, blurTotal = 0, worst = 0, meanError = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            stillTotal += still[i];
            blurTotal += blur[i];
            const double error = std::fabs(blur[i] / emission - coverage(x, y));
            worst = std::max(worst, error);
            meanError += error / (kWidth * kHeight);
        }
    // Motion spreads the light over more pixels but must not add or lose any.
    EXPECT_NEAR(blurTotal / stillTotal, 1.0, 0.02);
    // The static disc should cover pi / 0.125^2, about 201 pixels. This checks the size of the
    // sphere in the image independently of the blur.
    EXPECT_NEAR(stillTotal / emission, M_PI * kRadius * kRadius / std::pow(kOrthoWidth / kWidth, 2), 0.02 * stillTotal / emission);
    // The mean limit catches a systematic error in the timing, while the looser limit for a single
    // pixel leaves room for sampling noise and for the faceted outline.
    EXPECT_LT(meanError, 0.01);
    EXPECT_LT(worst, 0.1);
}
