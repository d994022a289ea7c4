/*
 * Reads the optional second UV set, reflection bitmaps and reflection maps of a scene folder,
 * checks them against the loaded rows and checksum, and links them to the material rows. Order
 * matters: readReflectionBitmaps comes before readReflectionMaps, which needs its row index and
 * its reset of the maps. applyReflectionReferences then settles which rows have a map, and
 * appendReflectionBitmapRecords turns the provisional bitmap references into final positions. Row
 * word 24 holds the flags and words 25 and 26 the references throughout. A rejected table falls
 * back to constants, with the row index, records and map counts in SceneLoadState cleared to
 * match.
 */
#include "scene/reflection_tables.h"

#include "app/process/log_stream.h"
#include "scene/feature_switches.h"
#include "scene/material_records.h"
#include "scene/optional_table.h"
#include "scene/reflection_bitmap_budget.h"
#include "scene/scene_read_context.h"
#include "scene/texture_budget.h"

#include <tbb/info.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <thread>
#include <utility>

namespace {

// Maps beyond this count are still read and checked but not kept. The notice in readReflectionMaps
// spells out 2048, so both must change together.
constexpr std::uint32_t kMaxLoadedMaps = 2048;

// 0x3C00 is 1.0 as a half float, and non-negative halves sort like integers, so one comparison
// covers 0 to 1. Negative zero is accepted; infinities, NaN and other negative values are not.
bool halfInUnitRange(std::uint16_t h) { return h <= 0x3C00u || h == 0x8000u; }

std::uint64_t bytesPerTexel(std::uint32_t format) { return format == 1 ? 1 : format == 2 ? 2 : 4; }

// Must agree with reflectionBitmapLevelBytes: the reduction counts with that function, while the
// payload check and the skipped bytes here use this one.
std::uint64_t levelBytes(std::uint32_t w, std::uint32_t h, std::uint32_t level, std::uint32_t format) {
    return std::uint64_t(std::max(w >> level, 1u)) * std::max(h >> level, 1u) * bytesPerTexel(format);
}

// Halves the larger edge down to 1: 300 x 200 passes 150, 75, 37, 18, 9, 4, 2 and 1, which makes 9
// levels.
std::uint32_t fullMipCount(std::uint32_t w, std::uint32_t h) {
    std::uint32_t m = std::max(w, h), levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

// Clearing the lowest set bit leaves zero only for a power of two: 64 & 63 is 0, but 96 & 95 is
// 64.
bool powerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Leaves one 1 x 1 map whose four channels are 1.0, so the texel array is not empty and agrees
// with the size and count.
void resetMaps(Asset& asset) {
    asset.reflectionMapTexels.assign(4, 0x3C00u);
    asset.reflectionMapSize = 1;
    asset.reflectionMapCount = 1;
}

// The first 32 bytes of a file entry. The payload offset counts from the start of the file.
struct BitmapEntry {
    std::uint32_t format, width, height, mips;
    std::uint64_t offset, size;
};

}  // namespace

// The file holds a 20-byte head, n tables of first triangle, triangle count and first word, then
// three words per triangle. A missing file is silent; any mismatch drops the whole set with a
// notice and the load goes on.
void readSecondUvSet(Asset& asset, const SceneLoadState& state) {
    const auto path = state.folder / "face-uv2.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    try {
        std::uint32_t head[5];
        in.read(reinterpret_cast<char*>(head), 20);
        const std::uint64_t meshCount = asset.meshes.size();
        if (!in || head[0] != fourcc("FUV2") || head[1] != 1 || head[3] != state.faceCount ||
            head[4] != state.faceChecksum || head[2] < 1 || head[2] > meshCount)
            throw std::runtime_error("face-uv2.bin does not match the face table");
        const std::uint32_t n = head[2];
        // The head has already been consumed, so its 20 bytes are added back to get the full file
        // size.
        const std::uint64_t fileBytes = remainingSceneBytes(in) + 20;
        if (fileBytes < 20 + 12ull * n) throw std::runtime_error("face-uv2.bin size");
        std::vector<std::uint32_t> tables(3 * std::size_t(n));
        in.read(reinterpret_cast<char*>(tables.data()), 12 * std::streamsize(n));
        std::uint64_t running = 0;
        for (std::uint32_t t = 0; t < n; ++t) {
            // Tables must follow each other without gaps. With 10 and 4 triangles the starts are 0
            // and 30 and the total is 42 words.
            if (tables[3 * t + 2] != running) throw std::runtime_error("face-uv2.bin table out of order");
            running += 3ull * tables[3 * t + 1];
        }
        // The total must fit 32-bit positions and match the file exactly before it is used to size
        // the array.
        if (running > 0xFFFFFFFEull || fileBytes != 20 + 12ull * n + 4 * running)
            throw std::runtime_error("face-uv2.bin size");
        asset.uv2Words.resize(running);
        in.read(reinterpret_cast<char*>(asset.uv2Words.data()), static_cast<std::streamsize>(4 * running));
        if (!in) throw std::runtime_error("face-uv2.bin size");
        // 0xFFFFFFFF marks a mesh without a second UV table.
        asset.uv2MeshStart.assign(meshCount, 0xFFFFFFFFu);
        for (std::uint32_t t = 0; t < n; ++t) {
            auto it = std::find_if(asset.meshes.begin(), asset.meshes.end(),
                                   [&](const AssetMesh& m) { return m.firstTriangle == tables[3 * t]; });
            // A table has to cover a whole mesh; matching the first triangle alone is not enough.
            if (it == asset.meshes.end() || it->triangleCount != tables[3 * t + 1])
                throw std::runtime_error("face-uv2.bin mesh mismatch");
            // Stored in faces, not words: a start of 30 becomes 10. The division is exact because
            // every start is a sum of multiples of three.
            asset.uv2MeshStart[static_cast<std::size_t>(it - asset.meshes.begin())] = tables[3 * t + 2] / 3;
        }
        log_stream::Line("UV2").field("tables", n).field("faces", running / 3).write();
    } catch (const std::exception& e) {
        // Both arrays are emptied together, as the error may come after one or both were filled.
        asset.uv2MeshStart.clear();
        asset.uv2Words.clear();
        asset.notices.push_back(std::string("Second UV channel ignored: ") + e.what());
    }
}

