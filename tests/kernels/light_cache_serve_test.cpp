// Ending a path at the light cache before its vertex is shaded: the quick material test
// never calls a face plain diffuse that the material decoder makes glossy, layered, metal,
// glass, coated or emissive, and the hit's place is the one the full surface fetch gives.
#include "kernels/path/light_cache_serve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "kernels/path/material.h"

namespace {

using namespace path;
namespace row = trace_layout::row;

// One material described by its flags alone. `plain` is the answer expected from both the quick
// test and the full decoder.
struct Case {
    const char* name;
    std::uint32_t faceBits;
    std::uint32_t reflectionFlags;
    std::uint32_t emissionFlags;
    std::uint32_t recordFlags;  // a BSDF record after the rows when not 0
    float recordMetalness;
    bool plain;
};

// Runs both functions on the same tables, so a change to the decoder that the quick test does not
// follow fails here by the case's name.
TEST(LightCacheServe, PlainDiffuseOnlyWhereTheDecoderGivesAPureDiffuseSurfaceWithoutEmission) {
    // The second and third cases share the same reflection flag and differ only in the face bit,
    // which is what makes the second one plain.
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 0, true},
        {"pure-diffuse face under a layer", trace_layout::kFacePureDiffuse, trace_layout::kReflectionOn, 0, 0, 0, true},
        {"reflection layer", 0, trace_layout::kReflectionOn, 0, 0, 0, false},
        {"glossy layer", 0, trace_layout::kReflectionOn | trace_layout::kReflectionGlossy, 0, 0, 0, false},
        {"glass face", trace_layout::kFaceGlass, 0, 0, 0, 0, false},
        {"metal face", trace_layout::kFaceMetal, 0, 0, 0, 0, false},
        {"emissive row", 0, 0, trace_layout::kEmissive, 0, 0, false},
        {"metal record", 0, 0, 0, bsdf_record::kBase, 1.0f, false},
        {"coated record", 0, 0, 0, bsdf_record::kBase | bsdf_record::kCoat, 0, false},
        {"emissive record", 0, 0, 0, bsdf_record::kEmissive, 0, false},
    };
    for (const Case& c : cases) {
        // Row 0 unused, row 1 the material; a record (in 16-byte units) after both rows.
        std::vector<float> words(2 * trace_layout::kRowWords + bsdf_record::kWords + 4, 0.0f);
        float* r = words.data() + trace_layout::kRowWords;
        // Words to bytes, then to 16-byte units. The division drops a remainder, so the record
        // starts right after the rows only while kRowWords is even.
        const std::uint32_t recordAt = 2 * trace_layout::kRowWords * 4 / 16;
        // Emission is nonzero in every case, so the flag alone must decide whether the row emits.
        // The record's coat weight and emission below follow the same idea.
        r[row::kEmission] = r[row::kEmission + 1] = r[row::kEmission + 2] = 2.0f;
        r[row::kEmissionFlags] = shading::floatOf(c.emissionFlags);
        r[row::kReflectionColour] = r[row::kReflectionColour + 1] = r[row::kReflectionColour + 2] = 1.0f;
        r[row::kReflectionIor] = 1.5f;
        // The record's place sits above the low ten bits, which hold the flags. It stays 0 for
        // cases without a record, so nothing refers to the record words written below.
        r[row::kReflectionFlags] = shading::floatOf(c.reflectionFlags | (c.recordFlags ? recordAt << 10 : 0u));
        float* rec = words.data() + std::size_t(recordAt) * 4;
        rec[bsdf_record::word::kFlags] = shading::floatOf(c.recordFlags);
        rec[bsdf_record::word::kBaseColour] = rec[bsdf_record::word::kBaseColour + 1] = 0.5f;
        rec[bsdf_record::word::kRoughness] = 0.5f;
        rec[bsdf_record::word::kMetalness] = c.recordMetalness;
        rec[bsdf_record::word::kCoatWeight] = 1.0f;
        rec[bsdf_record::word::kEmission] = 3.0f;
        SgpuView rows{};
        // The view borrows the vector's memory, so `words` must neither grow nor go away while the
        // tables are in use.
        rows.data = reinterpret_cast<std::uint8_t*>(words.data());
        rows.size = words.size() * 4;
        MaterialTables tables;
        tables.rows = &rows;

        Surface s;
        s.frontNormal = s.shadingNormal = V3{0, 0, 1};
        // plainDiffuse() gets only this word, so the material's row 1 has to be in it along with
        // the face bits; it must agree with `s.row`, set for the decoder.
        s.layerWord = c.faceBits | 1u;
        s.row = 1;
        const Material m = decodeMaterial(tables, s, 0.0f);
        const bool decodedPlain = m.bsdf.pureDiffuse() && !m.emissive;
        EXPECT_EQ(plainDiffuse(tables, s.layerWord), c.plain) << c.name;
        EXPECT_EQ(decodedPlain, c.plain) << c.name << ": the decoder disagrees with the case";
    }
}

// Both ways of finding the hit's place get the same hit and the same corners, with no scene
// loaded.
TEST(LightCacheServe, HitPlaceEqualsTheSurfaceFetch) {
    SceneGeometry::Gathered g{};
    const float corners[3][3] = {{0.3f, -1.2f, 2.0f}, {1.7f, 0.4f, 2.5f}, {-0.6f, 1.1f, 3.3f}};
    std::memcpy(g.corner, corners, sizeof corners);
    Hit h;
    // u + v = 0.68, so the point lies inside the triangle with three unequal weights, and mixed-up
    // corners would move it.
    h.t = 2;
    h.u = 0.27f;
    h.v = 0.41f;
    // Read as three rows of four, this is a rotation about z (0.8² + 0.6² = 1) with a move of
    // (1.5, -2, 0.25), so leaving out either part changes the position.
    const float m[12] = {0.8f, -0.6f, 0.0f, 1.5f, 0.6f, 0.8f, 0.0f, -2.0f, 0.0f, 0.0f, 1.0f, 0.25f};
    std::memcpy(h.objectToWorld, m, sizeof m);
    const Surface s = SceneGeometry{}.fetch(h, g);
    V3 position, front;
    hitPlace(h, g, position, front);
    // Exact equality with no tolerance: the shortcut has to round as the full fetch does, so
    // reordering the arithmetic in just one of them can fail here.
    EXPECT_EQ(position.x, s.position.x);
    EXPECT_EQ(position.y, s.position.y);
    EXPECT_EQ(position.z, s.position.z);
    EXPECT_EQ(front.x, s.frontNormal.x);
    EXPECT_EQ(front.y, s.frontNormal.y);
    EXPECT_EQ(front.z, s.frontNormal.z);
}

}  // namespace
