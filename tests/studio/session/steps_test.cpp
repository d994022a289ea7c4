// The session's guarded steps: a fake failure of each, and what it writes or shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "platform/wl/backend.h"
#include "renderer/core/render_switches.h"
#include "renderer/core/scene_features.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session/scene_warmup.h"
#include "studio/session/shell.h"
#include "studio/session/steps.h"
#include "support/log_capture.h"
#include "support/process_driver.h"

#include "recording_shell.h"

namespace fs = std::filesystem;

TEST(SessionSteps, EachFailureIsReportedItsOwnWayAndTheSessionGoesOn) {
    struct Row {
        SessionStep step;
        const char* log;     // the log line
        const char* error;   // the standard error line
        const char* status;  // the status line
        const char* box;     // "caption: text"
    };
    const Row rows[] = {
        {SessionStep::ShaderWarmup, "SHADER WARMUP skipped: boom", "", "", ""},
        {SessionStep::EarlyResize, "EARLY RENDERER resize failed: boom", "", "", ""},
        {SessionStep::Profiling, "PERF profiling unavailable: boom", "", "", ""},
        {SessionStep::MaterialOverrides, "", "", "", "Material: boom"},
        {SessionStep::MaterialInfo, "MATERIAL INFO failed: boom", "", "", ""},
        {SessionStep::LightOverrides, "", "", "", "Lightmix: boom"},
        {SessionStep::HostEnvironment, "", "", "The host environment map could not be shown again: boom", ""},
        {SessionStep::Reattach, "", "", "Live Link: re-attach could not apply the buffered changes: boom", ""},
        {SessionStep::ViewerLights, "", "", "", "Lights: boom"},
        {SessionStep::Snapshot, "", "", "", "Snapshot: boom"},
        {SessionStep::SelectionOutline, "SELECTION OUTLINE CAPTURE failed: boom", "", "", ""},
        {SessionStep::HistorySnapshot, "", "History viewport snapshot failed: boom\n", "", ""},
        {SessionStep::WbPick, "WB PICK failed: boom", "", "", ""},
        {SessionStep::DenoiserSwitch, "", "", "Viewport denoiser unavailable: boom", ""},
        {SessionStep::IdleMemory, "IDLE MEMORY tick failed: boom", "", "", ""},
        {SessionStep::IdleTextures, "", "", "", ""},
        {SessionStep::IdleDenoise, "IDLE DENOISE paused tick failed: boom", "", "", ""},
        {SessionStep::InteractiveResize, "INTERACTIVE RESIZE failed: boom", "", "", ""},
        {SessionStep::StateTransition, "STATE TRANSITION apply failed: boom", "", "", ""},
        {SessionStep::CameraThumbnail, "", "", "Camera preview failed: boom", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.log[0] ? row.log : row.status[0] ? row.status : row.box[0] ? row.box : row.error);
        RecordingShell shell;
        test_support::LogCapture log;
        testing::internal::CaptureStderr();
        bool after = false;
        EXPECT_FALSE(runGuardedStep(row.step, shell, [] { throw std::runtime_error("boom"); }));
        after = true;  // the caller goes on
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.lines().empty() ? std::string() : log.lines().back(), row.log);
        EXPECT_EQ(err, row.error);
        EXPECT_EQ(shell.statusMessage(), row.status);
        EXPECT_EQ(shell.errors.empty() ? std::string() : shell.errors.back(), row.box);
        EXPECT_TRUE(after);
        EXPECT_TRUE(runGuardedStep(row.step, shell, [] {}));
    }
}

