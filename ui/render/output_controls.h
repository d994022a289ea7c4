#pragma once
// The render output dialog's values: the element mask and the output options one run of the
// dialog edits, the controls' values as a plain record, filling that record from the values
// and reading it back with the checks and messages in their order. No window is touched here.

#include "app/records/output_formats.h"
#include "app/records/output_options.h"
#include "app/records/render_elements.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace render_output {

// "PNG", "JPEG", "TIFF", "OpenEXR", "Radiance HDR", "PFM", "BMP", "Targa"; else "unknown".
const char* imageFormatName(ImageFormat format);
// The format writes scene-linear values (OpenEXR, Radiance HDR, PFM, TIFF at 32 bits).
bool isSceneLinear(ImageFormat format, std::int32_t bitDepth);
// PNG, TIFF, OpenEXR and Targa carry alpha.
bool formatHasAlpha(ImageFormat format);

// Bit n of a mask selects element n (1..28); the beauty's bit 0 is never set.
std::uint32_t elementMaskOf(const RenderElementList& elements);
RenderElementList elementsOfMask(std::uint32_t mask);

// What one run of the dialog edits; the output path and the animation flag are only read.
struct RenderOutputDialogState {
    std::uint32_t elementMask = 0;
    OutputOptions options;
    std::filesystem::path outputPath;
    bool animation = false;
};

// The dialog's controls as values: the 28 element boxes, the list indices (-1: none chosen),
// the boxes and the texts as typed.
struct RenderOutputControls {
    std::array<bool, 28> elements{};
    int bitDepthIndex = 0, exrCompressionIndex = 2, alphaIndex = 0, elementFormatIndex = 0;
    bool multiLayer = false, saveNoisy = false, acescg = false, elementVideo = false, denoiseElements = false;
    bool adaptive = false, sampleDensity = false;
    std::string jpegQuality = "95", multiMatte, aoRadius = "1", noiseThreshold = "0.01", minSamples = "16",
                framePadding = "4", namingPattern;
};

// The controls that show a state.
RenderOutputControls fillRenderOutputControls(const RenderOutputDialogState& state);
// Reads the controls into `state` in order and returns the first problem, or "" when every
// value is valid. Fields before the failing one have been written: read into a copy.
std::string readRenderOutputControls(const RenderOutputControls& controls, RenderOutputDialogState& state);

// The whole text (after leading white space) as a decimal number or a base-10 integer, in
// the C locale; none when empty, when something is left over or out of the type's range.
std::optional<double> readWholeDecimal(std::string_view text);
std::optional<long long> readWholeInteger(std::string_view text);

// "%g" in the C locale.
std::string formatShortNumber(double value);

}  // namespace render_output
