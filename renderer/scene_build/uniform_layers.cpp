// Albedo layers of one colour and their bit in the kernels' layer headers.

#include "renderer/scene_build/uniform_layers.h"

#include <algorithm>

#include "kernels/path/trace_layout.h"

bool uniformChain(const std::vector<RgbaMipLevel>& chain, std::uint32_t firstLevel) {
    if (firstLevel >= chain.size() || chain[firstLevel].texels.empty()) return false;
    const std::uint32_t value = chain[firstLevel].texels.front();
    for (std::size_t level = firstLevel; level < chain.size(); ++level) {
        const std::vector<std::uint32_t>& texels = chain[level].texels;
        if (std::any_of(texels.begin(), texels.end(), [value](std::uint32_t t) { return t != value; })) return false;
    }
    return true;
}

std::vector<std::uint32_t> kernelLayerHeaders(const std::vector<std::uint32_t>& headers, const std::vector<bool>& uniformAlbedo,
                                              std::uint32_t albedoLayers) {
    std::vector<std::uint32_t> out = headers;
    // Row L + 1 reads albedo layer L; records past the rows (colour-correction entries) are
    // not rows and keep their words.
    for (std::uint32_t layer = 0; layer < albedoLayers; ++layer) {
        const std::size_t word = 4 * (std::size_t(layer) + 1);
        if (word >= out.size()) break;
        const bool uniform = layer < uniformAlbedo.size() && uniformAlbedo[layer];
        out[word] = uniform ? out[word] | trace_layout::kLayerUniformAlbedo : out[word] & ~trace_layout::kLayerUniformAlbedo;
    }
    return out;
}
