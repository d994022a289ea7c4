#pragma once
// Saving a finished frame's picture on its own: the beauty written from the renderer's own
// images through the image writers into a pending output, for frames that need no element
// passes. The whole stage (plan, hooks, element passes, layers file, metadata) is
// render_output::saveFrame.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/output_options.h"
#include "app/records/render_elements.h"
#include "output/render_output.h"

class Renderer;

namespace render_output {

// The renderer's picture written to `path` in the format its extension names: PNG, JPEG,
// TIFF, BMP and TGA from the displayed image, OpenEXR, Radiance HDR and PFM from the
// linear image. The file appears whole or not at all (a pending output beside it).
// Throws "Unsupported output format" for any other extension.
void saveImageFile(Renderer& renderer, const std::filesystem::path& path, const LightingSettings& lighting,
                   const OutputOptions& options);

// The same, writing the linear image whatever the extension says.
void saveLinearImage(Renderer& renderer, const std::filesystem::path& path);

}  // namespace render_output
