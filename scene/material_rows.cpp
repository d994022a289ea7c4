/*
 * Builds the 28-word material rows from four side files, each of which must agree with the row
 * count and the face checksum. Optics and emission go into scratch vectors and are merged with
 * defaults; shadows and reflection then write into rows already laid out, so they must run
 * afterwards, and they put back a saved copy on failure. A table that fails its checks is dropped
 * with a notice. A missing companion that the material version requires, or a delta mirror
 * conflict, throws out of readMaterialRows instead.
 */
#include "scene/material_rows.h"

#include "scene/optional_table.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_read_context.h"

#include <cmath>
#include <cstring>
#include <set>

namespace {

// Both limits count as valid; NaN and infinities fail whatever the limits are.
bool finiteIn(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Reads the 16-byte head of a side table and checks it.
bool headMatches(std::ifstream& in, std::uint32_t magic, std::uint32_t count, std::uint32_t size,
                 std::uint32_t checksum, std::uint32_t* head) {
    // Leaves the stream just past the head, so the caller can go straight on to the records.
    readSceneWords(in, head, 4);
    return head[0] == magic && head[1] == count && head[2] == size && head[3] == checksum;
}

// Leaves `optics` empty when the file is missing or refused, which readMaterialRows takes as the
// sign to use defaults.
void readOptics(Asset& asset, SceneLoadState& state, std::vector<float>& optics) {
    const auto path = state.folder / "material-optics.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    const std::uint32_t R = state.rowCount;
    readOptionalTable(
        asset, path, "ignored, IOR and transmission colours use their defaults",
        [&] {
            SceneReadScope scope(path, "the material optics");
            std::uint32_t head[4];
            if (!headMatches(in, fourcc("OPT1"), R, 16, state.faceChecksum, head))
                throw sceneError("Material optics do not match material cache");
            std::vector<float> records(4 * std::size_t(R));
            readSceneRecords(in, records.data(), R);
            for (std::uint32_t r = 0; r < R; ++r)
                if (!finiteIn(records[4 * r], 1.0f, 100.0f)) throw sceneError("Invalid material IOR");
            for (std::uint32_t r = 0; r < R; ++r)
                for (int c = 1; c < 4; ++c)
                    if (!finiteIn(records[4 * r + c], 0.0f, 1.0f)) throw sceneError("Invalid material transmission color");
            // Handed over only after the last check, so a throw leaves `optics` untouched and the
            // restore step has nothing to do.
            optics = std::move(records);
        },
        [] {});
}

void checkEmissionRecord(const std::uint32_t* e, std::uint32_t r, bool emi1) {
    const std::uint32_t flags = e[3];
    // Any nonzero value needs bit 0, with 96 (0x60) as the one exception. So 0x21 passes this line
    // and 0x20 does not. Row 0 must have no flags at all.
    bool ok = flags < 256 && (flags == 0 || (flags & 1) || flags == 96);
    if (r == 0 && flags != 0) ok = false;
    // An EMI1 record holds words 0 to 3 only, so bits 0x10, 0x20 and 0x40 are refused; 0x10 and
    // 0x40 call for values in later words.
    if (emi1 && (flags & 0x70)) ok = false;
    if ((flags & 0x10) && (flags & 0x20)) ok = false;
    if ((flags & 0x40) && !(flags & 0x20)) ok = false;
    if (!ok) throw sceneError("Invalid material emission flags");
    const bool interior = flags & 0x40;
    if (interior) {
        auto f = [&](int w) { return wordAsFloat(e[w]); };
        bool in = finiteIn(f(4), 1, 64) && finiteIn(f(5), 1, 64) && finiteIn(f(6), 0.05f, 10) &&
                  finiteIn(f(7), 0.05f, 0.95f) && finiteIn(f(8), 1, 4096) && finiteIn(f(9), 1, 4096) &&
                  finiteIn(f(10), 0, 65535);
        if (!in) throw sceneError("Invalid interior map parameters");
    }
    for (int w = 0; w < 16; ++w) {
        // Word 3 holds the flags, not a float, and word 11 is not tested for interior records.
        // With flags 0 the raw bits must be zero, so even -0.0 is refused.
        if (w == 3 || (w == 11 && interior)) continue;
        float v = wordAsFloat(e[w]);
        if (!std::isfinite(v) || v < 0 || (flags == 0 && e[w] != 0)) throw sceneError("Invalid material emission radiance");
    }
    if (flags & 0x10) {
        float mid = wordAsFloat(e[11]);
        // Both ends are excluded: a middle of exactly 0 or 1 is refused.
        if (!(mid > 0 && mid < 1)) throw sceneError("Invalid emission gradient middle");
    }
}

void readEmission(Asset& asset, SceneLoadState& state, std::vector<std::uint32_t>& emission) {
    const auto path = state.folder / "material-emission.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    const std::uint32_t R = state.rowCount;
    readOptionalTable(
        asset, path, "ignored, no material emits light",
        [&] {
            SceneReadScope scope(path, "the material emission");
            std::uint32_t head[4];
            readSceneWords(in, head, 4);
            const bool emi1 = head[0] == fourcc("EMI1"), emi2 = head[0] == fourcc("EMI2");
            if (asset.materialVersion == 1 || !(emi1 || emi2) || head[1] != R || head[2] != (emi1 ? 16u : 64u) ||
                head[3] != state.faceChecksum)
                throw sceneError("Material emission does not match PGM2 material cache");
            // Zero-filled at 16 words per row, so a 4-word EMI1 record leaves words 4 to 15 at
            // zero and both formats share one checker and one row layout.
            std::vector<std::uint32_t> records(16 * std::size_t(R), 0u);
            const std::uint32_t perRecord = emi1 ? 4 : 16;
            // For 100 rows this is 1,600 bytes with EMI1 and 6,400 with EMI2.
            requireSceneBytes(in, 4ull * perRecord * R);
            for (std::uint32_t r = 0; r < R; ++r) readSceneWords(in, records.data() + 16 * std::size_t(r), perRecord);
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected material emission payload");
            for (std::uint32_t r = 0; r < R; ++r) checkEmissionRecord(records.data() + 16 * std::size_t(r), r, emi1);
            emission = std::move(records);
        },
        [] {});
}

void readShadows(Asset& asset, SceneLoadState& state) {
    const auto path = state.folder / "material-shadows.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) {
        // These throws lie outside readOptionalTable, so they reach the caller instead of becoming
        // a notice.
        SceneReadScope scope(path, "the material shadows");
        if (asset.materialVersion == 3) throw sceneError("PGM3 requires its material shadow companion");
        if (asset.materialVersion == 9) throw sceneError("PGM9 requires source shadow companion");
        return;
    }
    const std::uint32_t R = state.rowCount;
    // Rows are changed while the file is still being checked: an error at row 50 would leave
    // earlier rows altered, so the whole table is copied for the restore step.
    const std::vector<std::uint32_t> saved = asset.materialRows;
    readOptionalTable(
        asset, path, "ignored, glass casts opaque shadows",
        [&] {
            SceneReadScope scope(path, "the material shadows");
            std::uint32_t head[4];
            if (asset.materialVersion < 2 || !headMatches(in, fourcc("SHD1"), R, 16, state.faceChecksum, head))
                throw sceneError("Material shadows do not match source-shadow material cache");
            std::vector<std::uint8_t> glass(R, 0);
            // In this case the faces are not consulted and every row counts as glass, which
            // relaxes the flag test below.
            if (state.tables && !state.tables->faceRecords) {
                std::fill(glass.begin(), glass.end(), 1);
            } else {
                for (std::uint64_t f = 0; f < state.faceCount; ++f) {
                    std::uint32_t w = asset.faceRecords[4 * f + 3];
                    // The low 16 bits of the fourth word are the material row: 0x10000005 marks
                    // row 5.
                    if ((w & 0x10000000u) && (w & 0xFFFFu) < R) glass[w & 0xFFFFu] = 1;
                }
            }
            for (std::uint32_t r = 0; r < R; ++r) {
                std::uint32_t rec[4];
                readSceneWords(in, rec, 4);
                std::uint32_t* row = state.row(r, asset);
                // row[7] is the emission flags word, copied in by readMaterialRows before this
                // runs. A shadow colour is thus refused on row 0, on rows with emission bit 0 set
                // and on rows not marked as glass.
                const bool flagOk = rec[3] == 0 || (rec[3] == 1 && glass[r] && r != 0 && !(row[7] & 1u));
                if (!flagOk) throw sceneError("Invalid material shadow flags");
                for (int c = 0; c < 3; ++c) {
                    float v = wordAsFloat(rec[c]);
                    if (!finiteIn(v, 0, 1) || (rec[3] == 0 && v != 0)) throw sceneError("Invalid shadow transmission color");
                }
                // Overwrites row words 16 to 19, where the last four emission words were placed. A
                // record with flag 0 leaves them as they are.
                if (rec[3] == 1) std::memcpy(row + 16, rec, 16);
            }
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected material shadow payload");
        },
        [&] { asset.materialRows = saved; });
}

// Bits a reflection record may use: versions up to 5 have six, 6 and 7 add one each, and later
// versions have nine.
std::uint32_t reflectionMask(std::uint32_t version) {
    if (version <= 5) return 0x3F;
    if (version == 6) return 0x7F;
    if (version == 7) return 0xFF;
    return 0x1FF;
}

void readReflection(Asset& asset, SceneLoadState& state) {
    const auto path = state.folder / "material-reflection.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) {
        SceneReadScope scope(path, "the material reflection");
        if (asset.materialVersion >= 6) throw sceneError("PGM6/7 requires source reflection companion");
        return;
    }
    const std::uint32_t R = state.rowCount;
    const std::uint32_t v = asset.materialVersion;
    const char* magic = v <= 6 ? "RFL1" : v == 7 ? "RFL2" : "RFL3";
    const std::uint32_t mask = reflectionMask(v);
    const std::vector<std::uint32_t> saved = asset.materialRows;
    // Assigned only when the file could be opened; a missing file returns earlier and leaves the
    // field as it was.
    state.reflectionTableRead = readOptionalTable(
        asset, path, "ignored, materials use the default reflection",
        [&] {
            SceneReadScope scope(path, "the material reflection");
            std::uint32_t head[4];
            if (!headMatches(in, fourcc(magic), R, 32, state.faceChecksum, head))
                throw sceneError("Material reflection does not match material cache");
            for (std::uint32_t r = 0; r < R; ++r) {
                std::uint32_t rec[8];
                readSceneWords(in, rec, 8);
                const std::uint32_t f = rec[4];
                // Bit 0 must accompany any other bit, 4 needs 2, and 0x20 needs 0x10. So 0x07
                // passes while 0x05 fails.
                if ((f & ~mask) || (r == 0 && f != 0) || (f != 0 && !(f & 1)) || ((f & 4) && !(f & 2)) ||
                    ((f & 0x20) && !(f & 0x10)))
                    throw sceneError("Invalid reflection flags");
                for (int c = 0; c < 3; ++c)
                    if (!finiteIn(wordAsFloat(rec[c]), 0, 1)) throw sceneError("Invalid reflection color");
                // Bits 0x100 and 0x80 both need 0x40, exclude 0x08 and exclude each other.
                if ((f & 0x100) && (!(f & 0x40) || (f & 0x88))) throw sceneError("Invalid mapped diffuse flags");
                if ((f & 0x80) && (!(f & 0x40) || (f & 0x08))) throw sceneError("Invalid float diffuse flags");
                for (int w = 5; w < 8; ++w) {
                    bool ok = (f & 0x80) ? finiteIn(wordAsFloat(rec[w]), 0, 1) : rec[w] == 0;
                    if (!ok) throw sceneError("Invalid float diffuse or reserved reflection data");
                }
                if (!finiteIn(wordAsFloat(rec[3]), 0.000001f, 100)) throw sceneError("Invalid reflection IOR or reserved data");
                // Fills row words 20 to 27, which puts the reflection flags in word 24, where the
                // delta mirror check looks.
                std::memcpy(state.row(r, asset) + 20, rec, 32);
            }
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected reflection payload");
        },
        [&] { asset.materialRows = saved; });
}

}  // namespace

