#pragma once
// The state one saveFrame call shares between its stages (element passes, raw primary
// pass, light select, layers file) and the steps they have in common: tracing a pass with
// message pumping and progress, and writing an element as a file, a frame copy or layer
// channels. Lives for one call; plan, hooks and renderer are borrowed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "output/frame_plan.h"
#include "output/output_targets.h"

class Renderer;

namespace render_output {

struct FrameOutputStage {
    FrameOutputStage(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
                     std::uint32_t samples, const FramePlan& plan, const FrameHooks& hooks);

    Renderer& renderer;
    const CameraState& camera;
    const LightingSettings& lighting;
    const std::uint32_t samples;
    const FramePlan& plan;
    const FrameHooks& hooks;
    const Settings& settings;
    std::uint32_t width = 0, height = 0;

    std::vector<SavedFile> result;
    LayersFile layers;
    Target mainTarget;
    bool layersIntoMain = false;
    bool alphaFromPass = false;
    std::vector<float> passAlpha;
    std::filesystem::path beautyPath;
    bool beautyWritten = false;
    PassImage beautyImage;
    bool denoiseElements = false;
    std::vector<float> oidnGuides;
    std::vector<float> beautyLinear;  // unexposed, undenoised: the light-select energy check
    std::uint64_t progressTotal = 1;
    std::uint64_t progressDone = 0;
    bool lightsReplaced = false;      // light select has uploaded a group's lights

    bool requested(std::uint32_t element) const;
    // The plan's path of an extra output; without the plan's function, "<stem>.<name><ext>"
    // beside the main output.
    std::filesystem::path elementPath(std::string_view name, const std::string& extension) const;
    std::filesystem::path elementFramePath(std::string_view name) const;

    void reportProgress(std::uint64_t step, std::string_view name, std::uint32_t sample) const;
    // n samples of the selected element from a fresh accumulation, pumping the thread's
    // messages before each and reporting progress after each; adds n to the done count.
    void tracePass(std::uint32_t n, const LightingSettings& passLighting, std::string_view name);

    // The beauty to the main target (unless the layers file is the main output).
    void writeBeauty(const std::vector<float>* alpha);
    // The renderer's current image as an element: file, 8-bit frame copy, layer channels.
    void writeElement(const std::string& name, bool floatPrecision, bool keepNegative, std::uint32_t elementSamples,
                      bool frameCopy);
    // An RGBA image computed here as an element.
    void writeRawElement(const std::string& name, const std::vector<float>& image, bool forceExr, bool keepNegative,
                         std::uint32_t elementSamples);
    // The renderer's current image denoised and written as name + "_denoised".
    void denoiseElementOutput(const std::string& name, std::uint32_t elementSamples);

    // The stages, in the order saveFrame runs them.
    void runElementPasses(const std::vector<std::uint32_t>& renderList);
    void runRawPrimaryPass();
    void runLightSelect();
};

// RGBA floats reduced to RGB.
std::vector<float> rgbaToRgb(const std::vector<float>& rgba);

}  // namespace render_output
