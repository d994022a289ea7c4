#include "denoise/upscale_cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "oidn_test_support.h"
#include "support/process_driver.h"
#include "support/program_path.h"

using namespace denoise_test;
namespace fs = std::filesystem;

namespace {

UpscaleImage imageOf(int w, int h, std::vector<float> pixels) {
    UpscaleImage image;
    image.width = w;
    image.height = h;
    image.pixels = std::move(pixels);
    return image;
}

// A guide pair of width × height: patches of albedo (one channel dark on the right) and
// normals that turn at the middle column, zero (sky) in the top rows.
void guides(int w, int h, UpscaleImage& albedo, UpscaleImage& normal, bool skyRows) {
    std::vector<float> a, n;
    guideImages(w, h, a, n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            if (x >= w * 3 / 4) a[i + 1] = 0.004f;  // below albedoMin: a plain colour average
            a[i + 3] = 0.5f + 0.5f * x / w;           // alpha travels from the output albedo
            if (skyRows && y < h / 4) n[i] = n[i + 1] = n[i + 2] = 0;
        }
    albedo = imageOf(w, h, a);
    normal = imageOf(w, h, n);
}

struct PeerCase {
    std::string name;
    bool guided = true;
    int w = 0, h = 0, W = 0, H = 0;
    GuidedUpscaleParams params;
    bool skyRows = false, nan = false, zeroOutputNormals = false;
};

float relativeDifference(float a, float b) {
    if (a == b) return 0;
    return std::fabs(a - b) / std::max({std::fabs(a), std::fabs(b), 1e-6f});
}

}  // namespace

// The upscalers give what a numpy re-implementation of their rules gives, case by case.
TEST(CpuUpscalers, MatchTheNumpyReimplementation) {
    std::vector<PeerCase> cases;
    cases.push_back({"guided-2x", true, 8, 6, 16, 12, {}});
    cases.push_back({"guided-odd", true, 7, 5, 13, 11, {}});
    cases.push_back({"guided-equal", true, 6, 5, 6, 5, {}});
    PeerCase sky{"guided-sky-nan", true, 8, 8, 20, 20, {}};
    sky.skyRows = true;
    sky.nan = true;
    cases.push_back(sky);
    PeerCase zero{"guided-zero-output-normals", true, 6, 6, 12, 12, {}};
    zero.zeroOutputNormals = true;
    cases.push_back(zero);
    PeerCase plain{"guided-no-ratio-no-clamp", true, 6, 4, 15, 10, {}};
    plain.params.useAlbedoRatio = false;
    plain.params.clampToNeighbours = false;
    plain.params.sigma = 1.3f;
    cases.push_back(plain);
    cases.push_back({"lanczos-2x", false, 8, 6, 16, 12, {}});
    cases.push_back({"lanczos-odd", false, 7, 5, 17, 9, {}});
    PeerCase lnan{"lanczos-nan", false, 9, 7, 18, 14, {}};
    lnan.nan = true;
    cases.push_back(lnan);

    std::vector<std::string> folders;
    std::vector<UpscaleImage> ours;
    for (const PeerCase& c : cases) {
        const fs::path folder = test_support::freshFolder("upscale_peer_" + c.name);
        std::vector<float> colour = noisyImage(c.w, c.h, static_cast<std::uint32_t>(c.w * 31 + c.H));
        for (std::size_t p = 0; p < colour.size() / 4; ++p) colour[p * 4 + 3] = 0.25f + 0.5f * (p % 3);
        if (c.nan) {
            colour[4 * 3] = std::nanf("");
            colour[4 * 5 + 1] = std::numeric_limits<float>::infinity();
            colour[4 * 7 + 2] = -2.0f;
        }
        writeFloats(folder / "colour.f32", colour);
        std::ofstream caseFile(folder / "case.txt");
        if (c.guided) {
            UpscaleImage ra, rn, oa, on;
            guides(c.w, c.h, ra, rn, c.skyRows);
            guides(c.W, c.H, oa, on, c.skyRows);
            if (c.zeroOutputNormals) std::fill(on.pixels.begin(), on.pixels.end(), 0.0f);
            if (c.nan) rn.pixels[4 * 2] = std::nanf("");
            writeFloats(folder / "render_albedo.f32", ra.pixels);
            writeFloats(folder / "render_normal.f32", rn.pixels);
            writeFloats(folder / "output_albedo.f32", oa.pixels);
            writeFloats(folder / "output_normal.f32", on.pixels);
            caseFile << "guided " << c.w << ' ' << c.h << ' ' << c.W << ' ' << c.H << ' ' << c.params.sigma << ' '
                     << c.params.normalPower << ' ' << c.params.albedoMin << ' ' << c.params.useAlbedoRatio << ' '
                     << c.params.clampToNeighbours << '\n';
            ours.push_back(guidedUpscale(imageOf(c.w, c.h, colour), ra, rn, oa, on, c.params));
        } else {
            caseFile << "lanczos " << c.w << ' ' << c.h << ' ' << c.W << ' ' << c.H << '\n';
            ours.push_back(lanczosUpscale(imageOf(c.w, c.h, colour), c.W, c.H));
        }
        folders.push_back(folder.string());
    }
    std::vector<std::string> args = {std::string(HALCYTE_SOURCE_DIR) + "/tests/denoise/upscale_peer.py"};
    args.insert(args.end(), folders.begin(), folders.end());
    auto result = test_support::runProcess(test_support::programPath("python3"), args);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<float> expected = readFloats(fs::path(folders[i]) / "expected.f32");
        const UpscaleImage& got = ours[i];
        ASSERT_EQ(got.width, cases[i].W);
        ASSERT_EQ(got.height, cases[i].H);
        ASSERT_EQ(expected.size(), got.pixels.size()) << cases[i].name;
        float worst = 0;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            ASSERT_TRUE(std::isfinite(got.pixels[k])) << cases[i].name << " value " << k;
            worst = std::max(worst, relativeDifference(got.pixels[k], expected[k]));
        }
        // The guided rules use the same libm in both; the Lanczos kernel meets numpy's own
        // single-precision sine, a few units in the last place away.
        EXPECT_LE(worst, cases[i].guided ? 0.0f : 2e-6f) << cases[i].name;
    }
}

