// Layers of live additions: a reserved layer takes the constant values of a bundle's layer
// row, then, when the bundle carries one, its full material row, BSDF record (in the live
// record pool) and surface words.
#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "renderer/live/feature_switches.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/switches.h"
#include "scene/material_records.h"

namespace {

constexpr std::size_t kRowWords = kMaterialRowWords;

std::uint32_t word(float f) { return std::bit_cast<std::uint32_t>(f); }
float value(std::uint32_t w) { return std::bit_cast<float>(w); }

// Writes the layer's 4 parameter words into a table, growing it with zeros.
void setParams(std::vector<std::uint32_t>& table, std::uint32_t layer, const std::array<std::uint32_t, 4>& words) {
    if (table.size() < 4ull * (layer + 1)) table.resize(4ull * (layer + 1), 0);
    std::copy(words.begin(), words.end(), table.begin() + 4ull * layer);
}

// The row names an entry of the bundle's record container that has a program or slots.
bool refersToRecord(const AddMaterialRow& row) {
    return row.records && row.record < row.records->layers.size() &&
           row.records->layers[row.record].program() != 0xFFFFFFFFu;
}

}  // namespace

std::uint32_t Renderer::reserveLiveMaterialLayer(const AddLayerRow& row) {
    LiveSceneState& s = *live_.liveScene;
    const std::uint32_t layer = s.layersInUse;
    if (layer >= s.layerCapacity) throw std::runtime_error("No reserved material layer left; press Update Scene");
    s.layersInUse = layer + 1;

    std::uint32_t* r = &s.materialRows[std::size_t(layer) * kRowWords];
    std::fill_n(r, kRowWords, 0u);
    r[0] = word(std::clamp(row.ior, 1.0f, 10.0f));
    if (row.kind == 2) {
        r[1] = r[16] = word(row.red);
        r[2] = r[17] = word(row.green);
        r[3] = r[18] = word(row.blue);
        r[19] = 1;
    }
    const std::array<std::uint32_t, 4> params{4u, 0xFFFFFFu, word(1.0f), word(std::clamp(row.roughness, 0.04f, 1.0f))};
    setParams(scene_.build.layerHeaders[0], layer, params);
    setParams(s.layerWords, layer, params);
    if (s.layerFaceWord.size() <= layer) {
        s.layerFaceWord.resize(layer + 1, 0);
        s.layerMixed.resize(layer + 1, 0);
        s.layerUsed.resize(layer + 1, 0);
        s.layerFaceRuns.resize(layer + 1);
    }
    s.liveLayers[layer] = LiveLayer{0, row.kind, Vec3f{row.red, row.green, row.blue}, row.roughness, row.ior};
    log_stream::writeLine("LIVE MATERIAL LAYER layer=" + std::to_string(layer) + " kind=" + std::to_string(row.kind) +
                          " rgb=" + log_stream::formatDefault(row.red) + "," + log_stream::formatDefault(row.green) +
                          "," + log_stream::formatDefault(row.blue) +
                          " roughness=" + log_stream::formatDefault(row.roughness));
    return layer;
}

bool Renderer::applyAddedMaterialRow(std::uint32_t layer, const AddMaterialRow& row) {
    LiveSceneState& s = *live_.liveScene;
    const bool mapsPossible = refersToRecord(row) && liveMapsAvailable();
    std::uint32_t recordIndex = 0;
    if (row.hasMaterialRow) {
        const std::array<std::uint32_t, 28>& m = row.materialRow;
        std::uint32_t* r = &s.materialRows[std::size_t(layer) * kRowWords];
        r[0] = word(std::clamp(value(m[0]), 1.0f, 100.0f));
        for (int k = 1; k < 4; ++k) r[k] = word(std::clamp(value(m[k]), 0.0f, 1.0f));
        const std::uint32_t flags =
            liveEmitterFlags(std::span<const std::uint32_t, 28>(m), mapsPossible, liveAddEmittersEnabled(), emissionMapsEnabled());
        if (flags != 0) {
            std::copy(m.begin() + 4, m.begin() + 7, r + 4);
            r[7] = flags;
        }
        std::uint32_t lobe = m[24] & 0xFFu;
        std::copy(m.begin() + 20, m.begin() + 28, r + 20);
        if (!(lobe & 0x80u)) r[25] = r[26] = r[27] = 0;

        // The BSDF record, in the pool when it fits. Lobe maps need the texture service, so
        // a record that asks for them keeps its words without them.
        const std::uint64_t size = row.bsdf.size();
        std::uint64_t n = 64;
        if (liveLobeMapsEnabled()) n = std::max<std::uint64_t>(n, (size + 63) / 64 * 64);
        if (size != 0 && n >= size && s.recordPoolNext + n <= s.recordPoolEnd) {
            recordIndex = static_cast<std::uint32_t>(s.recordPoolNext / 4);
            std::uint32_t* record = &s.materialRows[s.recordPoolNext];
            std::fill_n(record, n, 0u);
            std::copy(row.bsdf.begin(), row.bsdf.end(), record);
            s.recordPoolNext += n;
            if (size >= 68) record[64] = record[65] = record[66] = 0;
            record[0] &= ~0x2000u;
            lobe |= recordIndex << 10;
        }
        r[24] = lobe;

        // Surface words.
        float a = value(row.surface[2]), b = value(row.surface[3]);
        if (!std::isfinite(a) || !std::isfinite(b)) a = b = 0.0f;
        const std::array<std::uint32_t, 4> params{row.surface[0] & ~0xBu, 0u, word(a), word(b)};
        setParams(scene_.build.layerHeaders[0], layer, params);
        setParams(s.layerWords, layer, params);
    }
    log_stream::writeLine("LIVE MATERIAL TEXTURES layer=" + std::to_string(layer) +
                          " row=" + (row.hasMaterialRow ? "1" : "0") + " record=" + std::to_string(recordIndex) +
                          " reflection=-1 bitmaps=0 registered=0 textured=" +
                          (s.liveBitmapLayers.count(layer) ? "1" : "0") +
                          (refersToRecord(row) && !liveMapsAvailable() ? " records=unavailable" : ""));
    return false;
}
