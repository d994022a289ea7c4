#pragma once
// What a final render will write, told before it starts: the one-line format summary the
// render queue panel shows and the long description of the output dialog.

#include "app/records/output_options.h"
#include "ui/render/output_controls.h"

#include <filesystem>
#include <string>

namespace render_output {

// "Format: PNG 8-bit", "Format: OpenEXR float (linear) zips · alpha straight", ...
std::string outputFormatSummary(const OutputOptions& options, const std::filesystem::path& output);
// The colour handling, alpha, compression or quality, the element files by their real names
// (or the layers of a multi-layer EXR), the movies and the light select passes; lines are
// separated by "\r\n".
std::string describeOutputFiles(const RenderOutputDialogState& state);

}  // namespace render_output
