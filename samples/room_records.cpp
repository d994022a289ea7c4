#include "room_records.h"

#include "image/texture_cache_key.h"
#include "image/texture_formats.h"
#include "platform/imaging/imaging.h"
#include "room_materials.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace sw = scene_writer;

namespace sample_room {

namespace {

// The kilim tile at twice the layer textures' resolution, 8-bit sRGB.
std::string rugPicture(std::uint32_t size) {
    std::vector<std::uint8_t> pixels(std::size_t(size) * size * 3);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            float rgb[3];
            layerColourAt(kRug, (static_cast<float>(x) + 0.5f) / static_cast<float>(size),
                          (static_cast<float>(y) + 0.5f) / static_cast<float>(size), rgb);
            std::uint8_t* p = &pixels[(std::size_t(y) * size + x) * 3];
            // Blue, green, red, as the encoder's layout has them.
            for (int c = 0; c < 3; ++c) p[2 - c] = static_cast<std::uint8_t>(std::lround(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f));
        }
    imaging::EncodeInput in;
    in.width = in.height = size;
    in.layout = imaging::PixelLayout::Bgr8;
    in.stride = std::size_t(size) * 3;
    in.pixels = pixels.data();
    const std::vector<std::uint8_t> png = imaging::encodePng(in);
    return std::string(png.begin(), png.end());
}

}  // namespace

void writeMaterialRecords(const std::filesystem::path& folder, const sw::Scene& scene) {
    const std::string png = rugPicture(2 * scene.textureSize);
    sw::writeFile(folder / kRugBitmap, png);

    sw::RecordsFile records;
    records.faceChecksum = sw::faceChecksum(scene);
    // One layer record per material row, row 0 (the default) included; the rug's names slot 0
    // as its base colour (reference 0, word 1).
    records.layers.assign(kLayerCount + 1, sw::emptyRecordLayer());
    const std::uint32_t slot = 0, bitmap = 0, nameOffset = 1;
    std::memcpy(&records.layers[kRug][4], &slot, 4);
    std::array<std::uint8_t, 64> slotRecord{};
    std::memcpy(slotRecord.data(), &bitmap, 4);
    records.slots = {slotRecord};
    // The bitmap: the file's SHA-256, albedo use, BC1 sRGB, the sRGB transfer, its name and
    // its cache key.
    std::array<std::uint8_t, 96> b{};
    const std::array<std::uint8_t, 32> digest = texsvc::sha256(png.data(), png.size());
    std::memcpy(b.data(), digest.data(), 32);
    b[32] = texsvc::kUseAlbedo;
    b[33] = texsvc::kFormatBc1Srgb;
    b[34] = texsvc::kTransferSrgb;
    const float exponent = 1.0f;
    std::memcpy(&b[36], &exponent, 4);
    std::memcpy(&b[44], &nameOffset, 4);
    // The texture cache's key of that encode request, as exporters record it.
    texsvc::EncodeRequest request;
    request.sourceDigest = digest;
    request.use = texsvc::kUseAlbedo;
    request.format = texsvc::kFormatBc1Srgb;
    request.transfer = texsvc::kTransferSrgb;
    const std::string keyText = texsvc::cacheKeyText(request, texsvc::encoderId());
    const std::array<std::uint8_t, 32> key = texsvc::sha256(keyText.data(), keyText.size());
    std::memcpy(&b[56], key.data(), 20);
    records.bitmaps = {b};
    records.strings = std::string(1, '\0') + kRugBitmap + std::string(1, '\0');
    sw::writeFile(folder / "material-records.bin", sw::recordsBytes(records));
}

}  // namespace sample_room
