// Card thumbnails: encodeThumbnailPng (box reduction to 150 x 84 and the PNG) on rendered-size
// BGRA frames, against Pillow's BOX reduction to 150 x 84 and PNG save of the same frame,
// timed inside one Python process (bench/camera_bench.py).
//
// Prints, per frame size:
//   THUMBNAIL size=<w>x<h> ours_ms=… peer_ms=… ratio=…
// ours_ms and peer_ms are medians; ratio = ours / peer (target: at most 1.5).

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "renderer/post/thumbnail_encoding.h"
#include "support/process_driver.h"

namespace {

constexpr int kRepeats = 15;

// A frame like a noisy render: smooth gradients with per-pixel grain, opaque.
std::vector<std::uint8_t> renderedFrame(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 27) - 16;
            std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(255 * x / w) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(255 * y / h) + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(128 + 100 * ((x / 97 + y / 61) % 2)) + grain, 0, 255));
            p[3] = 255;
        }
    }
    return bgra;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const std::string folder = test_support::freshFolder("camera-bench");
    const std::string script = std::string(HALCYTE_SOURCE_DIR) + "/bench/camera_bench.py";
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {3840, 2160}}) {
        const std::vector<std::uint8_t> frame = renderedFrame(w, h);
        std::vector<double> ours;
        std::size_t bytes = 0;
        for (int i = 0; i < kRepeats; ++i) {
            const auto start = bench_timing::Clock::now();
            bytes = encodeThumbnailPng(frame, w, h).size();
            ours.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
        }
        const std::string path = folder + "/frame.bgra";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        const test_support::ProcessResult py = test_support::runProcess(
            "/usr/bin/env", {"python3", script, path, std::to_string(w), std::to_string(h), std::to_string(kRepeats)});
        double peerMs = 0;
        if (py.exitCode != 0 || std::sscanf(py.out.c_str(), "PILLOW ms=%lf", &peerMs) != 1) {
            std::fprintf(stderr, "Pillow side failed: %s\n", py.err.c_str());
            return 1;
        }
        const double oursMs = median(ours);
        std::printf("THUMBNAIL size=%ux%u ours_ms=%s peer_ms=%s ratio=%s bytes=%zu\n", w, h,
                    bench_timing::three(oursMs).c_str(), bench_timing::three(peerMs).c_str(),
                    bench_timing::three(oursMs / peerMs).c_str(), bytes);
    }
    return 0;
}
