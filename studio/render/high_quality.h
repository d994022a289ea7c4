#pragma once
// The studio's own final still: a job taken from the high-quality start request is traced in
// place on the viewport's renderer with the batch's sampling (sample parity, adaptive
// sampling, light elements in the beauty pass) and denoiser, saved through the fallback
// writer with its elements beside it, and then the viewport goes back to interactive frames.
// The render's figures go to the render workspace, where the control channel reads them.
// UI thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/render_job.h"

class Renderer;
class StudioShell;

struct HighQualityRenderState {
    bool active = false;
    RenderJobSpec job;
    CameraState camera;
    LightingSettings settings;  // the job's or the live ones, with the final-render fix-ups
    bool oidn = false;
    std::uint32_t requested = 0, tracedTarget = 0, beautyMask = 0;
    std::uint32_t width = 0, height = 0;                 // the traced size
    int viewportWidth = 0, viewportHeight = 0;          // the renderer's size before the render
    std::chrono::steady_clock::time_point start{};
};

// Test seams: `fault` runs before each guarded step with its name ("start", "elements",
// "read-elements", "denoise", "snapshot", "save", "element-save") and may throw;
// `fallbackFolders` replaces the save's fallback folders when set.
struct HighQualityHooks {
    std::function<void(const char* step)> fault;
    std::optional<std::vector<std::filesystem::path>> fallbackFolders;
};
HighQualityHooks& highQualityHooks();

// The samples a running render shows: the traced count when nothing is skipped, else scaled
// to the requested count (0 for a target of 0, the requested count once the target is met).
std::uint32_t shownHighQualitySamples(std::uint32_t samples, std::uint32_t requested, std::uint32_t tracedTarget);

class HighQualityRender {
public:
    HighQualityRender() = default;
    HighQualityRender(const HighQualityRender&) = delete;
    HighQualityRender& operator=(const HighQualityRender&) = delete;
    // A render the session leaves unfinished ends as canceled, so nobody waits for it, unless
    // a GPU recovery took it to restart or end it.
    ~HighQualityRender();

    bool active() const { return state_.active; }
    const HighQualityRenderState& state() const { return state_; }
    // The running render's job with the camera and lighting it traces; none when none runs.
    std::optional<RenderJobSpec> runningJob() const;

    // The loop's request step: a cancel of the running render, then a start request (held
    // while the scene is not complete, dropped while a render runs).
    void takeRequests(Renderer& renderer, StudioShell& shell);
    // One traced frame of the running render; it finishes (denoise, save, elements) when the
    // target is met, adaptive sampling converged or stop-and-save was asked for.
    void drawFrame(Renderer& renderer, StudioShell& shell);

    // Starts `job` now (what takeRequests does with a request).
    void start(Renderer& renderer, StudioShell& shell, RenderJobSpec job);

private:
    void finish(Renderer& renderer, StudioShell& shell, std::uint32_t samples);
    void cancel(Renderer& renderer, StudioShell& shell);
    void backToViewport(Renderer& renderer);

    HighQualityRenderState state_;
};
