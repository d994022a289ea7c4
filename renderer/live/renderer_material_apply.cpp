// Live material edits, the apply pass: a batch the check pass accepted changes the live
// material rows, the host layer parameters, the records of the live pool, the diffuse
// slices and the metal and hidden state of the layers' faces. The material overrides are
// applied again on top, so the effective tables keep them over the host's new values.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "app/process/log_stream.h"
#include "kernels/path/trace_layout.h"
#include "renderer/live/mesh_lookup.h"
#include "renderer/live/texture_slice.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/live_material_helpers.h"

namespace {

constexpr std::size_t kRowWords = kMaterialRowWords;
// A record index counts units of four words, so record r starts at word 4r and the next record of
// this size is r + 16.
constexpr std::uint64_t kRecordWords = 64;

std::uint32_t word(float f) { return std::bit_cast<std::uint32_t>(f); }
float value(std::uint32_t w) { return std::bit_cast<float>(w); }

// Writes three floats at `at`; true when a word changed.
bool writeColour(std::vector<std::uint32_t>& words, std::size_t at, const Vec3f& c) {
    const std::uint32_t next[3] = {word(c.x), word(c.y), word(c.z)};
    bool changed = false;
    // All three words are stored even after the first difference. The comparison is on bits, so
    // 0.0 and -0.0 count as different.
    for (int k = 0; k < 3; ++k) {
        changed = changed || words[at + k] != next[k];
        words[at + k] = next[k];
    }
    return changed;
}

bool writeWord(std::vector<std::uint32_t>& words, std::size_t at, std::uint32_t next) {
    if (words[at] == next) return false;
    words[at] = next;
    return true;
}

std::string rgbText(const Vec3f& c) {
    return log_stream::formatDefault(c.x) + "," + log_stream::formatDefault(c.y) + "," + log_stream::formatDefault(c.z);
}

// Gamma is neutral at 1 and the other amounts at 0. The comparisons are exact, so a tiny amount
// still counts as a correction.
bool identityCorrection(const LiveColourCorrection& c) {
    return !c.invert && c.hue == 0.0f && c.saturation == 0.0f && c.tintStrength == 0.0f && c.brightness == 0.0f &&
           c.contrast == 0.0f && c.gamma == 1.0f;
}

}  // namespace

// Accepts a record handed out from the live pool, or one that lies wholly inside the material
// table. Record 100 covers words 400 to 463, so its end is 464.
bool Renderer::isValidRecordIndex(std::uint32_t record) const {
    if (!live_.liveScene) return false;
    const LiveSceneState& s = *live_.liveScene;
    const std::uint64_t first = 4ull * record, end = first + kRecordWords;
    const std::uint64_t reservedRows = std::uint64_t(s.layerCapacity) * kRowWords;
    // The live pool's records handed out so far, after the reserved rows.
    if (s.recordPoolEnd > 0 && first >= reservedRows && end <= s.recordPoolNext) return true;
    // Index 0 means no record, and records in use must be at least 64 words long for the words
    // edited here to exist.
    return live_.materialOverrideValue >= kRecordWords && record > 0 && end <= s.materialRows.size();
}

// Without a live scene the decision is made on empty tables. The callback lets it test a record
// index before relying on it.
LiveMetalness Renderer::resolveLiveMetalness(std::uint32_t layer, float metalness) const {
    static const std::vector<std::uint32_t> none;
    const LiveSceneState* s = live_.liveScene.get();
    return decideLiveMetalness(s ? s->materialRows : none, s ? s->layerFaceWord : none, layer, metalness,
                               [this](std::uint32_t r) { return isValidRecordIndex(r); });
}

std::uint32_t Renderer::liveSliceFormat() const {
    return textures().fallback ? static_cast<std::uint32_t>(textures().fallback->getDesc().format) : 0u;
}

// Takes the larger of the layer count and the fallback array's size; without a fallback only the
// layer count matters.
std::uint32_t Renderer::liveSliceCapacity() const {
    const std::uint32_t arraySlices =
        textures().fallback ? static_cast<std::uint32_t>(textures().fallback->getDesc().depthOrArraySize) : 0u;
    return std::max(textures().albedoLayerCount, arraySlices);
}

