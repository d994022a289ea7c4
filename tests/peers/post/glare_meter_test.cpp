// The glare point-spread function, the FFT glare's convolution, the exposure histogram and
// the curve tables against numpy.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kernels/post/post_contract.h"
#include "post_peer_support.h"
#include "renderer/post/curves.h"
#include "renderer/post/glare_psf.h"

namespace {

using namespace post_peers;

// Reads the number that follows "key " in a script's output. A missing key is reported and gives
// 1e30, so the caller's upper bounds fail too, where std::stod on unrelated text could throw.
double field(const std::string& out, const std::string& key) {
    const auto at = out.find(key + " ");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 1e30 : std::stod(out.substr(at + key.size() + 1));
}

}  // namespace

TEST(GlarePeer, ApertureAndPowerSpectrumEqualNumpys) {
    const std::string folder = test_support::freshFolder("glare-aperture");
    GlarePsfRequest request;
    // Must match the "6" passed to the script below, which gets the blade count separately from
    // the aperture file.
    request.blades = 6;
    const std::vector<float> aperture = rasterizeAperture(request);
    const std::vector<float> psf = aperturePowerSpectrum(aperture);
    // Both arrays go to the script, so the spectrum can be checked against the very aperture it
    // was computed from.
    writeRaw(folder + "/aperture.f32", aperture);
    writeRaw(folder + "/psf.f32", psf);
    const std::string out = runScript("post_peers.py", {"aperture", folder + "/aperture.f32", folder + "/psf.f32", "6"});
    // Single-precision arithmetic, magnified 256 times by the one-pixel edge ramp.
    EXPECT_LE(field(out, "APERTURE"), 1e-4) << out;
    EXPECT_LE(field(out, "PSF"), 1e-5) << out;
    EXPECT_NEAR(field(out, "SUM"), 1.0, 1e-6) << out;
    EXPECT_LE(field(out, "SYMMETRY"), 1e-5) << out;
}

TEST(GlarePeer, TheFftKernelsConvolveAsNumpyDoes) {
    // A direct sum on a small grid, numpy's FFT on a larger one.
    for (auto [w, h, method] : {std::tuple{64, 48, "direct"}, std::tuple{256, 128, "fft"}}) {
        // Named after the method, so the second case leaves the first one's files in place for a
        // look after a failure.
        const std::string folder = test_support::freshFolder(std::string("glare-convolve-") + method);
        Renderer r(0, *quadAhead(), frame_test::kernelFolder() / "ray.dxil", w, h);
        // Dark, with a few bright sources and one bright bar.
        std::vector<float> linear(static_cast<std::size_t>(w) * h * 4, 0.01f);
        // Sets three channels of one pixel and leaves the fourth at the 0.01 fill. On the 64 by 48
        // grid the first light is at (16, 16), which starts at float (16 * 64 + 16) * 4 = 4160.
        auto light = [&](int x, int y, float r0, float g0, float b0) {
            float* p = &linear[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = r0, p[1] = g0, p[2] = b0;
        };
        light(w / 4, h / 3, 40, 20, 8);
        light(w / 2, h / 2, 9, 12, 30);
        // Only two columns from the right border and two rows from the first one, so its glare
        // runs off the image. An FFT convolves circularly, and without enough padding that light
        // would come back in at the opposite side.
        light(w - 3, 2, 100, 100, 100);
        for (int x = 5; x < 15; ++x) light(x, h - 6, 6, 5, 4);
        // The image has to be in place before postProcessAndPresent, which computes the glare from
        // it.
        setLinear(r, linear);
        LightingSettings s = quiet();
        s[lw::glareEnabled] = 1;
        s[lw::glareMode] = 2;
        s[lw::glareAngle] = 20;
        s[lw::glareDispersion] = 0.6f;
        r.postProcessAndPresent(s);
        writeRaw(folder + "/linear.f32", linear);
        const std::vector<std::uint8_t> glare =
            gpu_buffer_io::read(r, r.postResources().glare.get(), sgpu::ResourceStates::UnorderedAccess);
        writeRaw(folder + "/glare.f32", glare);
        // Computed again from the same image size, so the script is told the grid, transform size,
        // scale and radius instead of working them out itself.
        const GlareFftPlan plan = computeGlareFftPlan(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), false);
        nlohmann::json j;
        j["width"] = w;
        j["height"] = h;
        j["gridWidth"] = plan.gridWidth;
        j["gridHeight"] = plan.gridHeight;
        j["transformWidth"] = plan.transformWidth;
        j["transformHeight"] = plan.transformHeight;
        j["scale"] = plan.scale;
        j["radius"] = plan.radius;
        j["linear"] = folder + "/linear.f32";
        j["glare"] = folder + "/glare.f32";
        // Taken from the settings the renderer just used, so a changed default reaches both sides.
        j["exposure"] = s[lw::exposure];
        j["threshold"] = s[lw::glareThreshold];
        j["method"] = method;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the script opens it.
        std::ofstream(folder + "/case.json") << j.dump();
        const std::string out = runScript("post_peers.py", {"convolve", folder + "/case.json"});
        EXPECT_LE(field(out, "SUPPORT"), 1e-5) << method << ": " << out;
        EXPECT_LE(field(out, "CONV"), 1e-4) << method << ": " << out;
    }
}

