#pragma once
// Saving a finished frame: the plan and hooks the batch renderer hands over, and the
// beauty written from the renderer's own images through the image writers into a pending
// output. This is the least form of the render output stage: it writes the beauty image
// only; render elements, light select, cryptomatte, layers files and metadata come with
// the frame output subsystem, which keeps these names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/output_options.h"
#include "app/records/render_elements.h"

class Renderer;

namespace render_output {

// One file written besides the main output.
struct SavedFile {
    std::string element;  // the element's key ("noisy", "zdepth" ...)
    std::filesystem::path path;
    std::uint32_t samples = 0;
};

// Writes an image to the given path (the caller's choice of where it really lands:
// retries, fallback folders); answers the path actually written.
using WriteFunction = std::function<std::filesystem::path(
    const std::filesystem::path& path, const std::function<void(const std::filesystem::path&)>& writer)>;

struct FramePlan {
    OutputOptions settings;
    RenderElementList elements;
    std::filesystem::path outputPath;
    WriteFunction writeOutput;  // empty: written straight to the path
    std::uint32_t beautyElementMask = 0;
};

struct FrameHooks {
    // Denoises the renderer's image in place; false with the reason when it could not.
    std::function<bool(std::string& error)> denoise;
    // Meters the image and applies the automatic exposure.
    std::function<void()> exposure;
    // Writes the linear outputs after the beauty was captured.
    std::function<void()> rawLinearOutput;
    // Progress of the element passes (0..1), the element's key and its samples.
    std::function<void(double progress, const std::string& element, std::uint32_t samples)> progress;
};

// Writes the frame the plan describes and answers the files written besides the main
// output. Throws "Render elements are not available in this build" for a plan with
// elements; every writer error passes on.
std::vector<SavedFile> saveFrame(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
                                 std::uint32_t samples, const FramePlan& plan, const FrameHooks& hooks);

// The renderer's picture written to `path` in the format its extension names: PNG, JPEG,
// TIFF, BMP and TGA from the displayed image, OpenEXR, Radiance HDR and PFM from the
// linear image. The file appears whole or not at all (a pending output beside it).
// Throws "Unsupported output format" for any other extension.
void saveImageFile(Renderer& renderer, const std::filesystem::path& path, const LightingSettings& lighting,
                   const OutputOptions& options);

// The same, writing the linear image whatever the extension says.
void saveLinearImage(Renderer& renderer, const std::filesystem::path& path);

}  // namespace render_output