// Every row starts without a bitmap, so the later steps work unchanged when the file is missing or
// rejected. Row index and records are built in locals and handed to the state only after all
// checks and reads have passed.
void readReflectionBitmaps(Asset& asset, SceneLoadState& state) {
    const std::uint32_t R = state.rowCount;
    state.bitmapRowIndex.assign(R, 0u);
    state.bitmapRecords.clear();
    asset.reflectionBitmaps.clear();
    const auto path = state.folder / "reflection-bitmaps.bin";
    std::ifstream in = openSceneFile(path);
    if (in.is_open()) {
        readOptionalTable(
            asset, path, "ignored, reflection-mapped materials use their constants",
            [&] {
                SceneReadScope scope(path, "the reflection bitmaps");
                unsigned char headBytes[64];
                readSceneBytes(in, headBytes, 64);
                std::uint32_t h[16];
                std::memcpy(h, headBytes, 64);
                std::uint64_t T;
                // T, the byte offset of the tables, is stored in header words 6 and 7.
                std::memcpy(&T, headBytes + 24, 8);
                const std::uint32_t B = h[3], C = h[4], F = h[8], flags = h[9];
                bool ok = state.reflectionTableRead && h[0] == fourcc("RFB1") && h[1] == 1 && h[2] == R && B >= 1 &&
                          B <= 16383 && C >= 1 && C <= R && h[5] == state.faceChecksum && T >= 64 &&
                          (F == 0 || (powerOfTwo(F) && F <= 4096)) && flags <= 1;
                for (int w = 10; w < 16; ++w) ok = ok && h[w] == 0;
                const std::uint64_t fileBytes = remainingSceneBytes(in) + 64;
                // The bytes that must follow T: with R = 10, C = 2, B = 3 and 32-byte entries that
                // is 40 + 96 + 96 = 232.
                const std::uint64_t tail = 4ull * R + 48ull * C + std::uint64_t(B) * (flags ? 64 : 32);
                // T is compared with the file size first so that the subtraction cannot wrap.
                if (!ok || T > fileBytes || fileBytes - T != tail)
                    throw sceneError("Reflection bitmaps do not match material cache");
                // The payloads lie between the header and the tables, so they are jumped over here
                // and visited by offset later.
                in.seekg(static_cast<std::streamoff>(T));
                std::vector<std::uint32_t> rowIndex(R), records(12 * std::size_t(C));
                readSceneWords(in, rowIndex.data(), R);
                readSceneWords(in, records.data(), records.size());
                std::vector<BitmapEntry> entries(B);
                for (std::uint32_t b = 0; b < B; ++b) {
                    unsigned char e[32];
                    readSceneBytes(in, e, 32);
                    std::memcpy(&entries[b].format, e, 4);
                    std::memcpy(&entries[b].width, e + 4, 4);
                    std::memcpy(&entries[b].height, e + 8, 4);
                    std::memcpy(&entries[b].mips, e + 12, 4);
                    std::memcpy(&entries[b].offset, e + 16, 8);
                    std::memcpy(&entries[b].size, e + 24, 8);
                    // Long entries carry another 32 bytes that are not used here; skipping them
                    // keeps the next entry aligned.
                    if (flags) in.seekg(32, std::ios::cur);
                }
                for (std::uint32_t r = 0; r < R; ++r) {
                    const std::uint32_t v = rowIndex[r], f = state.row(r, asset)[24];
                    // An index is one-based, with 0 for no bitmap, and row 0 may not have one. A
                    // row with a bitmap needs flag bits 0 and 3 set and bit 7 clear: 0x9 passes,
                    // 0x1 and 0x89 do not.
                    if (v > C || (r == 0 && v != 0) || (v != 0 && ((f & 0x9u) != 0x9u || (f & 0x80u))))
                        throw sceneError("Invalid reflection bitmap assignment");
                }
                for (std::uint32_t c = 0; c < C; ++c) {
                    const std::uint32_t* rec = records.data() + 12 * std::size_t(c);
                    // Word 0 names the bitmap, zero-based. The float words must be finite, since
                    // they go into the material data unchanged.
                    bool good = rec[0] < B && rec[1] <= 3 && rec[2] == 0 && rec[3] == 0 && rec[7] == 0 && rec[11] == 0;
                    for (int w : {4, 5, 6, 8, 9, 10}) good = good && std::isfinite(wordAsFloat(rec[w]));
                    if (!good) throw sceneError("Invalid reflection bitmap record");
                }
                std::uint64_t total = 0;
                for (const BitmapEntry& e : entries) {
                    if (e.format < 1 || e.format > 4 || e.width < 1 || e.width > 16384 || e.height < 1 ||
                        e.height > 16384 || e.mips != fullMipCount(e.width, e.height))
                        throw sceneError("Invalid reflection bitmap");
                    std::uint64_t sum = 0;
                    for (std::uint32_t m = 0; m < e.mips; ++m) sum += levelBytes(e.width, e.height, m, e.format);
                    // Written as a subtraction after the offset test, so a huge offset or size
                    // cannot overflow the check.
                    if (e.size != sum || e.offset < 64 || e.offset > T || e.size > T - e.offset)
                        throw sceneError("Invalid reflection bitmap payload");
                    total += e.size;
                }

                // Budget and floor.
                const ReflectionBitmapBudget budgeted = reflectionBitmapBudget(C, F);
                const std::uint64_t budget = budgeted.budget;
                const std::uint32_t floor = budgeted.floor;
                // With the texture service on, no level is dropped and no payload is read; the
                // entries carry only format, size and mip count.
                const bool served = readFeatureSwitches().textureService;
                std::vector<std::uint32_t> dropped(B, 0);
                if (!served) {
                    std::vector<ReflectionBitmapSize> sizes(B);
                    for (std::uint32_t b = 0; b < B; ++b)
                        sizes[b] = {entries[b].format, entries[b].width, entries[b].height, entries[b].mips};
                    dropped = reduceReflectionBitmaps(sizes, total, budgeted);
                }
                std::uint32_t reduced = 0;
                std::uint64_t kept = 0;
                asset.reflectionBitmaps.resize(B);
                for (std::uint32_t b = 0; b < B; ++b) {
                    const BitmapEntry& e = entries[b];
                    const std::uint32_t d = dropped[b];
                    reduced += d > 0;
                    ReflectionBitmap& out = asset.reflectionBitmaps[b];
                    out.format = e.format;
                    out.width = std::max(e.width >> d, 1u);
                    out.height = std::max(e.height >> d, 1u);
                    out.mipCount = e.mips - d;
                    std::uint64_t skip = 0;
                    // The dropped levels are the largest and come first in the payload, so reading
                    // starts after them.
                    for (std::uint32_t m = 0; m < d; ++m) skip += levelBytes(e.width, e.height, m, e.format);
                    kept += e.size - skip;
                    if (served) continue;
                    // seekg has no effect on a stream in a failed state, so leftover state bits
                    // are cleared before each jump.
                    in.clear();
                    in.seekg(static_cast<std::streamoff>(e.offset + skip));
                    out.payload.resize(e.size - skip);
                    readSceneBytes(in, out.payload.data(), out.payload.size());
                }
                log_stream::Line line("REFLECTION BITMAPS");
                line.field("bitmaps", B).field("records", C).field("bytes", kept).field("reduced", reduced);
                line.field("budget_mb", budget >> 20).field("floor", floor);
                if (served) line.field("served_by", "texture-service");
                line.write();
                state.bitmapRowIndex = std::move(rowIndex);
                state.bitmapRecords = std::move(records);
            },
            [&] {
                // Puts back the empty state from the start of the function, including bitmaps
                // already resized or partly filled.
                state.bitmapRowIndex.assign(R, 0u);
                state.bitmapRecords.clear();
                asset.reflectionBitmaps.clear();
            });
    }
    // Runs with or without a bitmap file. readReflectionMaps returns early when its own file is
    // missing and relies on this default.
    resetMaps(asset);
}

