// host_link_bench: one Live Link update carrying the host's list of 256 cameras over 256 host
// cards: the list read (each camera on its own), merged into the cards, and the camera lister's
// rows rebuilt; against nlohmann-json parsing the same array alone, in the same run. Best of
// several rounds each.
// Prints: LIVE CAMERAS cameras=256 update_us=… parse_us=… ratio=…

#include "bench/bench_timing.h"
#include "quiet_stdout.h"
#include "ui/cameras/host_cameras.h"
#include "ui/cameras/saved_cameras.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kCameras = 256;
constexpr int kRounds = 30;

std::string hostList(int round) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < kCameras; ++i)
        list.push_back({{"name", "Host " + std::to_string(i)},
                        {"source", "max:cam-" + std::to_string(i)},
                        {"fieldOfView", 40 + (i + round) % 30},
                        {"view", {{"azimuth", 0.01 * i}, {"elevation", 0.2}, {"distance", 10 + round % 5}, {"focus", {0, 0, 1}}}}});
    return list.dump();
}

}  // namespace

int main() {
    std::vector<CameraBookmark> cards;
    CameraState view;
    LightingSettings lighting;
    cameras::SavedCamerasBinding binding;
    binding.cameras = &cards;
    binding.view = &view;
    binding.lighting = &lighting;
    cameras::bindSavedCameras(binding);
    double update = 1e18, parse = 1e18;
    {
        QuietStdout quiet;
        cameras::applyHostCameras(cameras::mergeHostCameraList(hostList(0)), {&cards, &view, &lighting, std::nullopt});
        for (int round = 1; round <= kRounds; ++round) {
            const std::string text = hostList(round);
            auto a = bench_timing::Clock::now();
            cameras::applyHostCameras(cameras::mergeHostCameraList(text), {&cards, &view, &lighting, std::nullopt});
            if (cameras::CameraLister* lister = cameras::cameraLister()) lister->rebuild();
            auto b = bench_timing::Clock::now();
            const nlohmann::json parsed = nlohmann::json::parse(text);
            auto c = bench_timing::Clock::now();
            if (parsed.size() != kCameras || cards.size() != kCameras) return 1;
            update = std::min(update, bench_timing::ms(a, b) * 1000.0);
            parse = std::min(parse, bench_timing::ms(b, c) * 1000.0);
        }
    }
    cameras::bindSavedCameras({});
    std::printf("LIVE CAMERAS cameras=%d update_us=%s parse_us=%s ratio=%s\n", kCameras, bench_timing::two(update).c_str(),
                bench_timing::two(parse).c_str(), bench_timing::two(update / parse).c_str());
    return 0;
}
