#pragma once
// Output targets of a final frame and the image format switch. A caller names the file it
// wants as a Target (path, format code, bits per channel), captures the frame into a
// PassImage and hands both to writeTarget, which picks the capture the format needs, adds
// alpha, clamps, converts the colour space when asked and writes the file through a
// PendingOutput. The layers and cryptomatte files take the two multi-channel writers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/output_options.h"
#include "image/exr.h"

class Renderer;

namespace render_output {

// The job's output options, under the names their option keys give them.
using Settings = OutputOptions;

// Writes a file at the path it is given.
using Writer = std::function<void(const std::filesystem::path&)>;
// Routes a write: called with the wanted path and the writer; must call the writer with the
// path it finally uses (absolute, after creating folders, again after a failure) and return
// that path, or throw.
using WriteFunction = std::function<std::filesystem::path(const std::filesystem::path&, const Writer&)>;

struct Target {
    std::filesystem::path path;
    std::uint8_t format = 0;  // format code: 1 PNG .. 8 TGA
    std::int32_t bits = 8;    // bits per channel actually written: 8, 16 or 32

    // OpenEXR, Radiance HDR, PFM, and TIFF at 32 bits.
    bool isFloatFormat() const;
};

// Captures of one pass, each empty or width × height × 4 floats (RGBA, top row first).
struct PassImage {
    std::vector<float> display8;   // the 8-bit post-processed display, 0..1
    std::vector<float> display16;  // the display post-processed into a 16-bit target, 0..1
    std::vector<float> linear;     // the linear image with exposure (none for data elements), alpha 1
};

// OpenEXR, PFM and TIFF at 32 bits hold negative values; Radiance HDR does not.
bool holdsSignedFloat(std::uint8_t format, std::int32_t bits);

// The target of a path at the requested depth; throws "Unsupported output format: " and the
// extension for a path whose extension names no format.
Target makeTarget(const std::filesystem::path& path, std::uint32_t depth);

// The extension (with its dot) of a render element written beside `mainOutput`.
std::string elementFileExtension(const std::filesystem::path& mainOutput, bool elementNeedsFloat, const Settings& settings);

// Fills the captures that the target and the flags need.
void gatherPassImage(Renderer& renderer, const LightingSettings& lighting, PassImage& image, const Target* target,
                     bool wantLinear, bool wantDisplay8);

// Writes one image file from a capture and returns the path written.
std::filesystem::path writeTarget(const Target& target, const PassImage& image, std::uint32_t width,
                                  std::uint32_t height, const std::vector<float>* alpha, bool keepNegative,
                                  const Settings& settings, const WriteFunction& write, bool applyColourSpace);

// Runs `writer` through the write function, or directly when there is none.
std::filesystem::path writeViaPlan(const WriteFunction& write, const std::filesystem::path& path, const Writer& writer);

// Writers of one multi-channel OpenEXR file: half samples unless the depth is 32 (raw
// channels stay float); the cryptomatte form stores every sample as a 32-bit float.
Writer writeLayersExr(std::uint32_t width, std::uint32_t height, std::vector<ExrChannel> channels,
                      const Settings& settings, std::vector<ExrAttribute> attributes);
Writer writeCryptomatteExr(std::uint32_t width, std::uint32_t height, std::vector<ExrChannel> channels,
                           const Settings& settings, std::vector<ExrAttribute> attributes);

// The OpenEXR compression code of the options' choice: none 0, ZIPS 2, ZIP 3.
std::uint32_t exrCompressionCode(const Settings& settings);

// UTF-8 text with every character above 127 as "?" (names in channel names and messages).
std::string asciiLossy(std::string_view utf8);

}  // namespace render_output
