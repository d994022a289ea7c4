#pragma once
// Milliseconds of one 960 x 540 frame of the sample room, the median of a few after a
// warm-up: the yardstick the studio benches measure their edits against.

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bench_timing.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

inline double sampleRoomFrameMs() {
    const Asset room(std::filesystem::path(HALCYTE_SAMPLES_DIR) / "interior" / "scene.pgr");
    Renderer renderer(0, room, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 960, 540);
    CameraState camera;
    camera.azimuth = 0.35f;
    camera.elevation = 0.12f;
    camera.distance = 3.0f;
    camera.focus = {3.0f, -1.8f, 1.1f};
    LightingSettings lighting;
    std::vector<double> times;
    for (int k = 0; k < 8; ++k) {
        const auto start = bench_timing::Clock::now();
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        renderer.waitIdle();
        if (k >= 2) times.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
