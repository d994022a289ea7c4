/*
 * Reads the companion files that extend the base materials and links their data to the material
 * rows and the surface table. BSDF records and composites share one extension array, addressed in
 * 16-byte units counted from the start of the rows, and BSDF records must come first because their
 * undo step empties that array. The texture graph adds bits to the surface table, so it must
 * follow readSurfaceMaps, which rebuilds it. BSDF, composite and graph tables go through
 * readOptionalTable with a callback that restores saved state, while a bad surface map file throws
 * straight to the caller.
 */
#include "scene/material_extensions.h"

#include "scene/material_records.h"
#include "scene/optional_table.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_read_context.h"
#include "scene/texture_bc_cache.h"

#include <cmath>
#include <cstring>

namespace {

bool finiteWord(std::uint32_t w) { return std::isfinite(wordAsFloat(w)); }
bool finiteIn(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Gives the flag bits a record of this byte size may use; a 256-byte record may use bits 0 to 12.
// An unknown size gives 0, which the reader treats as a mismatch.
std::uint32_t bsdfMask(std::uint32_t size) {
    switch (size) {
    case 208: return 0x1FF;
    case 256: return 0x1FFF;
    case 512: return 0xFFFF;
    case 576: return 0x3FFFF;
    case 704: return 0x13FFFF;
    case 768: return 0x33FFFF;
    }
    return 0;
}

// Position in 16-byte units of the next word appended to materialExtension.
std::uint64_t nextPosition(const Asset& asset, const SceneLoadState& state) {
    // A row is 28 words, or 7 units, and the extension follows the last row. With 10 rows and 32
    // words already appended the next position is 70 + 8 = 78. The division is exact because both
    // kinds of record are appended in multiples of four words.
    return 7ull * state.rowCount + asset.materialExtension.size() / 4;
}

}  // namespace

void readBsdfRecords(Asset& asset, SceneLoadState& state) {
    const auto path = state.folder / "material-bsdf.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    const std::uint32_t R = state.rowCount;
    // Rows, map references and the counter are changed record by record, so a bad record halfway
    // through would otherwise leave the earlier ones applied. These copies are what the undo
    // callback puts back.
    const std::vector<std::uint32_t> rows = asset.materialRows;
    const std::vector<std::uint8_t> referenced = state.mapReferenced;
    const std::uint64_t unloaded = state.unloadedReferences;
    readOptionalTable(
        asset, path, "ignored, materials use the base BSDF (no coat / sheen / metal edge / rough glass records)",
        [&] {
            SceneReadScope scope(path, "the BSDF records");
            std::uint32_t head[4];
            readSceneWords(in, head, 4);
            const std::uint32_t mask = bsdfMask(head[2]);
            if (head[0] != fourcc("BSD1") || head[1] != R || mask == 0 || head[3] != state.faceChecksum)
                throw sceneError("Material BSDF v2 records do not match material cache");
            const std::size_t words = head[2] / 4;
            // The length is checked against the head before the buffer is allocated.
            requireSceneBytes(in, std::uint64_t(head[2]) * R);
            std::vector<std::uint32_t> records(words * R);
            readSceneWords(in, records.data(), records.size());
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected BSDF v2 payload");
            for (std::uint32_t r = 0; r < R; ++r) {
                std::uint32_t* rec = records.data() + words * r;
                // A zero flag word means the row has no record: its other words are not looked at,
                // nothing is appended and the row keeps its word 24.
                if (rec[0] == 0) continue;
                for (std::size_t w = 1; w < words; ++w)
                    if (!finiteWord(rec[w])) throw sceneError("Invalid BSDF v2 record");
                if (r == 0 || (rec[0] & ~mask)) throw sceneError("Invalid BSDF v2 flags");
                // Only sizes of 512 bytes and up allow this bit in their mask, so a record that
                // gets here has at least 128 words and words 64 to 67 exist.
                if (rec[0] & 0x2000u) {
                    static const std::uint32_t sliceMask[3] = {0x00F, 0x030, 0x1C0};
                    for (int s = 0; s < 3; ++s) {
                        const float slice = wordAsFloat(rec[64 + s]);
                        if (!wholeFloatInRange(slice, 0, 65536)) throw sceneError("Invalid BSDF v2 lobe map slice");
                        const std::uint32_t n = static_cast<std::uint32_t>(slice);
                        if (n == 0) continue;
                        // Slices are numbered from 1, with 0 for none. A slice beyond the loaded
                        // maps is dropped along with its bits in word 67: slice 5 in word 64 with
                        // 3 maps loaded zeroes that word and clears the low four bits of word 67.
                        if (n > state.loadedMaps) {
                            rec[64 + s] = 0;
                            rec[67] &= ~sliceMask[s];
                            ++state.unloadedReferences;
                        } else {
                            state.mapReferenced[n - 1] = 1;
                        }
                    }
                }
                const std::uint64_t position = nextPosition(asset, state);
                // The position has 22 bits in row word 24, above the 10 bits that are kept, so
                // anything larger would lose its top bits in the shift.
                if (position > 0x3FFFFF) throw sceneError("Too many BSDF v2 records");
                asset.materialExtension.insert(asset.materialExtension.end(), rec, rec + words);
                asset.bsdfRecordWords = words;
                std::uint32_t* row = state.row(r, asset);
                // Position 78 is stored as 0x13800, with the row's low 10 bits left in place.
                row[24] = (row[24] & 0x3FFu) | static_cast<std::uint32_t>(position << 10);
            }
        },
        [&] {
            // Clearing the whole array is right only while nothing else has been appended, so no
            // other reader may fill it before this one.
            asset.materialExtension.clear();
            asset.materialRows = rows;
            state.mapReferenced = referenced;
            state.unloadedReferences = unloaded;
        });
}

void readComposites(Asset& asset, SceneLoadState& state) {
    const auto path = state.folder / "material-composite.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    const std::uint32_t R = state.rowCount;
    // Composites are only ever appended, so the old length is enough to undo them and leaves the
    // BSDF records in front untouched.
    const std::size_t extensionBefore = asset.materialExtension.size();
    const std::vector<std::uint32_t> rows = asset.materialRows;
    const std::vector<std::uint8_t> referenced = state.mapReferenced;
    const std::uint64_t unloaded = state.unloadedReferences;
    readOptionalTable(
        asset, path,
        "ignored, composite materials (blend / two-sided / override / wrapper / car paint) show their base layer",
        [&] {
            SceneReadScope scope(path, "the composite materials");
            std::uint32_t head[4];
            readSceneWords(in, head, 4);
            const std::uint32_t N = head[2];
            if (head[0] != fourcc("CMP1") || head[1] != R || N < 1 || N > 1048576 || head[3] != state.faceChecksum)
                throw sceneError("Material composite records do not match material cache");
            requireSceneBytes(in, 4ull * R + 16ull * N);
            std::vector<std::uint32_t> index(R), entries(4 * std::size_t(N));
            readSceneWords(in, index.data(), R);
            readSceneRecords(in, entries.data(), N);
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected composite payload");
            // The integer words go through this test too; small numbers such as a kind of 3 read
            // as tiny finite floats and pass.
            for (std::uint32_t w : entries)
                if (!finiteWord(w)) throw sceneError("Invalid composite record");
            // Taken before anything is appended. The entries go in as one block after the loop, so
            // entry e ends up at base + e.
            const std::uint64_t base = nextPosition(asset, state);
            bool anyComposite = false, layered = false;
            for (std::uint32_t r = 0; r < R; ++r) {
                const std::uint32_t i = index[r];
                if (i == 0) continue;
                // The index counts from 1 so that 0 can mean no composite; index 1 is entry 0. The
                // subtraction is done in 64 bits, which keeps the range sums below from wrapping.
                const std::uint64_t e = i - 1ull;
                std::uint32_t* row = state.row(r, asset);
                // The first three entries must lie inside the table before the header words are
                // read from them.
                if (r == 0 || e + 3 > N) throw sceneError("Invalid composite record header");
                const std::uint32_t kind = entries[4 * e], parts = entries[4 * e + 1], word2 = entries[4 * e + 2];
                if (kind < 1 || kind > 5 || parts < 1 || parts > 10 || word2 >= 4 || (row[24] & 0x80u))
                    throw sceneError("Invalid composite record header");
                const std::uint64_t k = parts;
                // A composite takes 3 header entries and 5 per part, so one with 2 parts starting
                // at entry 0 needs 13 entries. This bound covers all the part accesses below.
                if (e + 5 * k + 3 > N) throw sceneError("Invalid composite record header");
                anyComposite = true;
                if (kind == 3 || kind == 4) layered = true;
                for (std::uint64_t p = 0; p < k; ++p) {
                    std::uint32_t* first = entries.data() + 4 * (e + 3 + 5 * p);
                    const std::uint32_t layer = first[0] & 0xFFFFu;
                    bool layerOk = layer != 0 && layer < R;
                    if (layerOk) {
                        const std::uint32_t* partRow = state.row(layer, asset);
                        // A part must be a plain layer: it may not be a composite itself, so
                        // composites never nest, and bit 0 of its row word 7 must be clear.
                        layerOk = !(first[0] & 0x10000000u) && index[layer] == 0 && !(partRow[7] & 1u);
                    }
                    if (!layerOk) throw sceneError("Invalid composite entry layer");
                    for (int w = 1; w < 4; ++w)
                        if (!(wordAsFloat(first[w]) >= 0)) throw sceneError("Invalid composite weight");
                    std::uint32_t* third = entries.data() + 4 * (e + 3 + 5 * p + 2);
                    const float mask = wordAsFloat(third[2]), channel = wordAsFloat(third[3]);
                    // The sign of the mask picks its source: positive is a map number, negative a
                    // program number, zero no mask. Checking the absolute value keeps both integer
                    // conversions below in range.
                    if (!wholeFloatInRange(std::fabs(mask), 0, 65536) || !wholeFloatInRange(channel, 0, 4))
                        throw sceneError("Invalid composite mask");
                    if (mask > 0) {
                        const std::uint32_t n = static_cast<std::uint32_t>(mask);
                        // A map that is not loaded turns the mask off and is counted; it does not
                        // reject the table.
                        if (n > state.loadedMaps) {
                            third[2] = floatAsWord(0.0f);
                            ++state.unloadedReferences;
                        } else {
                            state.mapReferenced[n - 1] = 1;
                        }
                    } else if (mask < 0) {
                        // Program numbers also start at 1: -3 needs at least 3 programs in the
                        // material records, otherwise the mask is switched off like a missing map.
                        const std::uint32_t program = static_cast<std::uint32_t>(-mask);
                        if (!asset.materialRecords || program > asset.materialRecords->programs.size()) {
                            third[2] = floatAsWord(0.0f);
                            ++state.unloadedReferences;
                        }
                    }
                }
                // Stores the position of the header itself: with a base of 78 and a header at
                // entry 13 the row gets 91.
                row[27] = static_cast<std::uint32_t>(base + e);
            }
            asset.materialExtension.insert(asset.materialExtension.end(), entries.begin(), entries.end());
            // Row 0 can hold no composite, so its word 27 is free for a summary: bit 0 if there is
            // any composite, bit 1 if one is of kind 3 or 4.
            state.row(0, asset)[27] = (anyComposite ? 1u : 0u) | (layered ? 2u : 0u);
        },
        [&] {
            asset.materialExtension.resize(extensionBefore);
            asset.materialRows = rows;
            state.mapReferenced = referenced;
            state.unloadedReferences = unloaded;
        });
}

void readSurfaceMaps(Asset& asset, SceneLoadState& state) {
    const std::uint32_t L = asset.textureLayerCount;
    // Four words per layer, with row 0 in front for values of the whole table; word 0 holds the
    // texture size in use. This happens before the file is opened, so the table exists even
    // without surface maps.
    asset.surfaceTable.assign(4 * (std::size_t(L) + 1), 0u);
    asset.surfaceTable[0] = asset.textureSize;
    // A single texel stands in for the maps until the read below replaces it.
    asset.surfaceTexels.assign(1, asset.recordsOnly ? 0xFFFF8080u : 0u);
    const auto path = state.folder / "surface-maps.bin";
    SceneReadScope scope(path, "the surface maps");
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) {
        if (asset.materialVersion >= 4) throw sceneError("PGM4/5 requires its SFP2 surface companion");
        return;
    }
    std::uint32_t head[4];
    readSceneWords(in, head, 4);
    const bool sfp1 = head[0] == fourcc("SFP1"), sfp2 = head[0] == fourcc("SFP2");
    if ((sfp2 && asset.materialVersion < 4) || (sfp1 && asset.materialVersion >= 4))
        throw sceneError("PGM4/5 requires its SFP2 surface companion");
    // Compared with the size from the material head, as asset.textureSize is 1 for records-only
    // scenes. SFP1 carries no face checksum and must have 0 in that word.
    if ((!sfp1 && !sfp2) || head[1] != state.headTextureSize || head[2] != L ||
        head[3] != (sfp2 ? state.faceChecksum : 0u))
        throw sceneError("Surface maps do not match material cache");
    requireSceneBytes(in, 16ull * L);
    // Starts at word 4 so that layer 1 lands in row 1 and row 0 keeps its own values.
    readSceneRecords(in, asset.surfaceTable.data() + 4, L);
    // The cache replaces the file's texels if it has array 2, or arrays 3 and 4 together; one of
    // that pair alone is not enough.
    const bool inCache = asset.bcCache && (asset.bcCache->findArray(2) >= 0 ||
                                           (asset.bcCache->findArray(3) >= 0 && asset.bcCache->findArray(4) >= 0));
    if (inCache) {
        asset.surfaceMapsInBcCache = true;
        // Steps over the RGBA8 texels that are not needed, so the end-of-file check still applies:
        // 3 layers of 512 by 512 are 3145728 bytes.
        in.seekg(static_cast<std::streamoff>(4ull * head[1] * head[1] * L), std::ios::cur);
    } else if (asset.bcOnly) {
        throw sceneError("The surface maps of this scene are only in materials.k4bc, which has no surface arrays: update the scene");
    } else {
        const std::uint64_t texels = std::uint64_t(head[1]) * head[1] * L;
        readSceneVector(in, path, asset.surfaceTexels, texels);
    }
    // SFP2 adds bit 2, which excludes bit 1: flags of 3 or 5 pass, 6 fails.
    const std::uint32_t flagMask = sfp1 ? 0x3u : 0x7u;
    for (std::uint32_t l = 1; l <= L; ++l) {
        const std::uint32_t* e = asset.surfaceTable.data() + 4 * l;
        const bool ok = !(e[0] & ~flagMask) && !((e[0] & 2) && (e[0] & 4)) && e[1] == 0 &&
                        finiteIn(wordAsFloat(e[2]), 0, 128) && finiteIn(wordAsFloat(e[3]), 0.04f, 1);
        if (!ok) throw sceneError("Invalid surface map settings");
    }
    if (!inCache && !atSceneFileEnd(in)) throw sceneError("Unexpected surface map payload");
    if (inCache && (in.fail() || !atSceneFileEnd(in))) throw sceneError("Unexpected surface map payload");
}

