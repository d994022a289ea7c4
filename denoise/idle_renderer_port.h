#pragma once
// The idle denoise on a real renderer: the controller's view of a Renderer. A still frame's
// linear image and guide images are captured into memory held here; a denoised result goes
// to the renderer, whose display passes show it in place of the accumulation (which goes on
// underneath), is measured against the noisy display, and is taken back when it fails the
// controller's brightness or detail floors. An accepted result fades in: each step presents
// the noisy and denoised display bytes mixed in 256 integer steps.

#include <cstdint>
#include <vector>

#include "denoise/idle_denoise.h"

class Renderer;

class IdleRendererPort final : public idle_denoise::RendererPort {
public:
    // Switches the renderer's guide images on (the accumulation restarts once).
    explicit IdleRendererPort(Renderer& renderer);

    std::int32_t width() const override;
    std::int32_t height() const override;
    std::uint32_t sampleCount() const override;
    bool idleActive() const override;
    std::uint64_t idleEpoch() const override;
    std::string idleRestartReason() const override;
    bool textureRestart() const override;
    void setIdleArmed(bool armed) override;
    void setIdleCaptureRequested(bool requested) override { captureRequested_ = requested; }
    idle_denoise::Capture takePendingCapture() override;
    idle_denoise::Capture captureIdleImages() override;
    bool applyIdleDenoised(const std::vector<float>& pixels, std::uint64_t epoch, const LightingSettings& lighting,
                           float energyFloor, float detailFloor, bool continueFade) override;
    bool presentIdleBlend(float t) override;
    idle_denoise::ApplyMetrics applyMetrics() const override { return metrics_; }

    bool idleImageShown() const;
    float blendWeight() const { return blendWeight_; }
    // The display bytes the last fade mixes (blue, green, red, alpha).
    const std::vector<std::uint8_t>& noisyDisplay() const { return noisy_; }
    const std::vector<std::uint8_t>& denoisedDisplay() const { return denoised_; }

private:
    Renderer& renderer_;
    bool captureRequested_ = false;
    std::vector<float> colour_, albedo_, normal_;
    std::vector<std::uint8_t> noisy_, denoised_;  // display bytes, blue-green-red-alpha
    idle_denoise::ApplyMetrics metrics_;
    float blendWeight_ = 0;
};

// Measures on display bytes (blue, green, red, alpha per pixel) of width × height:
// the 99th percentile over whole 16 × 16 tiles of |mean luminance change| (blind to
// zero-mean noise; 0 below 16 pixels), and the mean squared Laplacian of the half-resolution
// luminance over its interior points (0 below 6 pixels).
double idleChangeMetric(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int height);
double idleDetailMetric(const std::vector<std::uint8_t>& a, int width, int height);
// The fade's byte mix: (a × (256 − e) + b × e + 128) >> 8 with e = the weight clamped to 0..1
// times 256, rounded; weight 0 gives a and weight 1 gives b exactly.
std::vector<std::uint8_t> idleBlendBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, float weight);
