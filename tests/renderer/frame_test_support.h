#pragma once
// Frames of a test renderer: an explicit camera, settings for a vertical field of view, and
// the hit records of the last frame with their distances along the unit ray.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame/cpu_camera_rays.h"
#include "renderer/renderer.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/saved_variable.h"
#include "support/tiny_scene.h"

namespace frame_test {

struct Pixel {
    float t = -1;  // distance along the unit ray, negative on a miss
    std::uint32_t instanceId = 0xFFFFFFFFu;
    std::uint32_t primitiveIndex = 0xFFFFFFFFu;
    std::uint32_t shadowed = 0;
};

inline CameraState explicitCamera(Vec3f eye, Vec3f forward, Vec3f up) {
    CameraState c;
    c.explicitView = true;
    c.eye = eye;
    c.forward = forward;
    c.up = up;
    return c;
}

// Settings whose horizontal field of view gives `verticalFov` degrees at width x height.
inline LightingSettings verticalFov(float degrees, int width, int height) {
    LightingSettings s;
    const double tanHalf = std::tan(degrees * 3.14159265358979 / 360.0) * width / height;
    s[lighting::word::fieldOfView] = static_cast<float>(2 * std::atan(tanHalf) * 180.0 / 3.14159265358979);
    return s;
}

// verticalFov settings whose camera rays that miss see a grey background of 0.25 (the
// least scene has no lights and no sky, so only the background is bright).
inline LightingSettings greyBackground(float degrees, int width, int height) {
    LightingSettings s = verticalFov(degrees, width, height);
    s[lighting::word::backgroundOverride] = 1;
    s[lighting::word::backgroundIntensity] = 1;
    for (int w : {lighting::word::backgroundRed, lighting::word::backgroundGreen, lighting::word::backgroundBlue}) s[w] = 0.25f;
    return s;
}

// One frame through the pixel centres (the first sample of a new view has no jitter).
inline std::vector<Pixel> traceFrame(Renderer& r, Vec3f eye = {0, 0, 0}, Vec3f forward = {0, 0, -1}, Vec3f up = {0, 1, 0},
                                     float fov = 60, const LightingSettings* given = nullptr) {
    const LightingSettings settings = given ? *given : verticalFov(fov, r.width(), r.height());
    r.frameState().accumulation.historyValid = false;  // a new accumulation: frame index 1, no jitter
    r.frameState().accumulation.frameIndex = 0;
    r.draw(explicitCamera(eye, forward, up), Vec3f{0, 0, 0}, settings);
    const auto records = r.readHitRecords();
    const auto& cam = r.frameState().accumulation.previousCameraBlock;
    std::vector<Pixel> pixels(records.size());
    const std::uint32_t w = cam.width, h = cam.height;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const float x = (static_cast<float>(i % w) + 0.5f) / w * 2 - 1, y = (static_cast<float>(i / w) + 0.5f) / h * 2 - 1;
        const float g = camera_rays::length(camera_rays::pinholeDirection(camera_rays::v3(cam.forward), camera_rays::v3(cam.right),
                                                                          camera_rays::v3(cam.up), cam.lensScale, cam.aspect, x, y));
        pixels[i] = {records[i].distance < 0 ? -1.0f : records[i].distance * g, records[i].instance, records[i].primitive,
                     records[i].word};
    }
    return pixels;
}

inline Pixel at(const std::vector<Pixel>& pixels, int width, int x, int y) { return pixels[y * width + x]; }

// Holds the legacy sample stream for a test's lifetime. The sampler's kernels compile in the
// background for a process's first renderer, and their arrival part way would restart or
// change the image; the legacy stream needs no kernel.
struct LegacySamplerPin {
    int was = samplerMode();
    LegacySamplerPin() { setSamplerMode(0); }
    ~LegacySamplerPin() { setSamplerMode(was); }
    LegacySamplerPin(const LegacySamplerPin&) = delete;
    LegacySamplerPin& operator=(const LegacySamplerPin&) = delete;
};