void readTextureGraph(Asset& asset, SceneLoadState& state) {
    const auto path = state.folder / "material-texgraph.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    const std::uint32_t R = state.rowCount;
    // The surface table is saved along with the rows because each accepted record changes both.
    const std::vector<std::uint32_t> rows = asset.materialRows, table = asset.surfaceTable;
    readOptionalTable(
        asset, path, "ignored, vertex-colour / triplanar layers use their UV textures",
        [&] {
            SceneReadScope scope(path, "the texture graph");
            std::uint32_t head[4];
            readSceneWords(in, head, 4);
            if (head[0] != fourcc("TXG1") || head[1] != R || head[2] != 32 || head[3] != state.faceChecksum)
                throw sceneError("Material texture graph does not match material cache");
            for (std::uint32_t r = 0; r < R; ++r) {
                std::uint32_t rec[8];
                readSceneWords(in, rec, 8);
                const std::uint32_t g = rec[3];
                std::uint32_t* row = state.row(r, asset);
                // Word 3 selects the mode. If it is 0 the other seven words must be 0 as well, and
                // the row stays unchanged.
                if (g == 0) {
                    for (int w = 0; w < 8; ++w)
                        if (w != 3 && rec[w] != 0) throw sceneError("Unexpected texture graph data");
                    continue;
                }
                if (r == 0 || row[7] != 0) throw sceneError("Invalid texture graph flags");
                for (int w = 0; w < 8; ++w)
                    if (w != 3 && !finiteWord(rec[w])) throw sceneError("Invalid texture graph row");
                const float w0 = wordAsFloat(rec[0]), w1 = wordAsFloat(rec[1]), w4 = wordAsFloat(rec[4]),
                            w5 = wordAsFloat(rec[5]), w7 = wordAsFloat(rec[7]);
                std::uint32_t bits = 0;
                // The modes are tried in a fixed order, and each refuses flag bits outside its own
                // set, so a record cannot mix two of them. Here bits 8 to 10 hold a number up to
                // 4: 0x240 passes with 2, 0x540 fails with 5.
                if (g & 0x40u) {
                    if ((g & ~0x740u) || ((g >> 8) & 7) > 4) throw sceneError("Invalid texture graph flags");
                    if (!(0 <= w4 && w4 <= w5 && w5 <= 1)) throw sceneError("Invalid instance tint strength");
                    bits = 0x800;
                } else if (!(g & 0x80u) && (g & 0x800u)) {
                    if ((g & ~0x1FF7800u) || !(g & 0x1FF0000u)) throw sceneError("Invalid texture graph flags");
                    if (!(w7 >= 0 && w7 <= 1)) throw sceneError("Invalid UVW randomizer blend");
                    bits = 0x2000;
                } else if (!(g & 0x80u) && g < 64) {
                    const bool kind1 = g == 1, triplanar = (g & 2) && !(g & 1);
                    if (!kind1 && !triplanar) throw sceneError("Invalid texture graph flags");
                    if (triplanar && !(w0 > 0 && w1 >= 0 && w1 <= 1)) throw sceneError("Invalid triplanar scale or blend");
                    // Bit 5 moves up one place before the shift: 0x22 becomes 0x420 and 1 becomes
                    // 0x10. The result stays clear of the surface flags in bits 0 to 2 and of the
                    // 0x800, 0x1000 and 0x2000 marks of the other modes.
                    bits = ((g & 0x1Fu) | ((g & 0x20u) * 2)) << 4;
                } else if (g & 0x80u) {
                    // Word 4 is a count of consecutive rows starting at this one, and all of them
                    // must exist: with 10 rows, row 7 may span 3 rows but not 4.
                    if ((g & ~0x180u) || !wholeFloatInRange(w4, 2, 4096) || r + static_cast<std::uint64_t>(w4) - 1 >= R)
                        throw sceneError("Invalid texture graph flags");
                    bits = 0x1000;
                } else {
                    throw sceneError("Invalid texture graph flags");
                }
                // The record replaces row words 8 to 15 and is copied only after all its checks
                // have passed.
                std::memcpy(row + 8, rec, 32);
                // The bits are added so that the flags from the surface maps survive. The table
                // has rows for texture layers only, so rows of preview emission slots lie beyond
                // its end and are skipped.
                if (4 * std::size_t(r) < asset.surfaceTable.size()) asset.surfaceTable[4 * std::size_t(r)] |= bits;
            }
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected texture graph payload");
        },
        [&] {
            asset.materialRows = rows;
            asset.surfaceTable = table;
        });
}