// Checks every row's assignment and every map first, and changes the asset only once the file has
// proved complete. Maps that exceed the budget are shrunk, and references to maps that are not
// loaded become 0.
void readReflectionMaps(Asset& asset, SceneLoadState& state) {
    const std::uint32_t R = state.rowCount;
    state.loadedMaps = 0;
    state.mapReferenced.clear();
    const auto path = state.folder / "reflection-maps.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    // Kept so that the reset below can undo row changes made before a failure.
    const std::vector<std::uint32_t> rowsBefore = asset.materialRows;
    readOptionalTable(
        asset, path, "ignored, mapped reflection / diffuse / lobe / mask inputs use their constants",
        [&] {
            SceneReadScope scope(path, "the reflection maps");
            std::uint32_t h[8];
            readSceneWords(in, h, 8);
            const std::uint32_t v = asset.materialVersion;
            const std::uint32_t N = h[2], S = h[3];
            if (!state.reflectionTableRead || h[0] != fourcc(v <= 7 ? "RFM1" : "RFM2") || h[1] != R || N < 1 ||
                !powerOfTwo(S) || S > 4096 || h[4] != state.faceChecksum || h[5] != 16 || h[6] != 0 || h[7] != 0)
                throw sceneError("Reflection maps do not match material cache");
            const std::uint32_t K = std::min(N, kMaxLoadedMaps);
            const std::uint64_t budget = reflectionMapBudgetBytes();
            std::uint32_t s = S;
            while (s > 1 && budget < std::uint64_t(s) * s * K * 8) s /= 2;
            const std::uint64_t mapBytes = std::uint64_t(S) * S * 8;
            // Demands the bytes for all rows and maps before the arrays sized from the header are
            // allocated.
            requireSceneBytes(in, 16ull * R + mapBytes * N);

            std::vector<std::uint32_t> assign(4 * std::size_t(R));
            readSceneRecords(in, assign.data(), R);
            for (std::uint32_t r = 0; r < R; ++r) {
                const std::uint32_t* a = assign.data() + 4 * std::size_t(r);
                const std::uint32_t f = state.row(r, asset)[24];
                // a[0] is the reflection slice and a[1] the diffuse slice, both one-based with 0
                // for none. Row 0 has neither, any slice needs flag bit 0, and a diffuse slice
                // needs material version 8 and bit 8.
                if (a[0] > N || a[1] > N || (v < 8 && a[1] != 0) || a[2] != 0 || a[3] != 0 ||
                    (r == 0 && (a[0] || a[1])) || ((a[0] || a[1]) && !(f & 1u)) || (a[1] && !(f & 0x100u)))
                    throw sceneError("Invalid reflection/diffuse map assignment");
                if ((f & 0x80u) && (a[0] || a[1])) throw sceneError("Float diffuse conflicts with color map");
                const bool bitmap = r < state.bitmapRowIndex.size() && state.bitmapRowIndex[r] != 0;
                // A slice and a bitmap share row word 25, so a row can have only one of them.
                if (a[0] && bitmap) throw sceneError("Reflection map slice conflicts with reflection bitmap");
                // Bit 3 must be set exactly when the row has a slice or a bitmap. This is why the
                // bitmap index has to be filled before this function runs.
                if (((a[0] || bitmap) ? 1u : 0u) != ((f >> 3) & 1u))
                    throw sceneError("Missing or unexpected reflection map assignment");
                if ((a[1] ? 1u : 0u) != ((f >> 8) & 1u)) throw sceneError("Missing or unexpected diffuse map assignment");
            }
            std::vector<std::uint16_t> texels(std::uint64_t(s) * s * 4 * K);
            std::vector<std::uint16_t> map(std::uint64_t(S) * S * 4);
            const unsigned workers = std::min(static_cast<unsigned>(std::max(1, tbb::info::default_concurrency())), 8u);
            // Runs over all N maps, also those past K, so that their values are checked and the
            // stream reaches the end of the file.
            for (std::uint32_t m = 0; m < N; ++m) {
                readSceneBytes(in, map.data(), mapBytes);
                for (std::uint16_t x : map)
                    if (!halfInUnitRange(x)) throw sceneError("Invalid reflection texture value");
                if (m >= K) continue;
                std::uint16_t* out = texels.data() + std::uint64_t(s) * s * 4 * m;
                if (s == S) {
                    std::copy(map.begin(), map.end(), out);
                } else {
                    std::vector<std::thread> pool;
                    // The calling thread takes share 0 and the pool the others. All are joined
                    // before the next map overwrites the shared source buffer. S / s is exact
                    // because both are powers of two.
                    for (unsigned k = 1; k < workers; ++k)
                        pool.emplace_back(downsampleReflectionMapRows, map.data(), S, S / s, out, s, k, workers);
                    downsampleReflectionMapRows(map.data(), S, S / s, out, s, 0, workers);
                    for (std::thread& t : pool) t.join();
                }
            }
            // Trailing bytes reject the file, and this is the last check before the asset changes.
            if (!atSceneFileEnd(in)) throw sceneError("Unexpected reflection map payload");
            asset.reflectionMapTexels = std::move(texels);
            asset.reflectionMapSize = static_cast<std::int32_t>(s);
            asset.reflectionMapCount = K;
            state.loadedMaps = K;
            state.mapReferenced.assign(K, 0);
            for (std::uint32_t r = 0; r < R; ++r) {
                std::uint32_t* row = state.row(r, asset);
                // Rows with bit 7 set keep words 25 and 26 as they are; the checks above allow
                // them no slice.
                if (row[24] & 0x80u) continue;
                std::uint32_t a[2] = {assign[4 * std::size_t(r)], assign[4 * std::size_t(r) + 1]};
                for (std::uint32_t& n : a) {
                    // Slice 2049 becomes 0 and is counted, while 2048 marks entry 2047. A number
                    // that passes is at most K, so the index stays in range.
                    if (n > kMaxLoadedMaps) {
                        ++state.unloadedReferences;
                        n = 0;
                    }
                    if (n) state.mapReferenced[n - 1] = 1;
                }
                // For a row with a bitmap this writes 0; applyReflectionReferences puts the bitmap
                // reference in afterwards.
                row[25] = a[0];
                row[26] = a[1];
            }
            if (s < S)
                noteDegradedPayload(asset, path,
                                    std::to_string(K) + " maps of " + std::to_string(S) + " px exceed the " +
                                        std::to_string(budget >> 20) + " MB reflection-map budget of this GPU; shown at " +
                                        std::to_string(s) + " px",
                                    "");
            if (K < N)
                noteDegradedPayload(asset, path,
                                    std::to_string(N) +
                                        " maps are more than one texture array holds; maps after 2048 use their constants",
                                    "");
        },
        [&] {
            resetMaps(asset);
            asset.materialRows = rowsBefore;
            for (std::uint32_t r = 0; r < R; ++r) {
                std::uint32_t* row = state.row(r, asset);
                // Clears the map references on top of the restored rows, so that
                // applyReflectionReferences sees them as missing. Rows with bit 7 keep their
                // words.
                if (!(row[24] & 0x80u)) row[25] = row[26] = 0;
            }
            state.loadedMaps = 0;
            state.mapReferenced.clear();
            state.unloadedReferences = 0;
        });
}

