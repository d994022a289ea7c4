#pragma once
// What the light-cache and NEE-visibility tests share: environment variables for one
// scope, a grey room lit through a window by a point light outside, and the mean of an
// image region.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frame_test_support.h"
#include "kernels/lights/light_layout.h"

namespace cache_test {

using namespace frame_test;

using Vars = std::map<std::string, std::string>;

// Sets variables for one scope and removes them again.
struct Env {
    std::vector<std::string> names;
    explicit Env(const Vars& values) {
        for (const auto& [k, v] : values) {
            ::setenv(k.c_str(), v.c_str(), 1);
            names.push_back(k);
        }
    }
    ~Env() {
        for (const auto& n : names) ::unsetenv(n.c_str());
    }
};

inline void addPointLight(Asset& a, Vec3f at, float intensity) {
    SceneLight l;
    l.type = light_layout::kPoint;
    l.position = at;
    l.color = {1, 1, 1};
    l.radiance = intensity;
    l.axisV = {-2, -2, 0};  // a point light, not a spot
    l.flags = light_layout::kCastsShadows;
    a.lights.push_back(l);
}

// A closed grey room [-1, 1]^3 with a window in the wall x = 1 and a point light outside
// shining in: most of what the camera sees is lit by light that bounced.
inline std::unique_ptr<Asset> windowRoom() {
    tiny_scene::Builder s;
    std::vector<std::uint32_t> meshes = {
        s.rectangle(0, -1, -1, 1, -1, 1),                                   // back wall
        s.rectangle(1, -1, -1, 1, -1, 1), s.rectangle(1, 1, -1, 1, -1, 1),  // floor, ceiling (z, x)
        s.rectangle(2, -1, -1, 1, -1, 1), s.rectangle(2, 1, -1, 1, -1, 1),  // side walls (x, y)
        // The window wall (y, z) around the opening y in [-0.3, 0.5], z in [-0.4, 0.4].
        s.rectangle(0, 1, -1, -0.3f, -1, 1), s.rectangle(0, 1, 0.5f, 1, -1, 1),
        s.rectangle(0, 1, -0.3f, 0.5f, -1, -0.4f), s.rectangle(0, 1, -0.3f, 0.5f, 0.4f, 1)};
    for (std::uint32_t m : meshes) s.place(m);
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    addPointLight(a, {2.2f, 1.4f, 0.0f}, 12.0f);
    return s.take();
}

// Settings with no sky, no sun and the given path depth.
inline LightingSettings roomSettings(int side, float depth) {
    LightingSettings settings = verticalFov(90, side, side);
    settings[lighting::word::environmentIntensity] = 0;
    settings[lighting::word::sunIntensity] = 0;
    settings[lighting::word::pathDepth] = depth;
    return settings;
}

// The final render of `frames` samples; the linear image's first channel.
inline std::vector<float> finalRender(Renderer& r, const CameraState& camera, const LightingSettings& settings, int frames) {
    r.resetAccumulation(true);
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    std::vector<float> out;
    for (const auto& p : r.readLinearImage()) out.push_back(p.rgba[0]);
    return out;
}

inline double mean(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace cache_test
