#pragma once
// Albedo layers of one colour: found when a texture set is uploaded and marked in the layer
// headers the kernels read, whose samples of such a layer then take the colour without
// reading texels (the same bits as a sample).

#include <cstdint>
#include <vector>

#include "image/mip_chain.h"

// Whether every texel of the chain's levels from `firstLevel` on holds one value.
bool uniformChain(const std::vector<RgbaMipLevel>& chain, std::uint32_t firstLevel);

// The layer headers as the kernels read them: word 0 of row L + 1 carries the uniform-albedo
// bit exactly when albedo layer L is uniform (the bit a scene brings on the rows of the
// other albedo layers is cleared); every other word as given.
std::vector<std::uint32_t> kernelLayerHeaders(const std::vector<std::uint32_t>& headers, const std::vector<bool>& uniformAlbedo,
                                              std::uint32_t albedoLayers);
