// How rough the reflective lobes of a decoded material are: a metal face is glossy by its
// layer's roughness whether or not its row says glossy, and a roughness that an override
// gave the layer stands over a BSDF record's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "kernels/path/material.h"

namespace {

namespace tl = trace_layout;

// Row 1 of the given reflection flags and, with `recordRoughness` at least 0, a BSDF record
// with base values (white, that roughness) right behind the rows; layer 1's header holds
// `headerFlags` and `headerRoughness`.
struct LobeTables {
    std::vector<float> words;
    std::vector<std::uint32_t> headers;
    SgpuView rows{}, layerHeaders{};
    shading::EnergyTable energy{};
    path::MaterialTables t;

    LobeTables(std::uint32_t reflectionFlags, float headerRoughness, std::uint32_t headerFlags, float recordRoughness = -1) {
        words.assign(2 * tl::kRowWords, 0.0f);
        float* row = &words[tl::kRowWords];
        row[tl::row::kIor] = 1.5f;
        for (int c = 0; c < 3; ++c) row[tl::row::kReflectionColour + c] = 1.0f;
        row[tl::row::kReflectionIor] = 1.5f;
        std::uint32_t lobe = reflectionFlags;
        if (recordRoughness >= 0) {
            lobe |= (2 * tl::kRowWords / 4) << 10;  // right behind the two rows
            std::vector<float> record(path::bsdf_record::kWords, 0.0f);
            record[path::bsdf_record::word::kFlags] = shading::floatOf(path::bsdf_record::kBase);
            for (int c = 0; c < 3; ++c) record[path::bsdf_record::word::kBaseColour + c] = 1.0f;
            record[path::bsdf_record::word::kRoughness] = recordRoughness;
            words.insert(words.end(), record.begin(), record.end());
        }
        words[tl::kRowWords + tl::row::kReflectionFlags] = shading::floatOf(lobe);
        headers = {0, 0, 0, 0, headerFlags, 0, shading::bitsOf(1.0f), shading::bitsOf(headerRoughness)};
        rows.data = reinterpret_cast<std::uint8_t*>(words.data());
        rows.size = words.size() * 4;
        layerHeaders.data = reinterpret_cast<std::uint8_t*>(headers.data());
        layerHeaders.size = headers.size() * 4;
        t.rows = &rows;
        t.layerHeaders = &layerHeaders;
        t.energy = &energy;
    }
    shading::Bsdf decode(std::uint32_t faceFlags) const {
        path::Surface s;
        s.row = 1;
        s.layerWord = 1 | faceFlags;
        return path::decodeMaterial(t, s, 0.0f).bsdf;
    }
};

}  // namespace

TEST(LobeRoughness, MetalFacesAreGlossyByTheirLayersRoughness) {
    using namespace trace_layout;
    struct Case {
        const char* name;
        std::uint32_t flags;
        float roughness;     // the layer's
        float alpha;         // the decoded GGX alpha; 0 for a smooth reflection
        bool compensated;
    };
    const Case cases[] = {
        // The metal bit on a row that never said glossy (a metalness override, an old export).
        {"no reflection flags", 0, 0.5f, 0.25f, true},
        {"reflection without glossy", kReflectionOn | kReflectionFresnel, 0.3f, 0.09f, true},
        // A row that says glossy keeps its own choice of compensation.
        {"glossy, uncompensated", kReflectionOn | kReflectionGlossy, 0.5f, 0.25f, false},
        {"glossy, compensated", kReflectionOn | kReflectionGlossy | kReflectionCompensated, 0.8f, 0.64f, true},
        // A delta mirror stays smooth whatever its roughness.
        {"delta mirror", kReflectionOn | kReflectionDeltaMirror, 0.5f, 0.0f, false},
        // A layer without a roughness of its own (word 3 outside 0.04..1) takes the default.
        {"no roughness given", 0, 0.0f, kDefaultRoughness * kDefaultRoughness, true},
    };
    for (const Case& c : cases) {
        const LobeTables tables(c.flags, c.roughness, 0);
        const shading::Bsdf b = tables.decode(kFaceMetal);
        EXPECT_EQ(b.model, shading::kModelConductor) << c.name;
        EXPECT_FLOAT_EQ(b.alpha, c.alpha) << c.name;
        EXPECT_EQ(b.energy != nullptr, c.compensated && c.alpha > 0) << c.name;
        EXPECT_EQ(b.hasNonDelta(), c.alpha > 0) << c.name;
    }
    // The same rows on faces that are not metal keep their smooth reflection.
    const LobeTables layered(kReflectionOn | kReflectionFresnel, 0.3f, 0);
    EXPECT_EQ(layered.decode(0).model, shading::kModelLayered);
    EXPECT_EQ(layered.decode(0).alpha, 0.0f);
}

TEST(LobeRoughness, AnOverriddenRoughnessStandsOverTheRecords) {
    using namespace trace_layout;
    const std::uint32_t glossy = kReflectionOn | kReflectionFresnel | kReflectionGlossy;
    // The record's roughness replaces the layer's own...
    EXPECT_FLOAT_EQ(LobeTables(glossy, 0.7f, 0, 0.2f).decode(0).roughness, 0.2f);
    // ... the roughness-given bit of a scene's surface record alone does not change that...
    EXPECT_FLOAT_EQ(LobeTables(glossy, 0.7f, 0x4u, 0.2f).decode(0).roughness, 0.2f);
    // ... and an override's (or live edit's) roughness replaces the record's, on the metal
    // face too, and makes a smooth record glossy.
    for (std::uint32_t face : {0u, kFaceMetal}) {
        const shading::Bsdf b = LobeTables(glossy, 0.7f, 0x4u | kLayerRoughnessOverride, 0.2f).decode(face);
        EXPECT_FLOAT_EQ(b.roughness, 0.7f) << face;
        EXPECT_FLOAT_EQ(b.alpha, 0.49f) << face;
    }
    EXPECT_EQ(LobeTables(glossy, 0.7f, 0, 0.01f).decode(0).alpha, 0.0f);
    EXPECT_FLOAT_EQ(LobeTables(glossy, 0.7f, 0x4u | kLayerRoughnessOverride, 0.01f).decode(0).alpha, 0.49f);
    // Without a roughness in word 3 the flag gives nothing to stand over the record.
    EXPECT_FLOAT_EQ(LobeTables(glossy, 0.0f, kLayerRoughnessOverride, 0.2f).decode(0).roughness, 0.2f);
}