// Holds off, for renderers made while it lives, the viewport's switch to the full path depth
// once the camera has rested 1.5 s, which restarts the accumulation: pictures that compare
// hundreds of frames would otherwise restart part way when a busy machine slows them past it.
struct RestDepthPin {
    test_support::SavedVariable was{"HALCYTE_REST_FINAL_DEPTH"};
    RestDepthPin() { ::setenv("HALCYTE_REST_FINAL_DEPTH", "0", 1); }
};

using LogCapture = test_support::LogCapture;

}  // namespace frame_test

namespace frame_test {

inline std::filesystem::path kernelFolder() { return HALCYTE_KERNEL_BUILD_DIR; }

// A copy of the kernel folder without the trace kernels whose file names hold one of the
// words (for tests of what the renderer does when optional kernel families are missing).
inline std::filesystem::path kernelFolderWithout(const std::string& name, const std::vector<std::string>& words) {
    namespace fs = std::filesystem;
    const fs::path folder = test_support::freshFolder("kernels-" + name);
    for (const auto& e : fs::directory_iterator(kernelFolder())) {
        const std::string file = e.path().filename().string();
        bool skip = false;
        for (const std::string& w : words) skip = skip || (file.rfind("ray", 0) == 0 && file.find(w) != std::string::npos);
        if (!skip && e.is_regular_file()) fs::copy_file(e.path(), folder / file);
    }
    return folder;
}

// A copy of the kernel folder without the cloud kernels, so that a renderer takes the CPU
// cloud bake.
inline std::filesystem::path kernelFolderWithoutCloudKernels() {
    namespace fs = std::filesystem;
    const fs::path folder = test_support::freshFolder("kernels-without-cloud-kernels");
    for (const auto& e : fs::directory_iterator(kernelFolder())) {
        const std::string file = e.path().filename().string();
        if (e.is_regular_file() && file.rfind("sky-clouds", 0) != 0) fs::copy_file(e.path(), folder / file);
    }
    return folder;
}

// A UV sphere of `rings` x `segments` quads as one mesh, centred at the origin.
inline std::uint32_t addSphere(tiny_scene::Builder& s, float radius, int rings = 24, int segments = 48) {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double theta = 3.14159265358979 * i / rings, phi = 2 * 3.14159265358979 * j / segments;
            positions.push_back(static_cast<float>(radius * std::sin(theta) * std::cos(phi)));
            positions.push_back(static_cast<float>(radius * std::sin(theta) * std::sin(phi)));
            positions.push_back(static_cast<float>(radius * std::cos(theta)));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = static_cast<std::uint32_t>(i * (segments + 1) + j), b = a + segments + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return s.mesh(positions, indices);
}

// A square of side 2 * half in the plane z = 0 as one mesh.
inline std::uint32_t addSquare(tiny_scene::Builder& s, float half) { return s.quad(half); }

// An instance of `mesh` at `at`; its id in the built scene is its index.
inline std::uint32_t place(tiny_scene::Builder& s, std::uint32_t mesh, Vec3f at) {
    return s.place(mesh, tiny_scene::translation(at.x, at.y, at.z));
}

// A marker sphere (instance 0) at `centre`, and a ground square 10 units below the world
// origin (instance 1) so that the sun's shadow and the edges have something to do.
inline std::unique_ptr<Asset> markerScene(Vec3f centre, float radius) {
    tiny_scene::Builder s;
    addSphere(s, radius);
    addSquare(s, 50);
    place(s, 0, centre);
    place(s, 1, {0, 0, -10});
    return s.take();
}

// A square of side 2 three units ahead of a camera at the origin looking down -z.
inline std::unique_ptr<Asset> quadAhead() {
    tiny_scene::Builder s;
    addSquare(s, 1);
    place(s, 0, {0, 0, -3});
    return s.take();
}

// Settings without the spatial filter of early frames, which the post stage keeps.
inline LightingSettings quiet() {
    LightingSettings s;
    s[lighting::word::spatialFilter] = 0;
    return s;
}

// A traced frame of quadAhead's view without that spatial filter.
inline void traceQuiet(Renderer& r) {
    LightingSettings s = verticalFov(60, r.width(), r.height());
    s[lighting::word::spatialFilter] = 0;
    traceFrame(r, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 60, &s);
}

}  // namespace frame_test
