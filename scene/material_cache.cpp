/*
 * Turns the material head into the layer, row, texture-size and face counts that the rest of the
 * load works from, fills the face records, and picks where texels and shading normals come from.
 * readMaterialCache has to run first: it sets the counts in the load state and leaves the
 * materials stream where chooseTextureStorage continues reading. The face checksum taken during
 * that read ties the texture cache and the packed normals to these exact face records. The normals
 * step also marks the surface table, so that table must be filled before it.
 */
#include "scene/material_cache.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/crc32.h"
#include "scene/material_records.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_read_context.h"
#include "scene/texture_bc_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// Compares the bytes in memory order, so PGM1 to PGM9 pass; the digit becomes the material version
// later.
bool validMaterialMagic(std::uint32_t magic) {
    const char* c = reinterpret_cast<const char*>(&magic);
    return c[0] == 'P' && c[1] == 'G' && c[2] == 'M' && c[3] >= '1' && c[3] <= '9';
}

bool validTextureSize(std::uint32_t s) { return s == 512 || s == 1024 || s == 2048; }

}  // namespace

void readMaterialCache(Asset& asset, SceneLoadState& state, std::ifstream& materials, std::uint64_t triangles) {
    const Asset::StreamTables* tables = state.tables;
    std::uint32_t head[4] = {};
    if (asset.preview) {
        std::uint32_t stub[2];
        readSceneWords(materials, stub, 2);
        if (stub[0] != fourcc("PGPV") || stub[1] < 1 || stub[1] > 2)
            throw std::runtime_error("Invalid progressive preview stub");
        // Only a version 2 stub carries the emission slot count. A version 1 stub leaves the
        // asset's value as it was.
        if (stub[1] == 2) {
            readSceneWords(materials, &asset.previewEmissionSlots, 1);
            if (asset.previewEmissionSlots > 256) throw std::runtime_error("Invalid progressive preview stub");
        }
        log_stream::Line("PROGRESSIVE PREVIEW scene").field("faces", triangles).field("emission_slots", asset.previewEmissionSlots).write();
        // The preview builds a head of its own so that it goes through the same checks as one read
        // from disk. One layer is added to the emission slots and the slots are subtracted again
        // below: 3 slots give a head count of 4 and 1 texture layer.
        head[0] = fourcc("PGM2");
        head[1] = static_cast<std::uint32_t>(triangles);
        head[2] = 512;
        head[3] = asset.previewEmissionSlots + 1;
    } else if (tables && !state.materialsBinExists) {
        head[0] = tables->materialMagic;
        head[1] = static_cast<std::uint32_t>(tables->faceCount);
        head[2] = tables->textureSize;
        head[3] = tables->layerCount;
    } else {
        readSceneWords(materials, head, 4);
        // The face count is not compared here because the common check below holds it against the
        // tables' count.
        if (tables && (head[0] != tables->materialMagic || head[2] != tables->textureSize ||
                       head[3] != tables->layerCount))
            throw sceneError("materials.bin does not match the stream's material head");
    }
    const std::uint64_t expectedFaces = tables ? tables->faceCount : triangles;
    // A face word keeps its layer in the low 16 bits, which is why the head may not name more than
    // 65535 layers.
    if (!validMaterialMagic(head[0]) || head[1] != expectedFaces || !validTextureSize(head[2]) || head[3] < 1 ||
        head[3] > 65535 || (tables && tables->faceCount > 0xFFFFFFFFull))
        throw sceneError("Invalid scene material cache");
    asset.materialVersion = static_cast<std::uint32_t>(reinterpret_cast<const char*>(&head[0])[3] - '0');
    if (asset.previewEmissionSlots > head[3]) throw sceneError("Invalid scene material cache");
    asset.materialLayerCount = asset.textureLayerCount = head[3] - asset.previewEmissionSlots;
    asset.textureSize = head[2];
    state.headLayerCount = head[3];
    // Layers are numbered from 1 and rows are indexed by layer number, so there is one more row
    // than layers; row 0 belongs to no layer.
    state.rowCount = head[3] + 1;
    state.headTextureSize = head[2];
    state.faceCount = expectedFaces;

    // Face records.
    const std::uint64_t words = 4 * expectedFaces;
    if (tables && tables->faceRecords) {
        // The buffer is taken over without a copy only when the storage holds exactly these
        // records. After that the asset owns them and the storage must not be read for them again.
        if (tables->faceRecordStorage && tables->faceRecordStorage->data() == tables->faceRecords &&
            tables->faceRecordStorage->size() == words) {
            asset.faceRecords = std::move(*tables->faceRecordStorage);
        } else {
            asset.faceRecords.assign(tables->faceRecords, tables->faceRecords + words);
        }
        // Skips the 16-byte head and 16 bytes per face, so the stream stands at the texels just as
        // after a real read; with 10 faces that is offset 176.
        if (state.materialsBinExists) materials.seekg(static_cast<std::streamoff>(16 + 16 * expectedFaces));
    } else if (tables && !state.materialsBinExists) {
        asset.faceRecords.assign(words, 0u);
    } else if (asset.preview) {
        asset.faceRecords.assign(words, 0u);
    } else {
        // The checksum and the layer-assignment scan ride along with the read.
        const bool version1 = asset.materialVersion == 1;
        // Atomic because blocks of the read may be checked on different threads.
        std::atomic<bool> invalid{false};
        readSceneVector(materials, currentSceneReadContext().path, asset.faceRecords, words, &state.faceChecksum,
                        [&](const unsigned char* data, std::uint64_t, std::uint64_t bytes) {
                            const FaceAssignmentInvalid test{reinterpret_cast<const std::uint32_t*>(data), version1,
                                                             state.headLayerCount};
                            // The index counts faces within this block, not within the file. The
                            // first hit ends the block, since only the fact of a bad face is kept;
                            // checkFaceAssignments finds the face and its message.
                            for (std::uint64_t f = 0; f < bytes / 16; ++f)
                                if (test(f)) {
                                    invalid.store(true);
                                    return;
                                }
                        },
                        16);
        // These flags spare checkFaceAssignments a second scan. The other branches leave them
        // alone, so their records are scanned there.
        state.faceChecksumRead = true;
        state.faceAssignmentsScanned = true;
        state.faceAssignmentInvalid = invalid.load();
    }
}

