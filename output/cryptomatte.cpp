/*
 * Hashes names into float IDs, tallies which IDs each pixel saw, and builds the channels and
 * metadata of a cryptomatte layer from them. An ElementIdTable is reset for a pixel count and then
 * fed by add, with sampleCount set by its user before the coverages are read.
 * buildCryptomatteLayer hashes the name list, keeps the names the table still holds for the
 * manifest, and has rankedChannels sort each pixel's pairs into planes. Pixels and manifest both
 * take their hashes from cryptomatteHashBits, so a reader can match one to the other.
 */
#include "output/cryptomatte.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>

namespace render_output {

namespace {

// r must be 1..31, since a shift by 32 is undefined; the callers pass 13 and 15.
std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

}  // namespace

std::uint32_t murmurHash3_32(std::string_view bytes, std::uint32_t seed) {
    const std::uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    const std::size_t length = bytes.size();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t blocks = length / 4;
    std::uint32_t h = seed;
    for (std::size_t i = 0; i < blocks; ++i) {
        // The word is put together byte by byte, low byte first, so the hash does not depend on
        // the machine's byte order or on the alignment of the text.
        std::uint32_t k = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                          static_cast<std::uint32_t>(data[4 * i + 2]) << 16 | static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    const std::uint8_t* tail = data + blocks * 4;
    std::uint32_t k = 0;
    // Handles the 1 to 3 bytes left after the whole blocks. The cases fall through so that each
    // adds its byte and case 1 does the mixing once; with nothing left, h stays as it is.
    switch (length & 3) {
        case 3: k ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    // Mixing in the length separates inputs whose tails look alike, such as one byte and the same
    // byte followed by a zero byte.
    h ^= static_cast<std::uint32_t>(length);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t cryptomatteHashBits(std::string_view name) {
    std::uint32_t h = murmurHash3_32(name, 0);
    const std::uint32_t exponent = (h >> 23) & 0xFFu;
    // Flipping the lowest exponent bit turns 0 into 1 and 255 into 254: hash 0x00000000 becomes
    // 0x00800000, and 0x7F800000 becomes 0x7F000000.
    if (exponent == 0 || exponent == 0xFFu) h ^= 1u << 23;
    return h;
}

float cryptomatteHashToFloat(std::string_view name) { return std::bit_cast<float>(cryptomatteHashBits(name)); }

std::string cryptomatteKey(std::string_view layerName) {
    char text[16];
    // Padding to eight digits keeps leading zeros, so hash 0x0123abcd gives the key "0123abc".
    std::snprintf(text, sizeof text, "%08x", murmurHash3_32(layerName, 0));
    return std::string(text, 7);
}

std::string cryptomatteManifest(const std::vector<std::string>& usedNames) {
    // The map sorts the names and drops repeats, so each name is one JSON member.
    std::map<std::string, std::uint32_t> entries;
    for (const std::string& name : usedNames) entries.emplace(name, cryptomatteHashBits(name));
    std::string out = "{";
    bool first = true;
    for (const auto& [name, bits] : entries) {
        if (!first) out += ',';
        first = false;
        out += '"';
        for (const char c : name) {
            // Without the unsigned cast, UTF-8 bytes above 127 could be negative where char is
            // signed and would be escaped as control characters. They are copied through
            // unchanged.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 32) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
        }
        char hex[16];
        // These are the adjusted bits, not the raw hash, so they equal the bits of the float
        // stored in the pixels.
        std::snprintf(hex, sizeof hex, "%08x", bits);
        out += "\":\"";
        out += hex;
        out += '"';
    }
    out += '}';
    return out;
}

void ElementIdTable::reset(std::uint32_t pixels) {
    pixelCount = pixels;
    // add does not raise this counter, and while it is 0 pixelPairs returns nothing.
    sampleCount = 0;
    ids.assign(static_cast<std::size_t>(pixels) * kIdSlots, 0);
    counts.assign(static_cast<std::size_t>(pixels) * kIdSlots, 0);
}

void ElementIdTable::add(std::uint32_t pixel, std::uint32_t id) {
    // ID 0 marks an empty slot, so it can never be counted as an ID.
    if (pixel >= pixelCount || id == 0) return;
    std::uint32_t* slotIds = ids.data() + static_cast<std::size_t>(pixel) * kIdSlots;
    std::uint16_t* slotCounts = counts.data() + static_cast<std::size_t>(pixel) * kIdSlots;
    // Slots fill from the front and are never emptied again, so the first empty one proves that
    // the ID is not further along and a single pass is enough.
    for (std::uint32_t s = 0; s < kIdSlots; ++s) {
        if (slotIds[s] == id) {
            // Stops at the top of the 16-bit range; one more step would wrap to 0 and make the
            // commonest ID look unused.
            if (slotCounts[s] != 65535) ++slotCounts[s];
            return;
        }
        if (slotIds[s] == 0) {
            slotIds[s] = id;
            slotCounts[s] = 1;
            return;
        }
    }
    std::uint32_t smallest = 0;
    for (std::uint32_t s = 1; s < kIdSlots; ++s)
        if (slotCounts[s] < slotCounts[smallest]) smallest = s;
    // Full slots hold at least 1, so only an ID seen once can be replaced. With counts 5, 3, 1, 1,
    // 2, 4 the third slot gives way; with all at 2 or more the new sample is dropped. Coverages of
    // a crowded pixel may then add up to less than 1.
    if (slotCounts[smallest] < 2) {
        slotIds[smallest] = id;
        slotCounts[smallest] = 1;
    }
}

std::vector<std::pair<std::uint32_t, float>> ElementIdTable::pixelPairs(std::uint32_t pixel) const {
    std::vector<std::pair<std::uint32_t, float>> pairs;
    if (pixel >= pixelCount || sampleCount == 0) return pairs;
    for (std::uint32_t s = 0; s < kIdSlots; ++s) {
        const std::size_t at = static_cast<std::size_t>(pixel) * kIdSlots + s;
        // Coverage is the slot's share of all samples: a count of 3 out of 16 gives 0.1875.
        if (ids[at] != 0)
            pairs.emplace_back(ids[at], static_cast<float>(counts[at]) / static_cast<float>(sampleCount));
    }
    // Breaking ties by ID makes the order independent of which ID reached the pixel first.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return pairs;
}

std::vector<std::vector<float>> ElementIdTable::rankedChannels(const std::vector<float>& hashes,
                                                               std::uint32_t rankCount) const {
    std::vector<std::vector<float>> planes(4 * rankCount, std::vector<float>(pixelCount, 0.0f));
    for (std::uint32_t p = 0; p < pixelCount; ++p) {
        const auto pairs = pixelPairs(p);
        // The last test stops when the planes run out: rankCount 1 gives 4 planes and so 2 pairs.
        // Ranks without a pair keep hash 0 and coverage 0.
        for (std::size_t j = 0; j < pairs.size() && j < kIdSlots && 2 * j + 1 < planes.size(); ++j) {
            const std::uint32_t id = pairs[j].first;
            // IDs start at 1 and pixelPairs skips 0, so id - 1 cannot underflow.
            planes[2 * j][p] = id <= hashes.size() ? hashes[id - 1] : 0.0f;
            planes[2 * j + 1][p] = pairs[j].second;
        }
    }
    return planes;
}

CryptomatteLayer buildCryptomatteLayer(const std::string& layerName, const ElementIdTable& table,
                                       const std::vector<std::string>& names) {
    CryptomatteLayer layer;
    layer.name = layerName;
    std::vector<float> hashes;
    hashes.reserve(names.size());
    for (const std::string& name : names) hashes.push_back(cryptomatteHashToFloat(name));

    // The names that occur in any pixel, in list order.
    std::vector<bool> used(names.size(), false);
    // Only IDs still in a slot count as used; a name whose ID was pushed out of every pixel stays
    // out of the manifest.
    for (std::size_t i = 0; i < table.ids.size(); ++i) {
        const std::uint32_t id = table.ids[i];
        if (id >= 1 && id <= names.size() && table.counts[i] > 0) used[id - 1] = true;
    }
    std::vector<std::string> usedNames;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (used[i]) usedNames.push_back(names[i]);
    // Counts list entries, so a name used under two IDs counts twice here but appears once in the
    // manifest.
    layer.usedNames = usedNames.size();

    const std::string prefix = "cryptomatte/" + cryptomatteKey(layerName) + "/";
    layer.attributes = {{prefix + "conversion", "uint32_to_float32"},
                        {prefix + "hash", "MurmurHash3_32"},
                        {prefix + "manifest", cryptomatteManifest(usedNames)},
                        {prefix + "name", layerName}};
    // Three ranks give 12 planes, room for exactly the six pairs a pixel can hold.
    layer.planes = table.rankedChannels(hashes, 3);
    static const char kLetters[4] = {'R', 'G', 'B', 'A'};
    for (std::size_t k = 0; k < layer.planes.size(); ++k) {
        char channel[300];
        // Four planes share a number: plane 5 of "CryptoObject" becomes "CryptoObject01.G", the
        // coverage of the third pair.
        std::snprintf(channel, sizeof channel, "%s%02u.%c", layerName.c_str(), static_cast<unsigned>(k / 4), kLetters[k % 4]);
        layer.channelNames.emplace_back(channel);
    }
    return layer;
}

}  // namespace render_output
