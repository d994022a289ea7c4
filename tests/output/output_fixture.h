#pragma once
// A final frame on the real renderer (software GPU, 32 x 24) for the frame output stage:
// tiny analytic scenes, the frame's camera and lighting, a plan writing into a fresh folder,
// and the lines the stage logs.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "output/render_output.h"
#include "renderer/frame_test_support.h"
#include "renderer/renderer.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

namespace output_test {

namespace fs = std::filesystem;
using namespace render_output;

inline constexpr int kWidth = 32, kHeight = 24;

// A rectangle [x0, x1] x [y0, y1] in the plane z = `z` as one mesh with one instance,
// placed by `transform`; returns the instance's index.
inline std::uint32_t addRectangle(tiny_scene::Builder& s, float x0, float x1, float y0, float y1, float z,
                                  const tiny_scene::Transform& transform = tiny_scene::kIdentity) {
    const std::uint32_t mesh = s.mesh({x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z}, {0, 1, 2, 0, 2, 3});
    return s.place(mesh, transform);
}

// The horizontal half-angle tangent of the test camera (60 degrees vertical at 32 x 24).
inline float tanHalfHorizontal() { return static_cast<float>(std::tan(30 * 3.14159265358979 / 180) * kWidth / kHeight); }

// The world x at depth d (camera at the origin looking down -z) through the centre of column `x`.
inline float worldXOfColumn(float column, float depth) {
    return ((column + 0.5f) / kWidth * 2 - 1) * tanHalfHorizontal() * depth;
}

struct Frame {
    std::unique_ptr<Renderer> renderer;
    CameraState camera = frame_test::explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    LightingSettings lighting = frame_test::verticalFov(60, kWidth, kHeight);
    fs::path folder;
    FramePlan plan;
    FrameHooks hooks;
    frame_test::LogCapture log;

    Frame(const Asset& scene, const std::string& name, const std::string& output = "out.png") {
        renderer = std::make_unique<Renderer>(0, scene, frame_test::kernelFolder() / "ray.dxil", kWidth, kHeight);
        folder = test_support::freshFolder(name);
        plan.outputPath = folder / output;
    }
    // The beauty traced as the batch driver does before it saves.
    void trace(std::uint32_t samples) {
        renderer->resetAccumulation(true);
        for (std::uint32_t i = 0; i < samples; ++i) renderer->draw(camera, Vec3f{0, 0, 0}, lighting);
    }
    std::vector<SavedFile> save(std::uint32_t samples) {
        return saveFrame(*renderer, camera, lighting, samples, plan, hooks);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace output_test
