#pragma once
// The GGX energy table the trace kernels read for multiple scattering (ggx-energy.bin in
// the kernel folder, described in kernels/scene/ggx_energy.h), checked
// as the scene build reads it, and the built-in 1 x 1 table of scenes that do not need it.

#include <cstdint>
#include <filesystem>
#include <vector>

struct GgxEnergyTable {
    std::uint32_t side = 1;
    std::vector<std::uint16_t> texels;  // side x side texels of four half floats
};

// True when some material row (28 words each) has bit 5 of word 24.
bool materialsNeedGgxEnergy(const std::vector<std::uint32_t>& materialRows);
// True when the row of `layer` is inside the words and has bit 5 of word 24.
bool layerNeedsGgxEnergy(const std::vector<std::uint32_t>& words, std::uint64_t layer);

// The table of one texel (0, 1, 0, 1).
GgxEnergyTable builtInGgxEnergyTable();

// Reads and checks the file. Throws "GGX energy table is required by this material
// cache" when it cannot be opened, the scene-file error naming it and "the GGX energy
// table" when it is short, "Invalid GGX energy table header", "Invalid GGX energy table
// checksum or length" and "Invalid GGX energy table values".
GgxEnergyTable readGgxEnergyTable(const std::filesystem::path& file);
