#pragma once
// DLSS Ray Reconstruction as the viewport denoiser of one renderer: the one NGX probe (with its
// "DLSS PROBE" line and, on the vendor's RTX GPUs where it does not work, a notice for the user),
// the inputs pass, the seven guide textures and the feature at the optimal render size, and the
// fallback to the own denoiser with retries on a growing schedule, given up after the fourth
// fallback. On this platform the probe always finds it unavailable.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "denoise/denoiser_startup.h"
#include "denoise/ngx_runtime.h"
#include "platform/sgpu/sgpu.h"

// Process-wide probe values: −1 not probed yet, 0 unavailable, 1 available.
int dlssRayReconstructionState();
std::string dlssRayReconstructionStatusText();
// Why it is unavailable; empty unless the probe found it unavailable.
std::wstring dlssRayReconstructionUnavailableText();
// The notice for the user (UTF-8), empty unless the probe found an RTX GPU without DLSS-RR.
std::string dlssNotice();
// Tests: the probe values back to their start.
void resetDlssProbeForTests();
// Tests: a probe result as if a renderer had probed.
void setDlssProbeStateForTests(int state);

// 30, 120 and 600 seconds after the first, second and third fallback; else 0.
int dlssRrRetryDelaySeconds(std::uint32_t failureCount);
// HALCYTE_ADAPTIVE_DLSS, read once: on unless it begins with "0".
bool adaptiveDlssEnabled();

void logDlssProbe(sgpu::Device* device, const NgxStatus& status, const std::filesystem::path& kernelFolder,
                  const std::filesystem::path& ngxDataFolder);
std::string ngxFeatureFileReport(const std::filesystem::path& kernelFolder, const std::filesystem::path& exeFolder,
                                 const std::string& name);
// "missing", or the file's version as a.b.c.d; files here carry no version resource: "no version".
std::string fileVersionText(const std::filesystem::path& path);
bool isNvidiaRtxAdapter(std::uint32_t vendor, const std::string& name);
std::string dlssNoticeText(int kind, const std::string& driver);
// The vendor's driver number of a user-mode driver version (32.0.15.6094 gives "560.94").
std::string nvidiaDriverText(std::uint64_t umdVersion);

struct DlssRrViewportState {
    std::unique_ptr<DlssFeature> feature;
    sgpu::Ref<sgpu::RootSignature> inputsRootSignature;
    sgpu::Ref<sgpu::PipelineState> inputsPipeline;
    sgpu::Ref<sgpu::DescriptorHeap> inputsHeap;
    std::array<sgpu::Ref<sgpu::Resource>, 7> inputTextures;
    sgpu::Ref<sgpu::Resource> output;  // display size
    std::uint32_t featureRenderWidth = 0, featureRenderHeight = 0;
    std::int32_t featureQuality = -1;
    bool probed = false, fallbackActive = false;
    std::uint32_t consecutiveFailures = 0;
    std::chrono::steady_clock::time_point lastFailureTime{};
    std::uint32_t failureCount = 0;
    bool gaveUp = false, recreateRequested = false;
    std::string lastError;
    bool historyResetRequested = false;
    std::uint32_t minRenderWidth = 0, minRenderHeight = 0;
};

class DlssRrViewport {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // width × height: the renderer's (display) size.
    DlssRrViewport(sgpu::Device* device, std::filesystem::path kernelFolder, std::uint32_t width, std::uint32_t height,
                   std::shared_ptr<DenoiserStartup> startup = nullptr, Clock clock = nullptr);
    ~DlssRrViewport();
    // True when the feature is ready this frame, with its render size; false: this frame uses NRD.
    bool ensure(sgpu::CommandList* list, std::uint32_t& renderWidth, std::uint32_t& renderHeight);
    // The frame renderer's rule for an evaluation error.
    void noteEvaluationFailure(const std::string& error);
    void noteEvaluationSuccess();
    bool retryDue() const;
    // The feature and its textures go (a lost device); the next ensure builds them again.
    void releaseFeature();
    const DlssRrViewportState& state() const { return state_; }

private:
    void noteFailure(std::string& text, const std::string& reason);
    void build(sgpu::CommandList* list, int quality, std::uint32_t renderWidth, std::uint32_t renderHeight);
    std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

    sgpu::Ref<sgpu::Device> device_;
    std::filesystem::path kernelFolder_;
    std::uint32_t width_ = 0, height_ = 0;
    std::shared_ptr<DenoiserStartup> startup_;
    Clock clock_;
    DlssRrViewportState state_;
};
