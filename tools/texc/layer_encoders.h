#pragma once
// The two layer encoders that every mode shares: an albedo layer into one BC1 or BC3 chain,
// a surface layer into one chain per surface format (BC3, BC5 of a renormalised copy, BC4 of
// the roughness), each with its content hash, reuse, timings and quality figures.

#include "tools/texc/layer_result.h"
#include "tools/texc/texc_options.h"

#include <cstdint>
#include <span>
#include <vector>

namespace texc {

// The texel of an unused surface layer: a flat normal along +z, roughness 255.
inline constexpr std::uint32_t kStubTexel = 0xFFFF8080u;
// Chain flags of a constant stub chain.
inline constexpr std::uint32_t kStubChainFlags = 2;

LayerResult encodeAlbedoLayer(std::span<const std::uint32_t> texels, std::uint32_t size, std::uint32_t layer,
                              const Options& options);

LayerResult encodeSurfaceLayer(std::span<const std::uint32_t> texels, std::uint32_t size, std::uint32_t flags,
                               std::uint32_t layer, const Options& options, std::span<const std::uint32_t> formats);

// A chain whose every block encodes 16 copies of `value`, with chain flags 2.
EncodedChain makeConstantChain(std::uint32_t format, std::uint32_t size, std::uint32_t mips, std::uint32_t value);

// The copy of a mip chain that BC5 encodes: x, y, z of every texel renormalised (z at
// least 0.05) and stored back as bytes; alpha unchanged.
std::vector<MipLevel> renormalisedLevels(const std::vector<MipLevel>& levels);

}  // namespace texc
