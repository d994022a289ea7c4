// The session's guarded steps: a fake failure of each, and what it writes or shows.
#include <gtest/gtest.h>

#include <stdexcept>

#include "studio/session_shell.h"
#include "studio/session_steps.h"
#include "support/log_capture.h"

namespace {

// A shell that records the status line and the error boxes.
class RecordingBoxShell final : public StudioShell {
public:
    wl::WindowHandle build(const StudioProject&, unsigned, wl::WndProc) override { return 0; }
    wl::WindowHandle rootWindow() const override { return 0; }
    wl::WindowHandle viewport() const override { return 0; }
    void viewportSize(int& w, int& h) const override { w = h = 0; }
    void setStatusMessage(const std::string& text) override { status = text; }
    const std::string& statusMessage() const override { return status; }
    bool preTranslate(const wl::Message&) override { return false; }
    std::optional<StudioProject> takeRequestedProject() override { return std::nullopt; }
    void showEmptyState(bool) override {}
    void showError(const std::string& caption, const std::string& text) override { box = caption + "|" + text; }
    void destroy() override {}
    std::string status, box;
};

}  // namespace

TEST(SessionSteps, EachFailureIsReportedItsOwnWayAndTheSessionGoesOn) {
    struct Row {
        SessionStep step;
        const char* log;     // the log line
        const char* error;   // the standard error line
        const char* status;  // the status line
        const char* box;     // caption|text
    };
    const Row rows[] = {
        {SessionStep::ShaderWarmup, "SHADER WARMUP skipped: boom", "", "", ""},
        {SessionStep::EarlyResize, "EARLY RENDERER resize failed: boom", "", "", ""},
        {SessionStep::Profiling, "PERF profiling unavailable: boom", "", "", ""},
        {SessionStep::MaterialOverrides, "", "", "", "Material|boom"},
        {SessionStep::MaterialInfo, "MATERIAL INFO failed: boom", "", "", ""},
        {SessionStep::LightOverrides, "", "", "", "Lightmix|boom"},
        {SessionStep::HostEnvironment, "", "", "The host environment map could not be shown again: boom", ""},
        {SessionStep::ViewerLights, "", "", "", "Lights|boom"},
        {SessionStep::Snapshot, "", "", "", "Snapshot|boom"},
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
        RecordingBoxShell shell;
        test_support::LogCapture log;
        testing::internal::CaptureStderr();
        bool after = false;
        EXPECT_FALSE(runGuardedStep(row.step, shell, [] { throw std::runtime_error("boom"); }));
        after = true;  // the caller goes on
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.lines().empty() ? std::string() : log.lines().back(), row.log);
        EXPECT_EQ(err, row.error);
        EXPECT_EQ(shell.status, row.status);
        EXPECT_EQ(shell.box, row.box);
        EXPECT_TRUE(after);
        EXPECT_TRUE(runGuardedStep(row.step, shell, [] {}));
    }
}
