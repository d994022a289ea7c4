/*
 * Tells from the material rows whether a scene needs the energy table, and supplies either a
 * one-texel table or the one read from a file. The reader checks the header, then length and
 * checksum, then the values, and throws at the first failure, so a table it returns has passed
 * every check.
 */
#include "renderer/scene_build/ggx.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "image/half_float.h"
#include "kernels/scene/ggx_energy.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_read_context.h"

namespace {

using ggx_energy::kChannels;
using ggx_energy::kMagic;
using ggx_energy::kSide;

// The last two halves are compared as bits, so they must be exactly +0 and 1 (0x3C00). The second
// must be above zero, while the first may be zero.
bool texelInRange(const std::uint16_t* t) {
    const float x = halfToFloat(t[0]), y = halfToFloat(t[1]);
    if (!std::isfinite(x) || x < 0 || x > 1) return false;
    if (!std::isfinite(y) || !(y > 0) || y > 1) return false;
    return t[2] == 0x0000 && t[3] == 0x3C00;
}

}  // namespace

// For layer 2 the tested word is 2 * 28 + 24 = 80; a layer past the end answers false and is not
// read.
bool layerNeedsGgxEnergy(const std::vector<std::uint32_t>& words, std::uint64_t layer) {
    const std::uint64_t w = layer * 28 + 24;
    return w < words.size() && (words[w] & 0x20u) != 0;
}

bool materialsNeedGgxEnergy(const std::vector<std::uint32_t>& rows) {
    for (std::uint64_t layer = 0; layer * 28 + 24 < rows.size(); ++layer)
        if (layerNeedsGgxEnergy(rows, layer)) return true;
    return false;
}

GgxEnergyTable builtInGgxEnergyTable() { return GgxEnergyTable{1, {0x0000, 0x3C00, 0x0000, 0x3C00}}; }

GgxEnergyTable readGgxEnergyTable(const std::filesystem::path& file) {
    std::ifstream in = openSceneFile(file);
    if (!in.is_open()) throw std::runtime_error("GGX energy table is required by this material cache");
    SceneReadScope scope(file, "the GGX energy table");
    std::uint32_t header[4];
    readSceneBytes(in, header, sizeof header);
    if (header[0] != kMagic || header[1] != kSide || header[2] != kChannels)
        throw std::runtime_error("Invalid GGX energy table header");
    GgxEnergyTable table;
    table.side = kSide;
    // The size comes from the constants, which the header has already matched, so a damaged header
    // cannot ask for a huge allocation.
    table.texels.resize(std::size_t(kSide) * kSide * kChannels);
    readSceneBytes(in, table.texels.data(), table.texels.size() * 2);
    // The file must end right after the texels, and the fourth header word is the CRC-32 of the
    // texel bytes alone, without the header.
    if (!atSceneFileEnd(in) || parallelCrc32(table.texels.data(), table.texels.size() * 2) != header[3])
        throw std::runtime_error("Invalid GGX energy table checksum or length");
    for (std::size_t t = 0; t < table.texels.size(); t += kChannels)
        if (!texelInRange(&table.texels[t])) throw std::runtime_error("Invalid GGX energy table values");
    return table;
}
