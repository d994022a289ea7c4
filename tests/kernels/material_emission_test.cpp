// The emission a path's last vertex reads without decoding its BSDF: the same radiance
// and flags the full material decoder gives, for every way a row emits or does not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "kernels/path/material.h"

namespace {

using namespace path;
namespace row = trace_layout::row;

// One way for a material to emit or not; the fields are written into the row and record words that
// both decoders then read.
struct Case {
    const char* name;
    std::uint32_t emissionFlags;
    std::uint32_t recordFlags;  // a BSDF record after the rows when not 0
    // Goes into the record's red emission only; green and blue are fixed in the loop.
    float recordRadiance;
    bool excluded;              // the frame leaves emission out
    std::uint32_t rowIndex;
};

// Builds a small row table for each case, decodes the same hit with decodeMaterial and
// decodeEmission, and compares only what concerns emission.
TEST(MaterialEmission, EmissionAloneEqualsTheFullDecoder) {
    using trace_layout::kEmissive;
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no emission", 0, 0, 0, false, 1},
        {"row emission", kEmissive, 0, 0, false, 1},
        {"not sampled", kEmissive | trace_layout::kEmissionNotSampled, 0, 0, false, 1},
        {"gradient", kEmissive | trace_layout::kEmissionGradient, 0, 0, false, 1},
        {"interior map", kEmissive | trace_layout::kEmissionInterior, 0, 0, false, 1},
        {"record emission", 0, bsdf_record::kEmissive, 3.0f, false, 1},
        {"record without emission", 0, bsdf_record::kBase, 3.0f, false, 1},
        {"record and row emission", kEmissive, bsdf_record::kEmissive, 3.0f, false, 1},
        {"record radiance not finite", 0, bsdf_record::kEmissive | bsdf_record::kBase, inf, false, 1},
        {"emission excluded", kEmissive, 0, 0, true, 1},
        {"record emission excluded", 0, bsdf_record::kEmissive, 3.0f, true, 1},
        {"row 0", 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        // Row 0 unused, row 1 the material; a record (in 16-byte units) after both rows.
        std::vector<float> words(2 * trace_layout::kRowWords + bsdf_record::kWords + 4, 0.0f);
        float* r = words.data() + trace_layout::kRowWords;
        const std::uint32_t recordAt = 2 * trace_layout::kRowWords * 4 / 16;
        // The two colours differ in every channel, red falling while green and blue rise, so
        // mixing up the ends or the channels of a gradient changes the result.
        r[row::kEmission] = 2.0f, r[row::kEmission + 1] = 1.5f, r[row::kEmission + 2] = 0.25f;
        r[row::kEmissionSecond] = 0.5f, r[row::kEmissionSecond + 1] = 4.0f, r[row::kEmissionSecond + 2] = 1.0f;
        r[row::kGradientMiddle] = 0.3f;
        r[row::kEmissionFlags] = shading::floatOf(c.emissionFlags);
        // The record's offset sits above the low 10 bits, which stay zero here, so no reflection
        // flag is set; a whole word of 0 means no record.
        r[row::kReflectionFlags] = shading::floatOf(c.recordFlags ? recordAt << 10 : 0u);
        // The offset counts 16-byte units, and one unit is 4 floats, hence the factor.
        float* rec = words.data() + std::size_t(recordAt) * 4;
        rec[bsdf_record::word::kFlags] = shading::floatOf(c.recordFlags);
        rec[bsdf_record::word::kEmission] = c.recordRadiance;
        rec[bsdf_record::word::kEmission + 1] = 0.5f;
        rec[bsdf_record::word::kEmission + 2] = -1.0f;
        // The view borrows the vector's memory, so words must not be resized while the tables are
        // in use.
        SgpuView rows{};
        rows.data = reinterpret_cast<std::uint8_t*>(words.data());
        rows.size = words.size() * 4;
        MaterialTables tables;
        tables.rows = &rows;
        tables.emissionExcluded = c.excluded;

        // With the gradient's middle at 0.3, u (0.1, 0.45, 0.9) and v (0.9, 0.55, 0.1) each fall
        // on both sides of it.
        for (const float uv : {0.1f, 0.45f, 0.9f}) {
            Surface s;
            s.frontNormal = s.shadingNormal = V3{0, 0, 1};
            // The bare row index, with no face flags added.
            s.layerWord = c.rowIndex;
            s.row = c.rowIndex;
            s.uv[0] = uv;
            s.uv[1] = 1 - uv;
            const Material full = decodeMaterial(tables, s, 0.0f);
            const Material alone = decodeEmission(tables, s);
            EXPECT_EQ(alone.emissive, full.emissive) << c.name;
            EXPECT_EQ(alone.sampledEmitter, full.sampledEmitter) << c.name;
            // Bits are compared because a NaN never equals itself as a float, and because 0 and -0
            // would pass as equal.
            EXPECT_EQ(shading::bitsOf(alone.emission.x), shading::bitsOf(full.emission.x)) << c.name;
            EXPECT_EQ(shading::bitsOf(alone.emission.y), shading::bitsOf(full.emission.y)) << c.name;
            EXPECT_EQ(shading::bitsOf(alone.emission.z), shading::bitsOf(full.emission.z)) << c.name;
        }
    }
}

}  // namespace
