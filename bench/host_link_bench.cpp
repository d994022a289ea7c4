// host_link_bench: one Live Link update carrying the host's list of 256 cameras over 256 host
// cards: the list read (each camera on its own), merged into the cards, and the camera lister's
// rows rebuilt; against nlohmann-json parsing the same array alone, in the same run. Best of
// several rounds each.
// Prints: LIVE CAMERAS cameras=256 update_us=… parse_us=… ratio=…
// And the live merge's work per update over 256 Light Mix overrides (the echo of applied
// items, conflict detection, host wins) against the renderer's live light update of the same
// 1000 updates of 8 lights each (the edit and the light buffer the next frame builds from it),
// in the same run.
// Prints: LIVE MERGE updates=1000 lights=256 overrides=256 merge_us=… apply_us=… ratio=…

#include "bench/bench_timing.h"
#include "live/host_link/conflicts.h"
#include "quiet_stdout.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"
#include "ui/cameras/host_cameras.h"
#include "ui/cameras/saved_cameras.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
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

constexpr int kUpdates = 1000;
constexpr std::uint32_t kLights = 256;
constexpr std::uint32_t kPerUpdate = 8;

SceneLight pointLight(std::uint32_t i, float radiance) {
    SceneLight l;
    l.position = {static_cast<float>(i % 16), static_cast<float>(i / 16), 3.0f};
    l.type = 3;
    l.color = {1, 1, 1};
    l.radiance = radiance;
    l.radius = 0.05f;
    l.normal = {0, 0, -1};
    l.axisU = {1, 0, 0};
    return l;
}

// The summed microseconds of the merge pass and of the renderer's light update.
std::pair<double, double> liveMergeRound() {
    tiny_scene::Builder builder;
    builder.place(builder.quad(5.0f), tiny_scene::translation(0, 0, 0));
    for (std::uint32_t i = 0; i < kLights; ++i) builder.asset().lights.push_back(pointLight(i, 10.0f));
    Renderer renderer(0, builder.asset(), std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 64, 64);

    std::vector<LightOverride> values;
    host_link::MergeHooks hooks;
    hooks.panelExists = [] { return true; };
    hooks.lightValues = [&] { return values; };
    hooks.restoreLightValues = [&](const std::vector<LightOverride>& v) { values = v; };
    hooks.viewerLights = [] { return std::vector<ViewerLight>{}; };
    hooks.setViewerLights = [](const std::vector<ViewerLight>&) {};
    hooks.instanceGroups = [] { return std::vector<std::vector<std::uint32_t>>{}; };
    hooks.hostName = [] { return std::string("3ds Max"); };
    double merge = 0, apply = 0;
    std::uint64_t itemId = 1;
    for (int u = 0; u < kUpdates; ++u) {
        // Every light overridden; of the lights the update edits, four were applied and await
        // their echo, two are on their way (conflicts) and two never left (the host wins).
        values.clear();
        for (std::uint32_t i = 0; i < kLights; ++i) {
            LightOverride o;
            o.id = static_cast<std::int32_t>(i);
            o.source = "lamp-" + std::to_string(i);
            o.multiplier = 2.0f;
            values.push_back(o);
        }
        host_link::MergeState state;
        LiveDelta delta;
        std::map<std::uint32_t, SceneLight> before;
        for (std::uint32_t k = 0; k < kPerUpdate; ++k) {
            const std::uint32_t id = (static_cast<std::uint32_t>(u) * kPerUpdate + k) % kLights;
            LiveLightEdit e;
            e.id = id;
            e.record = pointLight(id, 10.0f + static_cast<float>(u % 7));
            e.intensityScale = 1.0f + static_cast<float>(k);
            delta.lights.push_back(e);
            before[id] = renderer.lights().sceneLights[id];
            if (k < 4)
                state.appliedAwaitingEcho[itemId] = {host_link::makeLightItem(itemId, values[id], 2), 0};
            else if (k < 6)
                state.queue.push_back(host_link::makeLightItem(itemId, values[id], 2));
            ++itemId;
        }
        const auto a = bench_timing::Clock::now();
        renderer.applyLiveLights(delta.lights, false);
        renderer.rebuildLightBuffer();  // what the next frame does with the edit
        const auto b = bench_timing::Clock::now();
        host_link::noteViewerLiveConflicts(state, hooks, delta, [&](std::uint32_t id) -> const LiveLightValue* {
            const auto it = before.find(id);
            return it == before.end() ? nullptr : &it->second;
        });
        const auto c = bench_timing::Clock::now();
        if (state.conflicts.size() != 2 || values.size() != kLights - 6) std::exit(1);
        apply += bench_timing::ms(a, b) * 1000.0;
        merge += bench_timing::ms(b, c) * 1000.0;
    }
    return {merge, apply};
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
    double merge = 1e18, apply = 1e18;
    {
        QuietStdout quiet;
        for (int round = 0; round < 3; ++round) {
            const auto [m, a] = liveMergeRound();
            merge = std::min(merge, m);
            apply = std::min(apply, a);
        }
    }
    std::printf("LIVE MERGE updates=%d lights=%u overrides=%u merge_us=%s apply_us=%s ratio=%s\n", kUpdates, kLights, kLights,
                bench_timing::two(merge).c_str(), bench_timing::two(apply).c_str(), bench_timing::two(merge / apply).c_str());
    return 0;
}