// Each check runs only while no reason has been found, so the log names the first one. An unusable
// cache gives null and not an exception, which leaves it to chooseTextureStorage to decide whether
// the scene can load without it.
std::shared_ptr<texture_bc::CacheFile> openBcTextureCache(const std::filesystem::path& folder,
                                                          std::uint32_t textureSize, std::uint32_t layerCount,
                                                          std::uint32_t faceChecksum) {
    const std::filesystem::path path = folder / "materials.k4bc";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nullptr;
    // Only the first character counts: "0" and "01" both disable the cache, while an empty value
    // leaves it on.
    if (auto v = switches::text("K4_TEXTURE_CACHE"); v && !v->empty() && (*v)[0] == '0') {
        log_stream::writeLine("TEXTURE CACHE disabled by K4_TEXTURE_CACHE=0");
        return nullptr;
    }
    std::shared_ptr<texture_bc::CacheFile> cache;
    std::string reason;
    try {
        cache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(path));
        reason = cache->checkStale(folder);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (reason.empty() && cache->findArray(1) < 0) reason = "no albedo array";
    if (reason.empty()) {
        // Every array has to agree, not just the albedo, because the surface maps may be taken
        // from this cache too.
        for (const texture_bc::ArrayEntry& a : cache->arrays) {
            if (a.size == textureSize && a.layerCount == layerCount) {
                if (a.faceChecksum != faceChecksum) reason = "face checksum differs from materials.bin";
            } else {
                reason = "array dimensions differ from materials.bin";
            }
            if (!reason.empty()) break;
        }
    }
    if (reason.empty()) {
        int albedo = cache->findArray(1);
        const auto& layers = cache->layers[static_cast<std::size_t>(albedo)];
        // One punch-through layer obliges the whole albedo array to be BC1: with 12 layers, 11 in
        // BC1 and one in another format, the cache is refused.
        bool punchThrough = std::any_of(layers.begin(), layers.end(), [](const auto& l) { return (l.flags & texture_bc::kLayerPunchThrough) != 0; });
        if (punchThrough && cache->countLayersOfFormat(albedo, texture_bc::kFormatBc1) != layerCount) reason = "mixed punch-through albedo";
    }
    if (!reason.empty()) {
        log_stream::writeLine("TEXTURE CACHE ignored (" + log_stream::escapeValue(reason) + "), loading RGBA8 arrays");
        return nullptr;
    }
    return cache;
}

// Red lands in the lowest byte and alpha in the highest. Linear 0.5 encodes to about 0.735 and
// rounds to 188, so (0.5, 0.5, 0.5, 1) gives 0xFFBCBCBC.
std::uint32_t recordFallbackColour(const float rgba[4]) {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        float x = rgba[i];
        // NaN is replaced first because clamp would hand it through, and converting it to an
        // integer is undefined.
        x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
        if (i < 3) x = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
        std::uint32_t c = static_cast<std::uint32_t>(std::floor(std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f));
        word |= c << (8 * i);
    }
    return word;
}

