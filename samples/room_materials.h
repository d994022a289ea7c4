#pragma once
// The sample room's materials: their layers and names, the procedural textures and surface
// maps, and the material tables the kernels read (optics, shadows, reflection, BSDF records,
// the two-sided curtain's composite and the chairs' instance tint).

#include "support/scene_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sample_room {

enum Layer : std::uint32_t {
    kFloor = 1,
    kPlaster,
    kSofa,
    kBrushedSteel,
    kChrome,
    kVaseGlass,
    kRug,
    kShade,
    kPainting,
    kWindowGlass,
    kCurtain,
    kCurtainLining,
    kChairWood,
    kWalnut,
    kLayerCount = kWalnut,
};

// Face flags of the layer word.
inline constexpr std::uint32_t kGlassFace = 0x10000000u, kMetalFace = 0x20000000u;

// The material names the audit gives each layer, in layer order.
const std::vector<std::string>& materialNames();

// The colour (0..1, sRGB) of a layer's picture at (u, v) of its tile.
void layerColourAt(std::uint32_t layer, float u, float v, float rgb[3]);

// Fills the textures, surface maps and the side tables of `scene` (its faces written).
void fillMaterials(scene_writer::Scene& scene);

// The extra tables, written beside the scene: material-bsdf.bin, material-composite.bin and
// material-texgraph.bin.
void writeMaterialTables(const std::filesystem::path& folder, const scene_writer::Scene& scene);

}  // namespace sample_room