void readMaterialRows(Asset& asset, SceneLoadState& state) {
    const std::uint32_t R = state.rowCount;
    std::vector<float> optics;
    readOptics(asset, state, optics);
    std::vector<std::uint32_t> emission;
    readEmission(asset, state, emission);

    // Row layout: optics in words 0 to 3, emission in 4 to 19, reflection in 20 to 27. A shadow
    // record replaces 16 to 19.
    asset.materialRows.assign(28 * std::size_t(R), 0u);
    for (std::uint32_t r = 0; r < R; ++r) {
        std::uint32_t* row = state.row(r, asset);
        if (optics.empty()) {
            row[0] = floatAsWord(1.33f);
            row[1] = row[2] = row[3] = floatAsWord(1.0f);
        } else {
            std::memcpy(row, optics.data() + 4 * std::size_t(r), 16);
        }
        if (!emission.empty()) std::memcpy(row + 4, emission.data() + 16 * std::size_t(r), 64);
        // Reflection defaults, which remain in force if that table is missing or dropped. The
        // flags in word 24 stay zero.
        row[20] = row[21] = row[22] = floatAsWord(1.0f);
        row[23] = floatAsWord(1.5f);
    }
    readShadows(asset, state);
    readReflection(asset, state);

    // Delta mirrors may not carry other lobes; without a delta-mirror row no face can conflict.
    bool anyDeltaMirror = false;
    for (std::uint32_t r = 0; r < R; ++r) anyDeltaMirror |= (state.row(r, asset)[24] & 0x40u) != 0;
    if (state.faceCount == 0 || !anyDeltaMirror) return;
    // Holds raw pointers into both vectors, so neither may be resized while the scan runs.
    DeltaMirrorConflict test{asset.faceRecords.data(), asset.materialRows.data()};
    if (!parallelFaceScan(state.faceCount, test)) return;
    SceneReadScope scope(state.folder / "material-reflection.bin", "the material reflection");
    throw sceneError("Delta mirror conflicts with material lobes");
}