TEST(ExposurePeer, TheHistogramEqualsNumpys) {
    const int w = 96, h = 64;
    const std::string folder = test_support::freshFolder("exposure-histogram");
    Renderer r(0, *quadAhead(), frame_test::kernelFolder() / "ray.dxil", w, h);
    std::vector<float> linear = testImage(w, h, 23);
    // The edges of the range: tiny, zero, negative, at and above 2^16, exactly on bin edges.
    const float edges[][3] = {{1e-9f, 1e-9f, 1e-9f}, {0, 0, 0}, {-1, -1, -1}, {65536, 65536, 65536},
                              {1e6f, 1e6f, 1e6f},  {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.0000153f, 0.0000153f, 0.0000153f}};
    // Overwrites the colour of the first eight pixels with the edge cases. A pixel is four floats,
    // and the fourth keeps its value from the test image.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c) linear[static_cast<std::size_t>(i) * 4 + c] = edges[i][c];
    setLinear(r, linear);
    r.meterExposure();
    std::vector<std::uint32_t> words(post_contract::kHistogramWords);
    void* mapped = nullptr;
    // The result is a status code in which negative means failure; stopping here keeps memcpy away
    // from a null pointer.
    ASSERT_GE(r.exposureMeter().readback->map(0, nullptr, &mapped), 0);
    // Copied out before unmap, after which the mapped pointer must not be used.
    std::memcpy(words.data(), mapped, words.size() * 4);
    r.exposureMeter().readback->unmap(0, nullptr);
    writeRaw(folder + "/linear.f32", linear);
    writeRaw(folder + "/words.u32", words);
    const std::string out =
        runScript("post_peers.py", {"histogram", folder + "/linear.f32", std::to_string(w), std::to_string(h), folder + "/words.u32"});
    // Bin counts are integers, so no tolerance is needed.
    EXPECT_EQ(field(out, "MISMATCHED"), 0) << out;
    EXPECT_GT(words[post_contract::kHistogramDarkWord], 0u);
    // The image has 96 * 64 = 6144 pixels, and the total must stay below that.
    EXPECT_LT(words[post_contract::kHistogramTotalWord], static_cast<std::uint32_t>(w * h));  // some were not finite
}

TEST(CurvesPeer, TablesEqualNaturalSplinesSolvedByNumpy) {
    const std::string folder = test_support::freshFolder("curve-tables");
    // Each list is a point count followed by x, y pairs: the first holds 3 points, (0, 0.1), (0.5,
    // 0.8) and (1, 0.9). The second has eight points, which makes 1 + 2 * 8 = 17 numbers and
    // exactly fills a channel's block of settings.
    const std::vector<std::vector<float>> curves = {
        {3, 0, 0.1f, 0.5f, 0.8f, 1, 0.9f},
        {8, 0, 0, 0.1f, 0.05f, 0.2f, 0.3f, 0.35f, 0.3f, 0.5f, 0.6f, 0.7f, 0.65f, 0.9f, 0.95f, 1, 1},
        {4, 1, 1, 0.6f, 0.2f, 0.3f, 0.7f, 0, 0},                  // reversed
        {5, 0.2f, 0.3f, 0.20005f, 0.6f, 0.5f, 0.5f, 0.9f, 0.1f, 1.4f, 2},  // near-duplicate, out of range
        {2, 0.25f, 0.75f, 0.75f, 0.25f},
    };
    nlohmann::json all = nlohmann::json::array();
    for (const auto& points : curves) {
        // Fresh settings for every curve, so points of a longer curve cannot linger behind a
        // shorter one.
        LightingSettings s;
        // The same curve goes into all four channels, whose blocks lie 17 words apart: channel 2
        // starts 34 words after curveMasterCount.
        for (int channel = 0; channel < 4; ++channel)
            for (std::size_t i = 0; i < points.size(); ++i) s[lw::curveMasterCount + 17 * channel + static_cast<int>(i)] = points[i];
        // 256 entries of four floats, the 1024 values copied into the JSON below.
        float table[256 * 4];
        bakeCurveTable(bakeColorCurves(s), table);
        nlohmann::json item;
        // Widening a float to double is exact, so the script starts from the same values as the
        // baker.
        item["settings"] = std::vector<double>(s.words.begin(), s.words.end());
        item["table"] = std::vector<double>(table, table + 1024);
        all.push_back(item);
    }
    std::ofstream(folder + "/curves.json") << all.dump();
    // One script run covers all the curves, so a single figure has to hold for every one of them.
    const std::string out = runScript("post_peers.py", {"curves", folder + "/curves.json"});
    EXPECT_LE(field(out, "CURVES"), 1e-6) << out;
}