void chooseTextureStorage(Asset& asset, SceneLoadState& state, std::ifstream& materials) {
    const std::uint32_t L = asset.textureLayerCount;
    if (asset.materialRecords && asset.bcOnly && !asset.bcCache) {
        asset.recordsOnly = true;
        // Each layer shrinks to a single texel. The size from the file stays in
        // state.headTextureSize, which readSurfaceMaps compares with its own head.
        asset.textureSize = 1;
        asset.textureTexels.assign(L, 0u);
        const auto& layers = asset.materialRecords->layers;
        // Record l fills texel l - 1, as record 0 stands for no layer. Layers beyond the end of
        // the records keep the value 0.
        for (std::uint32_t l = 1; l <= L && l < layers.size(); ++l) {
            auto c = layers[l].fallbackColour();
            asset.textureTexels[l - 1] = recordFallbackColour(c.data());
        }
        log_stream::writeLine("TEXTURE STORAGE records-only (" + std::to_string(L) + " layers at their fallback colour)");
    }
    if (!asset.bcCache) {
        if (asset.bcOnly && !asset.recordsOnly)
            throw sceneError(
                "This scene keeps its textures only in materials.k4bc, which is missing or does not match the scene "
                "files (or K4_TEXTURE_CACHE=0). Update the scene (prepare it again) to rebuild its textures.");
        if (!asset.bcOnly) {
            if (asset.textureSize > 1024) throw sceneError("2048 texture layers need the BC texture cache (materials.k4bc)");
            const std::uint64_t texels = std::uint64_t(asset.textureSize) * asset.textureSize * L;
            if (asset.preview) {
                asset.textureTexels.assign(texels, 0xFF808080u);
            } else {
                // Reads on from the current stream position, so nothing may move the stream
                // between readMaterialCache and this call.
                readSceneVector(materials, currentSceneReadContext().path, asset.textureTexels, texels);
            }
        }
    }
    (void)state;
}

// Works in two steps: a quick yes or no, taken from the read or from a parallel scan, then a
// serial walk only on failure. The walk goes in face order, so the error thrown is that of the
// first bad face.
void checkFaceAssignments(const Asset& asset, const SceneLoadState& state) {
    FaceAssignmentInvalid test{asset.faceRecords.data(), asset.materialVersion == 1, state.headLayerCount};
    const bool failing =
        state.faceAssignmentsScanned ? state.faceAssignmentInvalid : parallelFaceScan(state.faceCount, test);
    if (!failing) return;
    for (std::uint64_t f = 0; f < state.faceCount; ++f) {
        std::uint32_t w = asset.faceRecords[4 * f + 3];
        if ((w & 0x08000000u) && asset.materialVersion == 1) throw sceneError("Pure diffuse material requires a PGM2 cache");
        if ((w & 0x08000000u) && (w & 0x30000000u)) throw sceneError("Pure diffuse material conflicts with metal/glass flags");
        std::uint32_t layer = w & 0xFFFFu;
        // The highest layer number equals the head count, since numbering starts at 1: with 4
        // layers, 4 passes and 5 fails. Layer 0 is accepted only without the 0x40000000 bit.
        if (layer > state.headLayerCount || (layer == 0 && (w & 0x40000000u)))
            throw sceneError("Invalid material layer assignment");
    }
}

void readShadingNormals(Asset& asset, const SceneLoadState& state) {
    const std::uint64_t words = 3 * state.faceCount;
    if (state.tables) {
        // Marks the table just as the NOC1 branch does at its end. readSurfaceMaps reassigns the
        // whole table, so running it after this function would lose the mark.
        if (asset.materialVersion > 4 && asset.surfaceTable.size() >= 2) asset.surfaceTable[1] = 1;
        return;
    }
    if (asset.materialVersion < 5) {
        if (asset.preview) {
            asset.shadingNormals.assign(words, 0u);
            return;
        }
        const auto path = state.folder / "normals.bin";
        SceneReadScope scope(path, "the shading normals");
        std::ifstream in = openSceneFile(path);
        readSceneVector(in, path, asset.shadingNormals, words);
        return;
    }
    const auto path = state.folder / "normals-oct16.bin";
    SceneReadScope scope(path, "the shading normals");
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) throw sceneError("PGM5 requires NOC1 normals");
    std::uint32_t head[4];
    readSceneWords(in, head, 4);
    // The count is in words, three per face, and the checksum must be the one taken while the face
    // records were read, so normals of another face order are refused.
    if (head[0] != fourcc("NOC1") || head[1] != words || head[2] != state.faceChecksum)
        throw sceneError("Invalid NOC1 normal assignment");
    // The checksum and the reserved-component scan ride along with the read.
    std::uint32_t crc = 0;
    std::atomic<bool> reserved{false};
    readSceneVector(in, path, asset.shadingNormals, words, &crc,
                    [&](const unsigned char* data, std::uint64_t, std::uint64_t bytes) {
                        bool found = false;
                        for (std::uint64_t k = 0; k < bytes / 4; ++k) {
                            std::uint32_t w;
                            std::memcpy(&w, data + 4 * k, 4);
                            // Each word packs two 16-bit components and 0x8000 is refused in
                            // either half: 0x80001234 fails by its upper half.
                            found |= (w & 0xFFFFu) == 0x8000u || (w >> 16) == 0x8000u;
                        }
                        if (found) reserved.store(true);
                    });
    // The checksum covers the whole payload, so it can be compared only after the read has
    // finished. A damaged file is reported as such before any reserved component is.
    if (!atSceneFileEnd(in) || crc != head[3]) throw sceneError("Invalid NOC1 normal payload");
    if (reserved.load()) throw sceneError("Reserved NOC1 normal component");
    if (asset.surfaceTable.size() >= 2) asset.surfaceTable[1] = 1;
}