// Layer numbers index the tables without a bounds check here, so the batch must have passed the
// check pass. Host values are edited first, then the effective tables are rebuilt and uploaded,
// then slices, face flags and meshes follow, and the accumulation restarts last.
void Renderer::applyCheckedLiveMaterials(std::span<const LiveMaterialEdit> edits) {
    if (edits.empty() || !live_.liveScene) return;
    LiveSceneState& s = *live_.liveScene;
    MaterialTableState& m = live_.materialTables;
    std::vector<std::uint32_t>& rows = s.materialRows;
    std::vector<std::uint32_t>& params = s.layerWords;

    // 4. Slice images of the layers whose diffuse colour lives in the texture arrays.
    const std::uint32_t sliceSize =
        textures().fallback ? static_cast<std::uint32_t>(textures().fallback->getDesc().width) : 1u;
    std::map<std::uint32_t, live_slice::SliceImage> slices;
    for (const LiveMaterialEdit& e : edits) {
        // Live layers and layers coloured through records do not keep their colour in a slice, so
        // no image is made for them.
        if (s.liveLayers.count(e.layer) || layerColourThroughRecords(e.layer)) continue;
        const std::uint32_t lobe = rows[e.layer * kRowWords + 24];
        // A map wins over a colour in the same edit. A plain colour needs just one pixel.
        if (e.map) {
            slices[e.layer] = live_slice::SliceImage{false, live_slice::loadMaterialMapPixels(*e.map, sliceSize)};
        } else if (e.color && !(lobe & 0x80u)) {
            slices[e.layer] = live_slice::SliceImage{true, {live_slice::solidSlicePixel(e.color->x, e.color->y, e.color->z)}};
        }
    }

    // 5. Per edit, in list order.
    const auto start = std::chrono::steady_clock::now();
    bool rowsChanged = false, paramsChanged = false;
    std::vector<std::pair<std::uint32_t, bool>> metalQueue;
    for (const LiveMaterialEdit& e : edits) {
        const std::uint32_t layer = e.layer;
        const std::size_t row = std::size_t(layer) * kRowWords;
        const bool live = s.liveLayers.count(layer) != 0;
        const std::uint32_t faceWord = s.layerFaceWord[layer];
        if (live) {
            if (e.color) {
                s.liveLayers[layer].colour = *e.color;
                // A colour without a map ends the layer's bitmap. The request and sampled entries
                // are dropped only if the layer was in the bitmap set.
                if (!e.map && s.liveBitmapLayers.erase(layer)) {
                    s.liveBitmapRequests.erase(layer);
                    s.liveBitmapLayersSampled.erase(layer);
                }
            }
        } else if (e.color && (rows[row + 24] & 0x80u)) {
            // With bit 7 set in word 24, the colour lives in words 25 to 27 of the row itself.
            rowsChanged |= writeColour(rows, row + 25, *e.color);
        } else if (e.color || e.map) {
            std::uint32_t lobe = rows[row + 24];
            // Bit 7 can still be set here only for a map without a colour. The zeroed words need
            // no change test of their own, because the cleared bit makes writeWord report the
            // change.
            if (lobe & 0x80u) lobe &= ~0x80u, rows[row + 25] = rows[row + 26] = rows[row + 27] = 0;
            if (lobe & 0x100u) lobe &= ~0x100u, rows[row + 26] = 0;
            rowsChanged |= writeWord(rows, row + 24, lobe);
        }
        if (e.roughness) {
            // Bit 15: the edit's roughness stands over a BSDF record's.
            paramsChanged |= writeWord(params, 4ull * layer, params[4ull * layer] | 4u | trace_layout::kLayerRoughnessOverride);
            // Roughness is held between 0.04 and 1, so an edit of 0 is stored as 0.04.
            paramsChanged |= writeWord(params, 4ull * layer + 3, word(std::clamp(*e.roughness, 0.04f, 1.0f)));
        }
        if (e.normalScale) {
            // Relative to the layer's own strength, however often it is edited.
            const auto base = m.liveNormalStrength.try_emplace(layer, value(params[4ull * layer + 2])).first->second;
            // try_emplace keeps the strength seen at the first edit. With a base of 0.5, a scale
            // of 2 stores 1.0 and a later scale of 1 stores 0.5 again.
            paramsChanged |= writeWord(params, 4ull * layer + 2, word(*e.normalScale * base));
        }
        std::optional<LiveMetalness> decided;
        if (e.metalness) {
            decided = resolveLiveMetalness(layer, *e.metalness);
            if (decided->record) {
                // Bit 11 of the record's first word says that word 58 holds a partial metalness;
                // at zero the bit is cleared and the word is set to 0.
                std::uint32_t& flags = rows[4ull * decided->record];
                const std::uint32_t nextFlags = decided->partial > 0 ? flags | (1u << 11) : flags & ~(1u << 11);
                rowsChanged |= writeWord(rows, 4ull * decided->record, nextFlags);
                rowsChanged |= writeWord(rows, 4ull * decided->record + 58, word(decided->partial));
            }
            // While a layer has an entry in metalOverrides, that entry and not the face word
            // stands for the host's metal state.
            const auto saved = s.metalOverrides.find(layer);
            const bool metalNow = saved != s.metalOverrides.end() ? saved->second != 0 : (faceWord & (1u << 29)) != 0;
            // A layer that stops being metal goes from type 1 to type 3: 0x401 | 6 gives 0x407.
            // This must come before the index of refraction edits, which test for type 3.
            if (metalNow && !decided->metal && (rows[row + 24] & 3u) == 1)
                rowsChanged |= writeWord(rows, row + 24, rows[row + 24] | 6u);
            log_stream::writeLine("LIVE METALNESS layer=" + std::to_string(layer) + " value=" +
                                  log_stream::formatDefault(*e.metalness) + " metal=" + (decided->metal ? "1" : "0") +
                                  " partial=" + log_stream::formatDefault(decided->partial) +
                                  " record=" + std::to_string(decided->record));
        }
        if (e.ior) {
            rowsChanged |= writeWord(rows, row, word(*e.ior));
            if ((rows[row + 24] & 3u) == 3) rowsChanged |= writeWord(rows, row + 23, word(*e.ior));
        }
        // Runs after the general index of refraction, so an explicit reflection value wins in word
        // 23.
        if (e.reflectionIor && (rows[row + 24] & 3u) == 3) rowsChanged |= writeWord(rows, row + 23, word(*e.reflectionIor));
        // A live layer takes a transmission colour only if its face word has the glass bit, bit
        // 28.
        if (e.transmission && (!live || (faceWord & (1u << 28)))) rowsChanged |= writeColour(rows, row + 1, *e.transmission);
        if (e.reflection && !live) rowsChanged |= writeColour(rows, row + 20, *e.reflection);
        if (e.emission) {
            // Bit 0 of word 7 means the row holds its own emission in words 4 to 6; otherwise the
            // emission goes into a record.
            if (rows[row + 7] & 1u) {
                rowsChanged |= writeColour(rows, row + 4, *e.emission);
            } else {
                std::uint32_t record = rows[row + 24] >> 10;
                const float largest = std::max({e.emission->x, e.emission->y, e.emission->z});
                // A new record is taken only for a positive component and while 64 words remain.
                // With recordPoolNext at 6400 the layer gets record 1600 and the pool moves on to
                // 6464.
                if (record == 0 && largest > 0.0f && s.recordPoolNext + kRecordWords <= s.recordPoolEnd) {
                    record = static_cast<std::uint32_t>(s.recordPoolNext / 4);
                    s.recordPoolNext += kRecordWords;
                    // The index sits above the low ten bits, which keep the lobe type and flags.
                    rows[row + 24] = (rows[row + 24] & 0x3FFu) | record << 10;
                    rowsChanged = true;
                }
                if (record != 0 && 4ull * record + kRecordWords <= rows.size()) {
                    const Vec3f clamped{std::max(e.emission->x, 0.0f), std::max(e.emission->y, 0.0f),
                                        std::max(e.emission->z, 0.0f)};
                    // Bit 12 marks the emission in words 60 to 62 as present. It stays set for
                    // black, and negative components are stored as 0.
                    rowsChanged |= writeWord(rows, 4ull * record, rows[4ull * record] | (1u << 12));
                    rowsChanged |= writeColour(rows, 4ull * record + 60, clamped);
                    log_stream::writeLine("LIVE SELF ILLUMINATION layer=" + std::to_string(layer) +
                                          " record=" + std::to_string(record) + " rgb=" + rgbText(*e.emission));
                }
            }
        }
        if (e.metal || decided) {
            // A metalness value decides over a plain metal flag in the same edit.
            const bool wanted = decided ? decided->metal : *e.metal;
            // Under an override only the saved host state changes and the faces are left alone.
            // Otherwise the layer is queued only if its face word differs.
            if (auto saved = s.metalOverrides.find(layer); saved != s.metalOverrides.end())
                saved->second = wanted ? 1 : 0;
            else if (wanted != ((faceWord & (1u << 29)) != 0))
                metalQueue.emplace_back(layer, wanted);
        }
        if (e.cc) {
            if (identityCorrection(*e.cc)) m.liveColourCorrections.erase(layer);
            else m.liveColourCorrections[layer] = *e.cc;
            // Corrections are not part of the host words, so this flag is what makes the effective
            // parameters be rebuilt with them.
            paramsChanged = true;
        }
    }

    // 6. The effective tables: the host's new values with the current overrides on top. The
    // upload runs outside a frame, so it has a command list of its own, run to the end: copies
    // left in the list would be dropped by the next frame's reset and leave the new buffers
    // unfilled (every material of the scene dark, emitters included).
    if (rowsChanged || paramsChanged) {
        // Entry 1 holds the host tables and entry 0 the effective ones, which
        // applyMaterialOverrides builds from the live state.
        scene_.build.materialWords[1] = rows;
        scene_.build.layerHeaders[1] = params;
        // A copy is passed because the call assigns to currentOverrides itself.
        const std::vector<MaterialOverride> current = m.currentOverrides;
        applyMaterialOverrides(current, false);
        resetCommandList();
        uploadDirtyMaterialTables();
        submitAndWait();
        // The staging buffers may go only after the wait, since the copies read from them.
        releaseKeptResources(core_.uploadStaging);
        updateSceneFeatures();
    }

    // 7. Diffuse slices; 8. the faces' metal flag.
    for (const auto& [layer, image] : slices) writeLiveSlice(layer, image);
    for (const auto& [layer, metal] : metalQueue) writeLayerMetal(layer, metal);

    // 9. Opacity: layers below one half are hidden.
    std::vector<FaceRun> opacityRuns;
    std::size_t opacityLayers = 0;
    for (const LiveMaterialEdit& e : edits) {
        if (!e.opacity) continue;
        // An opacity of exactly 0.5 stays visible.
        const bool cutout = *e.opacity < 0.5f;
        // As with metal, an overridden layer only has its saved state changed and needs no mesh
        // rebuild.
        if (auto saved = s.cutoutOverrides.find(e.layer); saved != s.cutoutOverrides.end()) {
            saved->second = cutout ? 1 : 0;
            continue;
        }
        // A layer already in the wanted state adds no runs.
        if ((s.hiddenLayers.count(e.layer) != 0) == cutout) continue;
        if (cutout) s.hiddenLayers.insert(e.layer);
        else s.hiddenLayers.erase(e.layer);
        // The runs are merged so that the meshes are rebuilt in one call, after every layer's
        // hidden state is settled.
        opacityRuns = unionFaceRuns(opacityRuns, s.layerFaceRuns[e.layer]);
        ++opacityLayers;
    }
    std::vector<std::uint32_t> opacityMeshes;
    if (opacityLayers) {
        opacityMeshes = meshesOfFaceRuns(s, opacityRuns);
        rebuildLiveMeshes(opacityMeshes);
    }

    // 10-11.
    restartAfterEdit();
    // The time starts at step 5, so loading the slice images is not included.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log_stream::writeLine("LIVE MATERIALS layers=" + std::to_string(edits.size()) + " textures=" +
                          std::to_string(slices.size()) + " metal=" + std::to_string(metalQueue.size()) +
                          " optics=" + (rowsChanged ? "1" : "0") + " opacity_layers=" + std::to_string(opacityLayers) +
                          " opacity_meshes=" + std::to_string(opacityMeshes.size()) +
                          " ms=" + log_stream::formatDefault(ms));
}