// Gives bitmap rows a provisional reference, then takes the map flags off rows left without a map.
// Run it after both readers and before appendReflectionBitmapRecords, whose final references it
// would overwrite.
void applyReflectionReferences(Asset& asset, SceneLoadState& state) {
    const std::uint32_t R = state.rowCount;
    // The top bit tells a bitmap reference from a map slice. This comes before the loop below,
    // which would otherwise treat bitmap rows as having no map.
    for (std::uint32_t r = 0; r < R && r < state.bitmapRowIndex.size(); ++r)
        if (state.bitmapRowIndex[r]) state.row(r, asset)[25] = state.bitmapRowIndex[r] | 0x80000000u;
    std::uint64_t halved = 0, cleared = 0;
    for (std::uint32_t r = 0; r < R; ++r) {
        std::uint32_t* row = state.row(r, asset);
        if (row[24] & 0x80u) continue;
        if ((row[24] & 0x8u) && row[25] == 0) {
            // Without its map the reflection colour is halved, so 0.8 becomes 0.4. Clearing bit 3
            // with it means a second pass would not halve it again.
            for (int c = 20; c < 23; ++c) row[c] = floatAsWord(wordAsFloat(row[c]) * 0.5f);
            row[24] &= ~0x8u;
            ++halved;
        }
        if ((row[24] & 0x100u) && row[26] == 0) {
            row[24] &= ~0x100u;
            ++cleared;
        }
    }
    if (halved || cleared)
        noteDegradedPayload(asset, state.folder / "reflection-maps.bin",
                            std::to_string(halved) + " reflection-mapped and " + std::to_string(cleared) +
                                " diffuse-mapped materials shown without their map (reflection colour x 0.5 / albedo "
                                "texture)",
                            "");
}

