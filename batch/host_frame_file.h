#pragma once
// One animation frame of the host scene read from a file: deformed meshes, visibility and
// instance world transforms applied to a loaded renderer before a final frame is traced.

#include <filesystem>
#include <vector>

class Renderer;
struct MaterialOverride;

namespace batch {

// Parses the whole file before anything changes, checks every list against the renderer,
// then applies it and logs one "HOST FRAME" line. Throws one sentence on any fault; a fault
// found while parsing or checking leaves the renderer unchanged. `materialOverrides` (may be
// null) are laid back over the host's material values.
void applyHostFrameFile(Renderer& renderer, const std::filesystem::path& path,
                        const std::vector<MaterialOverride>* materialOverrides);

}  // namespace batch
