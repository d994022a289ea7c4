// What a progressive preview's changes do to the accumulated view on the software GPU: a
// changed emitter restarts it as an edit does (an unchanged one keeps it), also when faces
// arrive in the same frame; new faces blend into a running view but take a view out of the
// idle denoise, whose picture was made before them.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>

#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

// A plain quad on layer 2 ahead of the camera, whose row the preview's emitter writes.
std::unique_ptr<Asset> previewScene() {
    tiny_scene::Builder s;
    place(s, s.quad(1.0f, 2), {0, 0, -3});
    s.asset().materialRows.assign(3 * kMaterialRowWords, 0);
    return s.take();
}

// The regular kernels alone: a reduced family taking over once warm would restart the view.
std::filesystem::path regularKernels() {
    static const std::filesystem::path folder = kernelFolderWithout("preview-changes", {"-ld", "-core", "-lean"});
    return folder / "ray.dxil";
}

struct View {
    std::unique_ptr<Asset> scene = previewScene();
    Renderer r{0, *scene, regularKernels(), 16, 16};
    LightingSettings settings = verticalFov(60, 16, 16);
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});

    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i) r.draw(camera, Vec3f{0, 0, 0}, settings);
    }
    const AccumulationState& acc() const { return r.frameState().accumulation; }
    void facesArrive() { const_cast<StreamRoom&>(r.streamRoom()).faceDataArrived = true; }
    // Radiance 0 with no flags is the row as the scene has it.
    void emit(float radiance) {
        const float flags = std::bit_cast<float>(radiance > 0 ? 1u : 0u);
        r.applyProgressiveEmitters(std::vector<ProgressiveEmitter>{{2, {radiance, radiance, radiance, flags}}});
    }
};

}  // namespace

TEST(PreviewChanges, AnEmitterRestartsTheViewAndFacesBlendIntoIt) {
    struct Case {
        const char* name;
        bool faces;
        float radiance;  // the emitter written (0: as it is)
        bool restarts;
    };
    const Case cases[] = {
        {"a new emitter", false, 4.0f, true},
        {"a new emitter with faces", true, 4.0f, true},
        {"the same emitter", false, 0.0f, false},
        {"faces alone", true, -1.0f, false},
    };
    for (const Case& c : cases) {
        View v;
        v.draw(6);
        const std::uint32_t before = v.acc().sampleCount;
        ASSERT_GE(before, 5u);
        if (c.faces) v.facesArrive();
        if (c.radiance >= 0) v.emit(c.radiance);
        v.draw();
        if (c.restarts) {
            EXPECT_EQ(v.acc().sampleCount, 1u) << c.name;
            EXPECT_EQ(v.acc().lastRestartReason, "materials") << c.name;
        } else {
            EXPECT_EQ(v.acc().sampleCount, before + 1) << c.name;
        }
    }
}

TEST(PreviewChanges, AViewAtRestLeavesTheIdleDenoiseForNewFacesAndEmitters) {
    struct Case {
        const char* name;
        bool faces;
        bool emitter;
        const char* reason;
    };
    const Case cases[] = {
        {"faces", true, false, "preview-faces"},
        {"an emitter", false, true, "history"},
        {"nothing", false, false, nullptr},
    };
    for (const Case& c : cases) {
        View v;
        v.r.enableNrd(true);  // the idle denoise takes over from the real-time denoiser
        v.draw(3);
        v.r.setIdleDue(true);
        v.draw(2);
        ASSERT_TRUE(v.acc().idle) << c.name;
        if (c.faces) v.facesArrive();
        if (c.emitter) v.emit(4.0f);
        v.draw();
        if (!c.reason) {
            EXPECT_TRUE(v.acc().idle) << c.name;
            continue;
        }
        EXPECT_FALSE(v.acc().idle) << c.name;
        EXPECT_EQ(v.r.idleReason(), c.reason) << c.name;
        EXPECT_EQ(v.acc().sampleCount, 1u) << c.name;
    }
}
