// lightmix_bench: a Light Mix multiplier change from the stored value to the end of the first
// frame drawn with it (the pending list, Renderer::applyLightOverrides, the light tree) on the
// sample room with 1000 more lamps at 960 x 540, against a steady frame of the same run; and
// one typed search letter on 4096 lights (the row list rebuilt, the texts of the visible rows)
// against that frame.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_timing.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace {

// The vector comes by value, so sorting leaves the caller's samples in their order. With an even
// count the upper of the two middle values is returned: 8 samples give v[4], the fifth smallest.
// The vector must not be empty; the calls here pass 8 or 21 samples.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

SceneLight lamp(int i) {
    SceneLight l;
    l.type = 3;
    // Rows of 40 lamps: lamp 41 lands at x = 0.15, y = -1.75, and 1000 lamps fill 25 rows from y =
    // -1.8 to -0.6.
    l.position = {static_cast<float>(i % 40) * 0.15f, -1.8f + static_cast<float>(i / 40) * 0.05f, 2.2f};
    l.color = {1, 0.9f, 0.8f};
    l.radiance = 0.02f;
    l.radius = 0.01f;
    l.axisV = {-2, -2, 0};
    l.flags = 1u | 4u;
    return l;
}

}  // namespace

int main() {
    Asset room(std::filesystem::path(HALCYTE_SAMPLES_DIR) / "interior" / "scene.pgr");
    // Index of the first added lamp, used below as the base of the light ids that get changed.
    const std::size_t before = room.lights.size();
    // The lamps must be in the room before the Renderer and the model rows are made from it, so
    // that both see the same lights in the same order.
    for (int i = 0; i < 1000; ++i) room.lights.push_back(lamp(i));
    Renderer renderer(0, room, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 960, 540);
    CameraState camera;
    camera.azimuth = 0.35f;
    camera.elevation = 0.12f;
    camera.distance = 3.0f;
    camera.focus = {3.0f, -1.8f, 1.1f};
    LightingSettings lighting;
    const auto frame = [&] {
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        // Waiting here makes a timing cover the finished frame and not just its submission.
        renderer.waitIdle();
    };
    lightmix::LightMixModel model;
    for (std::size_t i = 0; i < room.lights.size(); ++i)
        model.sceneLights.push_back(lightmix::makeLightRow(room.lights[i], "Light " + std::to_string(i + 1)));
    model.rebuildGroups();
    std::vector<double> steady, change;
    // The first two rounds only warm up, which leaves 8 steady and 8 changed frames, taken in
    // turns under the same conditions.
    for (int k = 0; k < 10; ++k) {
        auto start = bench_timing::Clock::now();
        frame();
        if (k >= 2) steady.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
        start = bench_timing::Clock::now();
        // Each round changes another added lamp to another multiplier, from 1.5 at k = 0 to 2.4 at
        // k = 9.
        LightOverride v = model.valueFor(static_cast<std::uint32_t>(before + static_cast<std::size_t>(k)));
        v.multiplier = 1.5f + 0.1f * static_cast<float>(k);
        model.setValue(v);
        if (model.pendingValues) {
            renderer.applyLightOverrides(*model.pendingValues, true);
            // Cleared once applied, so a later round can't send this list again.
            model.pendingValues.reset();
        }
        frame();
        if (k >= 2) change.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    const double frameMs = median(steady), changeMs = median(change);
    std::printf("LIGHTMIX CHANGE lights=%zu change_ms=%.3f frame_ms=%.3f ratio=%.3f\n", static_cast<std::size_t>(1000),
                changeMs, frameMs, changeMs / frameMs);

    lightmix::LightMixModel list;
    for (int i = 0; i < 4096; ++i) {
        lightmix::LightRow row = lightmix::makeLightRow(lamp(i), "Lamp " + std::to_string(i));
        row.lumens = 800 + i;
        // Every third lamp gets an instance key, and i / 6 makes two lamps share each one: 0 and 3
        // get k0, 6 and 9 get k1.
        row.instance = i % 3 == 0 ? "k" + std::to_string(i / 6) : "";
        list.sceneLights.push_back(std::move(row));
    }
    list.rebuildGroups();
    std::vector<double> letters;
    const char* typed = "lamp 12";
    for (int k = 0; k < 21; ++k) {
        // Prefixes of 1 to 7 characters, from "l" to the whole "lamp 12", each timed three times
        // over the 21 rounds.
        list.searchText = std::string(typed, static_cast<std::size_t>(k % 7 + 1));
        const auto start = bench_timing::Clock::now();
        const std::vector<std::uint32_t> rows = list.buildRowList();
        std::size_t chars = 0;
        for (std::size_t i = 0; i < rows.size() && i < 12; ++i)  // the rows the list shows
            chars += list.valueText(rows[i]).size() + list.swatchColor(rows[i]) % 2;
        // These eight ids are asked for whatever the search found. Summing into chars, which is
        // tested below, keeps the text calls from being unused work.
        for (std::uint32_t id = 0; id < 8; ++id) chars += list.valueText(id).size();
        letters.push_back(bench_timing::ms(start, bench_timing::Clock::now()) * 1000.0);
        if (chars == 0) std::printf("LIGHTMIX LIST empty\n");
    }
    const double rebuildUs = median(letters);
    std::printf("LIGHTMIX LIST lights=4096 rebuild_us=%.1f frame_us=%.1f ratio=%.4f\n", rebuildUs, frameMs * 1000.0,
                rebuildUs / (frameMs * 1000.0));
    return 0;
}
