// Material overrides and viewer materials on the renderer's effective tables: the list is
// checked whole, the material words and layer parameters are rebuilt from the host tables,
// and the frame uploads them when they changed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/ggx.h"
#include "renderer/scene_build/material_override_tables.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/uniform_layers.h"
#include "renderer/scene_build/viewer_material_updates.h"

namespace {

constexpr std::uint32_t kMaxViewerLayers = 65535;

float wordFloat(std::uint32_t w) { return std::bit_cast<float>(w); }

// A record of at least 192 words inside the table with the water flag (bit 21).
bool rowNamesWaterRecord(const std::vector<std::uint32_t>& words, std::uint32_t layer, std::uint64_t recordWords) {
    const std::uint64_t lobe = std::uint64_t(layer) * kMaterialRowWords + 24;
    if (lobe >= words.size() || recordWords < 192) return false;
    const std::uint64_t index = words[lobe] >> 10;
    if (index == 0 || index * 4 + recordWords > words.size()) return false;
    return (words[index * 4] & (1u << 21)) != 0;
}

// Whether a row a face can name asks for the GGX energy table: the scene's rows, the viewer
// layers and the live layers in use (the extension words between them are not rows).
bool rowsAskForGgxEnergy(const std::vector<std::uint32_t>& words, std::uint64_t sceneRows, const MaterialTableState& m,
                         const LiveSceneState* live) {
    for (std::uint64_t layer = 0; layer < sceneRows; ++layer)
        if (layerNeedsGgxEnergy(words, layer)) return true;
    for (std::uint64_t i = 0; i < m.viewerMaterials.size(); ++i)
        if (layerNeedsGgxEnergy(words, m.viewerBaseLayer + i)) return true;
    if (live)
        for (std::uint64_t layer = 0; layer < live->layerUsed.size(); ++layer)
            if (live->layerUsed[layer] && layerNeedsGgxEnergy(words, layer)) return true;
    return false;
}

}  // namespace

std::uint32_t Renderer::viewerLayerBase() const {
    const MaterialTableState& m = live_.materialTables;
    if (m.viewerBaseFixed || live_.viewerLayersPrepared) return m.viewerBaseLayer;
    const std::uint64_t w = live_.liveScene ? live_.liveScene->materialRows.size() : scene_.build.materialWords[1].size();
    const std::uint64_t p = live_.liveScene ? live_.liveScene->layerWords.size() : scene_.build.layerHeaders[1].size();
    return static_cast<std::uint32_t>(viewerLayerBaseOf(w, p / 4));
}

