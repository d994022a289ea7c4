#pragma once
// Cryptomatte in the published convention: per pixel up to six (ID, coverage) pairs ranked
// by coverage, the ID being the MurmurHash3 of a name turned into a float, and a manifest
// that maps the names to those hashes. The raw primary pass counts the IDs per pixel; this
// turns the counts into the OpenEXR channels and metadata.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/exr.h"

namespace render_output {

// MurmurHash3, x86 32-bit variant, over the bytes.
std::uint32_t murmurHash3_32(std::string_view bytes, std::uint32_t seed);

// The bit pattern of a name's ID: its hash with bit 23 flipped when the exponent bits are
// all 0 or all 1, so that the float is never denormal, infinite or NaN.
std::uint32_t cryptomatteHashBits(std::string_view name);
float cryptomatteHashToFloat(std::string_view name);

// The first 7 lower-case hex digits of the layer name's hash.
std::string cryptomatteKey(std::string_view layerName);

// {"name":"hex8",...} in byte-wise name order; names escaped for JSON.
std::string cryptomatteManifest(const std::vector<std::string>& usedNames);

inline constexpr std::uint32_t kIdSlots = 6;

// The IDs one cryptomatte element saw per pixel.
struct ElementIdTable {
    std::uint32_t pixelCount = 0;
    std::uint32_t sampleCount = 0;
    std::vector<std::uint32_t> ids;      // kIdSlots per pixel, 1-based; 0 = empty
    std::vector<std::uint16_t> counts;   // kIdSlots per pixel, saturating at 65535

    void reset(std::uint32_t pixels);
    // Counts one sample of `id` at the pixel: its slot gains 1, else the first empty slot
    // takes it; with all slots taken, the smallest count (the first of equals) gives way
    // only when it is below 2.
    void add(std::uint32_t pixel, std::uint32_t id);
    // (ID, coverage) pairs, coverage descending, then ID ascending.
    std::vector<std::pair<std::uint32_t, float>> pixelPairs(std::uint32_t pixel) const;
    // 4 × rankCount planes of pixelCount floats: plane 2j the j-th pair's hash, 2j + 1 its
    // coverage; an ID past the names gives hash 0.
    std::vector<std::vector<float>> rankedChannels(const std::vector<float>& hashes, std::uint32_t rankCount) const;
};

// One cryptomatte layer ready for a file: 12 planes, their channel names, 4 attributes.
struct CryptomatteLayer {
    std::string name;  // "CryptoObject", "CryptoMaterial", "CryptoAsset"
    std::vector<std::vector<float>> planes;
    std::vector<std::string> channelNames;
    std::vector<ExrAttribute> attributes;
    std::size_t usedNames = 0;
};

// The layer of a table whose ID i names names[i - 1].
CryptomatteLayer buildCryptomatteLayer(const std::string& layerName, const ElementIdTable& table,
                                       const std::vector<std::string>& names);

}  // namespace render_output