// The kernels of a scene about to open are queued on the shader warm-up, without the reduced
// kernel families; a kernel folder that cannot be searched leaves them to compile when first
// used. Once the scene is built, the one family its frames take is queued, in the pass they
// trace, and not the other.
TEST(SessionSteps, TheNextScenesKernelsAreQueuedOrTheWarmUpIsSkipped) {
    wl::useHeadlessBackend();
    installStudioShell(std::make_unique<RecordingShell>());
    const fs::path kernels = fs::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    const Asset scene(fs::canonical(fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" /
                                    "scene.pgr"));
    const bool shadow = scene.materialVersion == 3 || scene.materialVersion == 9 || scene.hasShadowGlass();
    auto listed = [&](int families) {
        return gpu::listOpenKernels(kernels.parent_path(), scene.materialVersion >= 5, scene.materialVersion >= 8,
                                    shadow, false, families);
    };
    auto queued = [](const fs::path& kernel) { return gpu::ShaderWarmup::instance().queuedResult(kernel).has_value(); };
    struct Row {
        const char* name;
        fs::path kernelPath;
        bool queued;
    };
    const Row rows[] = {
        {"a folder name longer than the system allows", fs::path("/tmp") / std::string(300, 'k') / "ray.dxil", false},
        {"the program's kernels", kernels, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::LogCapture log;
        queueSceneWarmup(row.kernelPath, scene);
        EXPECT_EQ(log.count("SHADER WARMUP skipped: "), row.queued ? 0u : 1u) << log.last("SHADER WARMUP");
        const gpu::KernelList wanted = listed(0);
        ASSERT_FALSE(wanted.empty());
        for (const fs::path& kernel : wanted) EXPECT_EQ(queued(kernel), row.queued) << kernel;
    }
    auto inFamily = [](const fs::path& kernel, const char* suffix) {
        return kernel.stem().string().find(suffix) != std::string::npos;
    };
    int families = 0;
    for (const fs::path& kernel : listed(3)) {
        if (!inFamily(kernel, "-core") && !inFamily(kernel, "-lean")) continue;
        ++families;
        EXPECT_FALSE(queued(kernel)) << kernel << ": a family before the scene's features are known";
    }
    EXPECT_GT(families, 0);

    // Built: the family the room's feature mask picks is queued in the pass its frames trace
    // (the low-discrepancy sampler's), not the other family, and it is the one its frames take.
    Renderer renderer(0, scene, kernels, 32, 18);
    const int family = sceneKernelFamilies(renderer.sceneFeatures(), coreKernelOptions());
    ASSERT_NE(family, 0) << "the sample room takes a reduced family";
    ASSERT_EQ(samplerMode(), 1);
    queueBuiltSceneWarmup(renderer, LightingSettings{});
    auto built = [&](int families) {
        return builtSceneKernels(kernels.parent_path(), families, 1, renderer.oct(), renderer.diffuse(), renderer.shadow());
    };
    const char* taken = family == 1 ? "-core" : "-lean";
    const char* other = family == 1 ? "-lean" : "-core";
    ASSERT_FALSE(built(family).empty());
    for (const fs::path& kernel : built(family)) EXPECT_TRUE(queued(kernel)) << kernel;
    auto otherQueued = [&] {
        bool any = false;
        for (const fs::path& kernel : built(3))
            if (inFamily(kernel, other)) any = any || queued(kernel);
        return any;
    };
    EXPECT_FALSE(otherQueued());
    gpu::ShaderWarmup::instance().waitAll();
    test_support::LogCapture log;
    CameraState camera;
    camera.distance = 3.0f;
    renderer.draw(camera, Vec3f{0, 0, 0}, LightingSettings{});
    EXPECT_EQ(log.count(std::string("KERNEL ") + (taken + 1) + " blockers="), 1u) << log.last("KERNEL");
    EXPECT_FALSE(otherQueued()) << "the frames asked for the other family too";
    installStudioShell(nullptr);
}

// The family a scene's feature mask leaves its frames: "core" while no feature blocks it,
// "lean" for the features only "core" leaves out, none when both are blocked or the
// reduced builds are off; "lean" first when the switch says so.
TEST(SessionSteps, TheSceneFeaturesPickOneKernelFamily) {
    struct Row {
        const char* name;
        std::uint32_t features;
        CoreKernelOptions options;
        int families;
    };
    const Row rows[] = {
        {"no feature", 0, {}, 1},
        {"water", scene_feature::water, {}, 2},
        {"texture graphs and anisotropy", scene_feature::textureGraph | scene_feature::anisotropy, {}, 2},
        {"interior maps", scene_feature::interior, {}, 0},
        {"water and translucency", scene_feature::water | scene_feature::translucency, {}, 0},
        {"lean first", 0, {false, false, true}, 2},
        {"alternating frames", 0, {false, true, false}, 1},
        {"reduced builds off", 0, {true, false, false}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sceneKernelFamilies(row.features, row.options), row.families);
    }
}

// What the built scene's warm-up queues: the pass its frames trace (the atmosphere's when the
// settings want it, else the low-discrepancy sampler's when that is on), that pass's own
// kernel and the family's build of it, in the renderer's variant; files the folder lacks are
// left out.
TEST(SessionSteps, TheBuiltScenesWarmUpQueuesTheFamilyInThePassItsFramesTrace) {
    EXPECT_EQ(viewKernelPass(false, 1), 1);
    EXPECT_EQ(viewKernelPass(false, 0), 0);
    EXPECT_EQ(viewKernelPass(true, 1), 2);
    EXPECT_EQ(viewKernelPass(true, 0), 2);

    const fs::path folder = test_support::freshFolder("built-scene-kernels");
    for (const char* name :
         {"ray.dxil", "ray-core.dxil", "ray-lean.dxil", "ray-ld.dxil", "ray-ld-core.dxil", "ray-ld-lean.dxil",
          "ray-fog.dxil", "ray-fog-core.dxil", "ray-shadow-ld.dxil", "ray-shadow-ld-core.dxil", "ray-ld-oct-diffuse.dxil",
          "ray-delta-ld-oct-diffuse.dxil", "ray-ld-core-oct-diffuse.dxil", "ray-delta-ld-core-oct-diffuse.dxil",
          "ray-ld-core-oct.dxil"})
        std::ofstream(folder / name) << "kernel";
    struct Row {
        const char* name;
        int families, pass;
        bool oct, diffuse, shadow;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"core, plain", 1, 0, false, false, false, {"ray-core.dxil"}},
        {"core, sampler", 1, 1, false, false, false, {"ray-ld.dxil", "ray-ld-core.dxil"}},
        {"lean, sampler", 2, 1, false, false, false, {"ray-ld.dxil", "ray-ld-lean.dxil"}},
        {"core, atmosphere", 1, 2, false, false, false, {"ray-fog.dxil", "ray-fog-core.dxil"}},
        {"lean has no atmosphere build", 2, 2, false, false, false, {"ray-fog.dxil"}},
        {"shadow kernels", 1, 1, false, false, true, {"ray-shadow-ld.dxil", "ray-shadow-ld-core.dxil"}},
        {"oct and diffuse, with delta", 1, 1, true, true, false,
         {"ray-ld-oct-diffuse.dxil", "ray-delta-ld-oct-diffuse.dxil", "ray-ld-core-oct-diffuse.dxil",
          "ray-delta-ld-core-oct-diffuse.dxil"}},
        {"oct without diffuse takes no reduced build", 1, 1, true, false, false, {}},
        {"no family", 0, 1, false, false, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> names;
        for (const fs::path& p : builtSceneKernels(folder, row.families, row.pass, row.oct, row.diffuse, row.shadow)) {
            EXPECT_EQ(p.parent_path(), folder);
            names.push_back(p.filename().string());
        }
        EXPECT_EQ(names, row.files);
    }
}
