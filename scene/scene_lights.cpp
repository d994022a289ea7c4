/*
 * Loads the lights, the environment map and the caustics modes of a scene folder into the Asset. A
 * missing lights.bin, importance table or caustics file ends its step quietly, but a malformed
 * lights.bin throws. The other two go through readOptionalTable, each with one lambda that reads
 * and one that puts the fallback state back. The steps lean on earlier loading: lights need the
 * material version and rows plus the instance count, and caustics need the row count.
 */
#include "scene/scene_lights.h"

#include "scene/optional_table.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_light_checks.h"
#include "scene/scene_read_context.h"

#include <cmath>
#include <sstream>
#include <string>

namespace {

// 1024 * 512 texels of 4 floats each; the alias table has one entry per texel, 1024 * 512 =
// 524288.
constexpr std::uint64_t kEnvironmentFloats = 2097152;
constexpr std::uint32_t kAliasEntries = 524288;

}  // namespace

void readSceneLights(Asset& asset, const SceneLoadState& state) {
    const auto path = state.folder / "lights.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    SceneReadScope scope(path, "the lights");
    std::uint32_t head[4];
    readSceneWords(in, head, 4);
    const bool lgt2 = head[0] == fourcc("LGT2");
    // LGT2 is accepted only from material version 5 on. The record size in the head must equal
    // sizeof(SceneLight), because the records are read straight into the structs.
    if ((head[0] != fourcc("LGT1") && !lgt2) || (lgt2 && asset.materialVersion < 5) || head[1] > 4096 || head[2] != 96)
        throw sceneError("Invalid scene light cache");
    bool deltaMirror = false;
    // Rows are 28 words long and word 24 holds the flag. The loop condition tests that very word,
    // so a cut-off last row is not read past its end.
    for (std::size_t r = 0; r * 28 + 24 < asset.materialRows.size(); ++r)
        deltaMirror |= (asset.materialRows[r * 28 + 24] & 0x40u) != 0;
    if (deltaMirror && !lgt2) throw sceneError("Delta mirrors require LGT2 source light visibility");
    // Caps the table at 131072 rows, or 3145728 words. That is below 2^24, so a light's float
    // padding can hold each word offset exactly.
    if (head[3] > 0x20000u) throw sceneError("Invalid light profile count");
    // Uses the size of both tables together, before the vectors grow: 2 lights and 3 rows make 96
    // * 5 = 480 bytes.
    requireSceneBytes(in, 96ull * (std::uint64_t(head[1]) + head[3]));
    asset.lights.resize(head[1]);
    asset.lightProfiles.resize(head[3]);
    readSceneWords(in, asset.lights.data(), 24ull * head[1]);
    readSceneWords(in, asset.lightProfiles.data(), 24ull * head[3]);
    // Must precede validateLightTables, which relies on the offsets checked here.
    for (const SceneLight& l : asset.lights) validateSceneLight(l, lgt2, 24ull * head[3]);
    validateLightTables(asset.lights, asset.lightProfiles);
    // The link section is optional, so a file may end right after the tables.
    if (atSceneFileEnd(in)) return;
    std::uint32_t link[4];
    readSceneWords(in, link, 4);
    // Streamed scenes take the count from their tables; otherwise asset.instances must already be
    // filled, or a non-empty link list is refused.
    const std::uint64_t instances = state.tables ? state.tables->instanceCount : asset.instances.size();
    if (link[0] != fourcc("LNK1") || link[1] > instances || link[2] != 0 || link[3] != 0)
        throw sceneError("Invalid light link section");
    requireSceneBytes(in, 4ull * link[1]);
    asset.lightLinks.resize(link[1]);
    readSceneWords(in, asset.lightLinks.data(), link[1]);
    if (!atSceneFileEnd(in)) throw sceneError("Unexpected light cache payload");
}

void readEnvironment(Asset& asset, const SceneLoadState& state) {
    // Four zero words stand in for the table, so the vector is not empty when no importance table
    // is used.
    asset.environmentAlias.assign(4, 0u);
    {
        const auto path = state.folder / "environment.bin";
        SceneReadScope scope(path, "the environment map");
        std::ifstream in = openSceneFile(path);
        readSceneVector(in, path, asset.environmentTexels, kEnvironmentFloats);
    }
    const auto path = state.folder / "environment-alias.bin";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    readOptionalTable(
        asset, path, "ignored, the environment is sampled without its importance table",
        [&] {
            SceneReadScope scope(path, "the environment importance table");
            std::uint32_t head[8];
            readSceneWords(in, head, 8);
            // Ties the table to the texels it was built for: after a change of the map the
            // checksum differs and the table is refused. The texels must therefore be loaded
            // first.
            const std::uint32_t crc = parallelCrc32(asset.environmentTexels.data(), 4 * kEnvironmentFloats);
            if (head[0] != fourcc("EVA1") || head[1] != 1024 || head[2] != 512 || head[3] != kAliasEntries ||
                head[4] != crc || head[5] != 1)
                throw sceneError("Invalid environment importance cache");
            std::vector<std::uint32_t> entries(4 * std::size_t(kAliasEntries));
            readSceneRecords(in, entries.data(), kAliasEntries);
            for (std::uint32_t i = 0; i < kAliasEntries; ++i) {
                const std::uint32_t* e = entries.data() + 4 * std::size_t(i);
                const float threshold = wordAsFloat(e[1]), weight = wordAsFloat(e[2]);
                // Word 0 is an index into this same table, so it must stay below the entry count.
                // Entries are checked in a local vector and moved into the asset only when all
                // pass.
                if (e[0] >= kAliasEntries || !(std::isfinite(threshold) && threshold >= 0 && threshold <= 1) ||
                    !(std::isfinite(weight) && weight >= 0))
                    throw sceneError("Invalid environment sampling entry");
            }
            asset.environmentAlias = std::move(entries);
            asset.hasEnvironmentAlias = 1;
        },
        [&] {
            asset.environmentAlias.assign(4, 0u);
            asset.hasEnvironmentAlias = 0;
        });
}

void readCausticsModes(Asset& asset, const SceneLoadState& state) {
    const auto path = state.folder / "material-caustics.txt";
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) return;
    readOptionalTable(
        asset, path, "ignored, every material uses the automatic caustics rule",
        [&] {
            std::string word;
            long long version = 0;
            if (!(in >> word >> version) || word != "HalcyteCaustics" || version != 1)
                throw std::runtime_error("unknown header");
            // At least one row exists even when rowCount is 0, and layers the file does not list
            // keep mode 0.
            asset.causticsModes.assign(std::max<std::uint32_t>(state.rowCount, 1), 0);
            for (;;) {
                unsigned long long layer = 0;
                long long mode = 0;
                if (!(in >> layer >> mode)) break;
                if (layer >= asset.causticsModes.size() || mode < 0 || mode > 2)
                    throw std::runtime_error("invalid layer entry");
                asset.causticsModes[layer] = static_cast<std::uint8_t>(mode);
                // Drops the remainder of the line, so "3 2 glass" sets layer 3 to mode 2. If a
                // layer is listed twice, the later line wins.
                std::string rest;
                std::getline(in, rest);
            }
        },
        [&] { asset.causticsModes.clear(); });
}