void Renderer::applyMaterialOverrides(const std::vector<MaterialOverride>& overrides, bool fromUser) {
    MaterialTableState& m = live_.materialTables;
    // 1. The host tables every application starts from.
    const std::vector<std::uint32_t>& hostParams = live_.liveScene ? live_.liveScene->layerWords : scene_.build.layerHeaders[1];
    const std::vector<std::uint32_t>& hostRows = live_.liveScene ? live_.liveScene->materialRows : scene_.build.materialWords[1];
    const bool wasDirty = m.layerParamsDirty || m.materialWordsDirty;

    // 2. The working list: the viewer materials' colours merged in.
    std::vector<MaterialOverride> working =
        m.viewerMaterials.empty() ? overrides : mergeViewerMaterialColours(overrides, m.viewerMaterials, viewerLayerBase());
    // 3. The whole list is checked before anything is stored.
    checkMaterialOverrides(working, static_cast<std::uint32_t>(hostParams.size() / 4));
    m.currentOverrides = overrides;

    // 3-5. Parameters with the colour-correction entries.
    std::vector<std::uint32_t> params = buildOverrideParameters(working, hostParams, m.liveColourCorrections);
    if (params != scene_.build.layerHeaders[0]) {
        scene_.build.layerHeaders[0] = std::move(params);
        m.layerParamsDirty = true;
    }

    // 6. Rows and records.
    std::vector<std::uint32_t> rows = hostRows;
    OverrideRowContext context;
    context.layerCount = live_.liveScene ? static_cast<std::uint32_t>(live_.liveScene->layerFaceWord.size())
                                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                          rows.size() / kMaterialRowWords, hostParams.size() / 4));
    context.recordWords = static_cast<std::uint32_t>(live_.materialOverrideValue);
    if (live_.liveScene) {
        const LiveSceneState& s = *live_.liveScene;
        context.glassOf = [&s](std::uint32_t layer) {
            return layer < s.layerFaceWord.size() && (s.layerFaceWord[layer] & (1u << 28));
        };
    } else {
        context.glassOf = [&rows](std::uint32_t layer) {
            const std::uint64_t row = std::uint64_t(layer) * kMaterialRowWords;
            if (row + kMaterialRowWords > rows.size()) return false;
            return std::max({wordFloat(rows[row + 1]), wordFloat(rows[row + 2]), wordFloat(rows[row + 3])}) > 0.2f;
        };
    }
    std::map<std::uint32_t, OverrideWaterHint> hints;
    for (const auto& [layer, hint] : scene_.water.hints) {
        OverrideWaterHint& h = hints[layer];
        if (hint.hostSigmaPerMetre) h.hasAbsorption = true, h.absorption = *hint.hostSigmaPerMetre;
        if (hint.hostShadow) {
            h.hasShadow = true;
            h.shadowColour = {(*hint.hostShadow)[0], (*hint.hostShadow)[1], (*hint.hostShadow)[2]};
            h.shadowOn = (*hint.hostShadow)[3];
        }
    }
    context.waterHintOf = [&hints](std::uint32_t layer) -> const OverrideWaterHint* {
        const auto it = hints.find(layer);
        return it == hints.end() ? nullptr : &it->second;
    };
    const bool newlyWater = applyOverrideRows(working, rows, context);
    // 7. Emission mix.
    std::map<std::uint32_t, EmissionMixEntry> mix;
    for (const auto& [key, v] : m.emissionMix) mix[key] = EmissionMixEntry{{v[0], v[1], v[2]}, v[3]};
    applyEmissionMix(mix, rows, context.layerCount);

    // 8. Water layers for the caustic photons.
    CausticState& c = passes_.caustics;
    if (!c.baseFlags.empty() && !c.waterFlags.empty()) {
        std::vector<std::uint8_t> flags(c.waterFlags.size(), 0);
        const std::uint64_t recordWords = std::max<std::uint64_t>(live_.materialOverrideValue, 52);
        const std::uint32_t end = std::min<std::uint32_t>(context.layerCount, static_cast<std::uint32_t>(flags.size()));
        std::uint32_t count = 0;
        for (std::uint32_t layer = 1; layer < end; ++layer)
            if (rowNamesWaterRecord(rows, layer, recordWords)) flags[layer] = 1, ++count;
        if (setCausticLayerFlags(flags)) log_stream::writeLine("CAUSTICS water layers=" + std::to_string(count));
    }
    // 9. Shadows through water.
    applyWaterShadowPolicy(newlyWater);

    // 10. The effective material words.
    if (rows != scene_.build.materialWords[0]) {
        scene_.build.materialWords[0] = std::move(rows);
        m.materialWordsDirty = true;
    }

    // 11. Metalness, opacity and UV placement on the live faces.
    applyLiveOverrideEffects(working);

    // 12. Whether the pending change is the user's own; the next frame's upload restarts the
    // accumulation.
    if (m.layerParamsDirty || m.materialWordsDirty)
        m.userMaterialEditPending = fromUser && (!wasDirty || m.userMaterialEditPending);
}

void Renderer::setViewerMaterialLayers(const std::vector<ViewerMaterialLayer>& layers, std::uint32_t firstLayer) {
    MaterialTableState& m = live_.materialTables;
    m.viewerMaterials = layers;
    m.viewerBaseLayer = firstLayer;
    live_.viewerLayersPrepared = true;
    const std::vector<MaterialOverride> current = m.currentOverrides;
    applyMaterialOverrides(current, false);
}