TEST(CpuUpscalers, LanczosAtTheSameSizeIsExact) {
    std::vector<float> colour = noisyImage(9, 7, 4);
    colour[0] = 0;
    colour[4] = 1e6f;  // a bright neighbour leaves the dark pixel dark
    const UpscaleImage out = lanczosUpscale(imageOf(9, 7, colour), 9, 7);
    EXPECT_EQ(out.pixels, colour);
}

TEST(CpuUpscalers, GuidedAtTheSameSizeStillBlurs) {
    const int w = 6, h = 5;
    std::vector<float> colour = noisyImage(w, h, 9);
    UpscaleImage albedo, normal;
    guides(w, h, albedo, normal, false);
    GuidedUpscaleParams p;
    p.clampToNeighbours = false;
    const UpscaleImage out = guidedUpscale(imageOf(w, h, colour), albedo, normal, albedo, normal, p);
    int differing = 0;
    for (std::size_t k = 0; k < colour.size(); ++k)
        if (k % 4 != 3 && out.pixels[k] != colour[k]) ++differing;
    EXPECT_GT(differing, w * h);
}

TEST(CpuUpscalers, InvalidImagesAndSizes) {
    UpscaleImage good = imageOf(4, 4, std::vector<float>(64, 0.5f));
    UpscaleImage small = imageOf(4, 4, std::vector<float>(63, 0.5f));
    UpscaleImage big = imageOf(8, 8, std::vector<float>(256, 0.5f));
    struct Case { const char* expected; std::function<void()> call; };
    const Case cases[] = {
        {"Upscale: invalid render-size colour", [&] { lanczosUpscale(small, 8, 8); }},
        {"Upscale: invalid render-size colour", [&] { guidedUpscale(small, good, good, big, big, {}); }},
        {"Upscale: invalid output-size normal", [&] { guidedUpscale(good, good, good, big, small, {}); }},
        {"Upscale: guide sizes do not match", [&] { guidedUpscale(good, good, good, big, good, {}); }},
        {"Upscale: guide sizes do not match", [&] { guidedUpscale(big, big, big, good, good, {}); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.expected;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

TEST(CpuUpscalers, RowsGoToExactlyOneThreadAndOneThreadStartsNoWorker) {
    for (int threads : {1, 4, 40}) {
        std::mutex mutex;
        std::vector<int> seen(100, 0);
        std::set<std::thread::id> ids;
        parallelRows(100, [&](int row) {
            std::lock_guard<std::mutex> lock(mutex);
            ++seen[row];
            ids.insert(std::this_thread::get_id());
        }, threads);
        EXPECT_EQ(seen, std::vector<int>(100, 1)) << threads;
        EXPECT_LE(ids.size(), static_cast<std::size_t>(std::min(threads, 32)));
        if (threads == 1) { EXPECT_EQ(*ids.begin(), std::this_thread::get_id()); }
    }
}
