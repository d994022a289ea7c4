// The session's guarded steps: a fake failure of each, and what it writes or shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "platform/wl/backend.h"
#include "scene/asset.h"
#include "studio/scene_warmup.h"
#include "studio/session_shell.h"
#include "studio/session_steps.h"
#include "support/log_capture.h"

#include "recording_shell.h"

namespace fs = std::filesystem;

TEST(SessionSteps, EachFailureIsReportedItsOwnWayAndTheSessionGoesOn) {
    // An empty column is checked as well: it means that the step must leave that channel silent,
    // so a failure reported in two places fails the row.
    struct Row {
        SessionStep step;
        const char* log;     // the log line
        const char* error;   // the standard error line
        const char* status;  // the status line
        const char* box;     // "caption: text"
    };
    // Each step has one channel at most, and IdleTextures has none: its failure is swallowed
    // without a trace. The standard error text ends in a newline because it is compared with the
    // raw captured output.
    const Row rows[] = {
        {SessionStep::ShaderWarmup, "SHADER WARMUP skipped: boom", "", "", ""},
        {SessionStep::EarlyResize, "EARLY RENDERER resize failed: boom", "", "", ""},
        {SessionStep::Profiling, "PERF profiling unavailable: boom", "", "", ""},
        {SessionStep::MaterialOverrides, "", "", "", "Material: boom"},
        {SessionStep::MaterialInfo, "MATERIAL INFO failed: boom", "", "", ""},
        {SessionStep::LightOverrides, "", "", "", "Lightmix: boom"},
        {SessionStep::HostEnvironment, "", "", "The host environment map could not be shown again: boom", ""},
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
        // Names the row by its first column that isn't empty, so a failed check can be traced to
        // its step; for IdleTextures the trace is empty.
        SCOPED_TRACE(row.log[0] ? row.log : row.status[0] ? row.status : row.box[0] ? row.box : row.error);
        // A new shell for each row starts with no statuses or errors, so nothing a former step
        // showed can satisfy this one.
        RecordingShell shell;
        test_support::LogCapture log;
        // GoogleTest allows one standard error capture at a time, so each row has to end its own
        // with GetCapturedStderr before the next begins.
        testing::internal::CaptureStderr();
        bool after = false;
        // The guard catches the exception and returns false; if it let it through, the test would
        // end here.
        EXPECT_FALSE(runGuardedStep(row.step, shell, [] { throw std::runtime_error("boom"); }));
        after = true;  // the caller goes on
        const std::string err = testing::internal::GetCapturedStderr();
        // Compares the last log line only, and takes an empty log as an empty string so that it
        // matches the rows that expect none.
        EXPECT_EQ(log.lines().empty() ? std::string() : log.lines().back(), row.log);
        EXPECT_EQ(err, row.error);
        EXPECT_EQ(shell.statusMessage(), row.status);
        EXPECT_EQ(shell.errors.empty() ? std::string() : shell.errors.back(), row.box);
        EXPECT_TRUE(after);
        // The same step with a body that succeeds returns true, so the result tells the caller
        // whether the step ran through.
        EXPECT_TRUE(runGuardedStep(row.step, shell, [] {}));
    }
}

// The kernels of a scene about to open are queued on the shader warm-up; a kernel folder that
// cannot be searched leaves them to compile when first used.
TEST(SessionSteps, TheNextScenesKernelsAreQueuedOrTheWarmUpIsSkipped) {
    wl::useHeadlessBackend();
    installStudioShell(std::make_unique<RecordingShell>());
    // Names a file inside the kernel folder, because queueSceneWarmup is given a kernel's path;
    // the folder itself is taken with parent_path below.
    const fs::path kernels = fs::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    const Asset scene(fs::canonical(fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior" /
                                    "scene.pgr"));
    struct Row {
        const char* name;
        fs::path kernelPath;
        bool queued;
    };
    // The second path has a single component of 300 characters, above the usual limit of 255, so
    // looking it up fails with an error instead of just finding nothing.
    const Row rows[] = {
        {"the program's kernels", kernels, true},
        {"a folder name longer than the system allows", fs::path("/tmp") / std::string(300, 'k') / "ray.dxil", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::LogCapture log;
        queueSceneWarmup(row.kernelPath, scene);
        EXPECT_EQ(log.count("SHADER WARMUP skipped: "), row.queued ? 0u : 1u) << log.last("SHADER WARMUP");
        // With the warm-up skipped there are no queued kernels to look for.
        if (!row.queued) continue;
        // The room's own variants, each queued.
        const bool shadow = scene.materialVersion == 3 || scene.materialVersion == 9 || scene.hasShadowGlass();
        // The list depends on the scene's material version: version 9, for example, turns on both
        // version flags and shadow, while version 3 turns on shadow alone.
        const gpu::KernelList wanted = gpu::listOpenKernels(kernels.parent_path(), scene.materialVersion >= 5,
                                                            scene.materialVersion >= 8, shadow, false, 3);
        // An empty list would let the loop below pass without checking a single kernel.
        ASSERT_FALSE(wanted.empty());
        for (const fs::path& kernel : wanted)
            EXPECT_TRUE(gpu::ShaderWarmup::instance().queuedResult(kernel)) << kernel;
    }
    // The warm-up is one instance shared by the whole process, so its queued work is waited for
    // before the test takes its shell away.
    gpu::ShaderWarmup::instance().waitAll();
    installStudioShell(nullptr);
}