void Renderer::setViewerMaterials(const std::vector<ViewerMaterialLayer>& layers) {
    MaterialTableState& m = live_.materialTables;
    if (live_.viewerLayersPrepared) throw std::logic_error("Halcyte layers were prepared in the asset");
    if (sameViewerMaterials(layers, m.viewerMaterials)) return;

    // 3-4. The base is fixed the first time; the count is checked before any table changes.
    std::uint64_t baseWords = m.viewerBaseWords, baseFloats = m.viewerBaseFloats;
    std::uint32_t baseLayer = m.viewerBaseLayer;
    if (!m.viewerBaseFixed) {
        baseWords = live_.liveScene ? live_.liveScene->materialRows.size() : scene_.build.materialWords[1].size();
        baseFloats = live_.liveScene ? live_.liveScene->layerWords.size() : scene_.build.layerHeaders[1].size();
        baseLayer = static_cast<std::uint32_t>(viewerLayerBaseOf(baseWords, baseFloats / 4));
    }
    if (layers.size() + baseLayer > kMaxViewerLayers)
        throw std::runtime_error("Too many materials (the renderer takes 65,535 layers)");

    // Everything a refused re-application must put back.
    const MaterialTableState savedState = m;
    const std::vector<std::uint32_t> savedWords[2] = {scene_.build.materialWords[0], scene_.build.materialWords[1]};
    const std::vector<std::uint32_t> savedParams[2] = {scene_.build.layerHeaders[0], scene_.build.layerHeaders[1]};
    std::vector<std::uint32_t> savedRows, savedLayerWords, savedFaceWord;
    std::vector<std::uint8_t> savedMixed, savedUsed;
    std::vector<std::vector<FaceRun>> savedRuns;
    if (live_.liveScene) {
        savedRows = live_.liveScene->materialRows;
        savedLayerWords = live_.liveScene->layerWords;
        savedFaceWord = live_.liveScene->layerFaceWord;
        savedMixed = live_.liveScene->layerMixed;
        savedUsed = live_.liveScene->layerUsed;
        savedRuns = live_.liveScene->layerFaceRuns;
    }
    try {
        m.viewerBaseWords = baseWords;
        m.viewerBaseFloats = baseFloats;
        m.viewerBaseLayer = baseLayer;
        m.viewerBaseFixed = true;

        // 5. Rows and parameters with the viewer layers appended after the base.
        const std::uint32_t layerCount = live_.liveScene ? static_cast<std::uint32_t>(live_.liveScene->layerFaceWord.size())
                                                    : static_cast<std::uint32_t>(scene_.build.materialWords[1].size() / kMaterialRowWords);
        auto rebuild = [&](std::vector<std::uint32_t>& words, std::vector<std::uint32_t>& params) {
            words.resize(baseWords, 0);
            params.resize(std::min<std::uint64_t>(params.size(), baseFloats));
            appendViewerMaterialRows(layers, baseLayer, words, params, layerCount);
        };
        if (live_.liveScene) rebuild(live_.liveScene->materialRows, live_.liveScene->layerWords);
        if (!scene_.build.materialWords[1].empty() || !live_.liveScene) {
            std::vector<std::uint32_t> params = scene_.build.layerHeaders[1];
            rebuild(scene_.build.materialWords[1], params);
            scene_.build.layerHeaders[1] = std::move(params);
        }
        if (live_.liveScene) scene_.build.layerHeaders[1] = live_.liveScene->layerWords;

        // 6-7. The viewer layers' face words.
        m.viewerLayerWords.assign(layers.size(), 0);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const std::uint32_t source = layers[i].baseLayer;
            const std::uint32_t sourceWord = live_.liveScene && source != 0 && source < live_.liveScene->layerFaceWord.size()
                                                 ? live_.liveScene->layerFaceWord[source]
                                                 : 0u;
            m.viewerLayerWords[i] = packedLayerBits(layers[i], sourceWord);
        }
        if (live_.liveScene) {
            LiveSceneState& s = *live_.liveScene;
            const std::size_t need = layers.size() + baseLayer;
            if (s.layerFaceWord.size() < need) {
                s.layerFaceWord.resize(need, 0);
                s.layerMixed.resize(need, 0);
                s.layerUsed.resize(need, 0);
                s.layerFaceRuns.resize(need);
            }
            for (std::size_t i = 0; i < layers.size(); ++i) {
                s.layerFaceWord[baseLayer + i] = (baseLayer + static_cast<std::uint32_t>(i)) | m.viewerLayerWords[i];
                s.layerUsed[baseLayer + i] = 1;
                s.layerMixed[baseLayer + i] = 0;
            }
        }

        // 8. The new list, and the current overrides re-applied over it.
        m.viewerMaterials = layers;
        live_.viewerLayersAppended = true;
        const std::vector<MaterialOverride> current = m.currentOverrides;
        applyMaterialOverrides(current, false);
    } catch (...) {
        m = savedState;
        scene_.build.materialWords[0] = savedWords[0];
        scene_.build.materialWords[1] = savedWords[1];
        scene_.build.layerHeaders[0] = savedParams[0];
        scene_.build.layerHeaders[1] = savedParams[1];
        live_.viewerLayersAppended = !savedState.viewerMaterials.empty();
        if (live_.liveScene) {
            live_.liveScene->materialRows = std::move(savedRows);
            live_.liveScene->layerWords = std::move(savedLayerWords);
            live_.liveScene->layerFaceWord = std::move(savedFaceWord);
            live_.liveScene->layerMixed = std::move(savedMixed);
            live_.liveScene->layerUsed = std::move(savedUsed);
            live_.liveScene->layerFaceRuns = std::move(savedRuns);
        }
        throw;
    }

    // 9-10.
    restartAfterEdit();
    log_stream::writeLine("VIEWER MATERIALS layers=" + std::to_string(layers.size()) + " base=" +
                          std::to_string(baseLayer) + " optics_floats=" + std::to_string(scene_.build.materialWords[0].size()) +
                          " metadata_words=" + std::to_string(scene_.build.layerHeaders[0].size()));
}

