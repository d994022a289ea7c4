#pragma once
// Shared pieces of the post stage's peer tests: a small renderer with a known linear image,
// raw file writers, and the Python runner of the numpy scripts beside these tests.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "renderer/renderer.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "../../renderer/frame_test_support.h"
#include "../../renderer/gpu_buffer_io.h"

namespace post_peers {

namespace lw = lighting::word;

inline std::unique_ptr<Asset> quadAhead() {
    tiny_scene::Builder s;
    frame_test::addSquare(s, 1);
    frame_test::place(s, 0, {0, 0, -3});
    return s.take();
}

inline LightingSettings quiet() {
    LightingSettings s;
    s[lw::spatialFilter] = 0;
    return s;
}

// A traced frame (so an image exists), then `linear` in place of the linear image.
inline void setLinear(Renderer& r, const std::vector<float>& linear) {
    LightingSettings s = frame_test::verticalFov(60, r.width(), r.height());
    s[lw::spatialFilter] = 0;
    frame_test::traceFrame(r, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 60, &s);
    gpu_buffer_io::write(r, r.linearImage(), sgpu::ResourceStates::UnorderedAccess, linear.data(), linear.size() * 4);
}

// Linear radiance over many stops, with a few negative, infinite and NaN samples.
inline std::vector<float> testImage(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> stops(-8.0f, 5.0f), unit(0.0f, 1.0f);
    std::vector<float> p(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < p.size(); i += 4) {
        const float base = std::exp2(stops(rng));
        for (int c = 0; c < 3; ++c) p[i + c] = base * (0.2f + unit(rng));
        p[i + 3] = 1;
        const float pick = unit(rng);
        if (pick < 0.01f) p[i] = -0.5f;
        else if (pick < 0.015f) p[i + 1] = std::numeric_limits<float>::quiet_NaN();
        else if (pick < 0.02f) p[i + 2] = std::numeric_limits<float>::infinity();
    }
    return p;
}

template <typename T>
inline void writeRaw(const std::string& path, const std::vector<T>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size() * sizeof(T)));
}

inline std::string script(const std::string& name) { return std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/post/" + name; }

// Runs one of the numpy scripts; its standard output.
inline std::string runScript(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{script(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ProcessResult r = test_support::runProcess(peers::resolve("python3"), argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace post_peers