// Appends the bitmap records to the material extension and points the rows at them. Positions
// count groups of four words: a row takes 7 groups and a record 3.
void appendReflectionBitmapRecords(Asset& asset, SceneLoadState& state) {
    if (state.bitmapRecords.empty()) return;
    const std::uint64_t C = state.bitmapRecords.size() / 12;
    // Taken before the insert, as it is the position of the first new record. With 100 rows and 40
    // extension words Q is 710, so index 3 refers to 710 + 3 x 2 = 716.
    const std::uint64_t Q = 7ull * state.rowCount + asset.materialExtension.size() / 4;
    // Positions must fit in 31 bits because the top bit marks a bitmap reference.
    if (Q + 3 * C > 0x7FFFFFFFull) {
        SceneReadScope scope(state.folder / "reflection-bitmaps.bin", "the reflection bitmaps");
        throw sceneError("Too many material records");
    }
    asset.materialExtension.insert(asset.materialExtension.end(), state.bitmapRecords.begin(), state.bitmapRecords.end());
    for (std::uint32_t r = 0; r < state.rowCount && r < state.bitmapRowIndex.size(); ++r) {
        std::uint32_t* row = state.row(r, asset);
        const std::uint32_t v = state.bitmapRowIndex[r];
        // Replaces the provisional record number with the record's final position, keeping the top
        // bit.
        if (v && (row[24] & 0x8u)) row[25] = static_cast<std::uint32_t>(Q + 3ull * (v - 1)) | 0x80000000u;
    }
    if (!asset.materialRecords) return;
    const std::uint64_t common = std::min<std::uint64_t>(state.rowCount, asset.materialRecords->layers.size());
    std::uint64_t differences = 0;
    // Starts at 1 because row 0 cannot have a bitmap.
    for (std::uint64_t l = 1; l < common; ++l) {
        // A record reference in the material records: the layer's word at byte 40, negative
        // with its low 31 bits naming the record.
        std::uint32_t word;
        std::memcpy(&word, asset.materialRecords->layers[l].bytes.data() + 40, 4);
        std::uint32_t expected = 0;
        // The material records hold the one-based record number, so it goes through the same
        // formula before the comparison. A word without the top bit, or with nothing below it,
        // means no reference.
        if ((word & 0x80000000u) && (word & 0x7FFFFFFFu))
            expected = static_cast<std::uint32_t>(Q + 3ull * ((word & 0x7FFFFFFFu) - 1)) | 0x80000000u;
        const std::uint32_t actual = state.row(static_cast<std::uint32_t>(l), asset)[25];
        const std::uint32_t actualRef = (actual & 0x80000000u) ? actual : 0;
        differences += expected != actualRef;
    }
    // Differences are only logged; neither the rows nor the material records are altered.
    if (differences)
        log_stream::writeLine("MATERIAL RECORDS reflection rows disagree with reflection-bitmaps.bin layers=" +
                              std::to_string(differences));
}

// Reports the counters gathered so far, so it belongs after every step that marks a map as
// referenced or counts an unloaded reference.
void noteUnusedReflectionMaps(Asset& asset, const SceneLoadState& state) {
    const auto path = state.folder / "reflection-maps.bin";
    if (state.unloadedReferences)
        noteDegradedPayload(asset, path,
                            std::to_string(state.unloadedReferences) +
                                " lobe / mask / colour map references without a loaded slice use their constants",
                            "");
    // mapReferenced has one entry per loaded map and is empty when none were loaded, which gives 0
    // and no notice.
    const auto unreferenced = std::count(state.mapReferenced.begin(), state.mapReferenced.end(), 0);
    if (unreferenced)
        noteDegradedPayload(asset, path, std::to_string(unreferenced) + " maps are not referenced by any material", "");
}