bool Renderer::uploadDirtyMaterialTables() {
    MaterialTableState& m = live_.materialTables;
    if (!m.materialWordsDirty && !m.layerParamsDirty) return false;
    // Commands recorded before may still read the old buffers: they are kept alive.
    if (m.materialWordsDirty) {
        const std::vector<std::uint32_t>& words = scene_.build.materialWords[0];
        if (scene_.materialRowsBuffer) core_.keptAlive.push_back(std::move(scene_.materialRowsBuffer));
        scene_.materialRowsBuffer = uploadScenePiece(words.data(), words.size() * 4, "material rows");
        m.materialWordsDirty = false;
        // A row added or edited after the build may be the first to ask for the GGX energy
        // table while the built-in one is bound. The table goes on the list being recorded
        // (a frame's, or a live edit's run to the end), so no trace sees the new view before
        // its copies have run; the built-in table is kept until then.
        TextureSets& t = scene_.textures;
        if (t.ggxTable && t.ggxTable->getDesc().width == 1 &&
            rowsAskForGgxEnergy(words, scene_.build.materialRowCount, m, live_.liveScene.get())) {
            try {
                const GgxEnergyTable table = readGgxEnergyTable(core_.kernelFolder / "ggx-energy.bin");
                core_.keptAlive.push_back(std::move(t.ggxTable));
                t.ggxTable = uploadFloatTextureArray(table.texels, table.side, 1, kGgxTableSlot, nullptr);
            } catch (const std::exception& e) {
                // The scene itself did without the file: the added rows keep the built-in table.
                log_stream::writeLine(std::string("GGX TABLE unavailable reason=\"") + e.what() + "\"");
            }
        }
    }
    if (m.layerParamsDirty) {
        uploadLayerHeaders();
        m.layerParamsDirty = false;
    }
    m.userMaterialEditPending = false;
    return true;
}

void Renderer::uploadLayerHeaders() {
    const std::vector<std::uint32_t> headers =
        kernelLayerHeaders(scene_.build.layerHeaders[0], scene_.textures.uniformAlbedo, scene_.textures.albedoLayerCount);
    if (scene_.layerHeadersBuffer) core_.keptAlive.push_back(std::move(scene_.layerHeadersBuffer));
    scene_.layerHeadersBuffer = uploadScenePiece(headers.data(), headers.size() * 4, "layer headers");
}
