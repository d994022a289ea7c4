#include "renderer/scene_build/delta_surfaces.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "kernels/path/material.h"
#include "kernels/path/trace_layout.h"

namespace {

namespace rb = path::bsdf_record;
namespace tl = trace_layout;

std::uint32_t w(float f) { return std::bit_cast<std::uint32_t>(f); }

// Row 1 of two rows with `reflection` flags and, with record flags, its BSDF record after
// the rows (the record's position in 16-byte units above bit 10 of the reflection word).
struct Row {
    std::uint32_t reflection = 0;
    std::uint32_t record = 0;  // record flags, 0: none
    float roughness = 0, metalness = 0, glassRoughness = 0;
};
std::vector<std::uint32_t> materialWords(const Row& r) {
    std::vector<std::uint32_t> words(2 * tl::kRowWords, 0);
    for (std::uint32_t k = 1; k <= 3; ++k) words[tl::kRowWords + tl::row::kTransmission + k - 1] = w(1.0f);
    for (std::uint32_t k = 0; k < 3; ++k) words[tl::kRowWords + tl::row::kReflectionColour + k] = w(1.0f);
    words[tl::kRowWords + tl::row::kReflectionFlags] = r.reflection;
    if (r.record) {
        const std::uint32_t position = static_cast<std::uint32_t>(words.size() / 4);
        words[tl::kRowWords + tl::row::kReflectionFlags] |= position << 10;
        std::vector<std::uint32_t> rec(rb::kWords, 0);
        rec[rb::word::kFlags] = r.record;
        for (std::uint32_t k = 0; k < 3; ++k) rec[rb::word::kBaseColour + k] = w(0.9f);
        rec[rb::word::kRoughness] = w(r.roughness);
        rec[rb::word::kMetalness] = w(r.metalness);
        rec[rb::word::kGlassRoughness] = w(r.glassRoughness);
        words.insert(words.end(), rec.begin(), rec.end());
    }
    return words;
}

// Whether the kernels' own material build makes the face one that the delta pass takes over.
bool kernelDelta(std::vector<std::uint32_t>& words, std::uint32_t faceWord) {
    std::vector<std::uint32_t> headers(2 * 4, 0);
    SgpuView rows{}, layerHeaders{};
    rows.data = reinterpret_cast<std::uint8_t*>(words.data());
    rows.size = words.size() * 4;
    layerHeaders.data = reinterpret_cast<std::uint8_t*>(headers.data());
    layerHeaders.size = headers.size() * 4;
    path::MaterialTables t;
    t.rows = &rows;
    t.layerHeaders = &layerHeaders;
    path::Surface s;
    s.row = 1;
    s.layerWord = faceWord | 1u;
    const path::Material m = path::decodeMaterial(t, s, 0.0f);
    return !m.bsdf.hasNonDelta() && !(m.bsdf.alpha > 0) && shading::isBlack(m.translucency);
}

}  // namespace

// A face counts as a delta surface where its row and record allow a smooth metal or smooth
// glass, as the kernels build the material; never where they make it a delta surface and
// the answer says no.
TEST(DeltaSurfaces, SmoothMetalAndSmoothGlassNeedTheDeltaKernels) {
    struct Case {
        const char* name;
        std::uint32_t face;
        Row row;
        bool delta;
    };
    const std::uint32_t mirror = tl::kReflectionOn | tl::kReflectionDeltaMirror, glossy = tl::kReflectionOn | tl::kReflectionGlossy;
    const Case cases[] = {
        {"a diffuse face", 0, {}, false},
        {"a delta mirror over a diffuse base", 0, {mirror}, false},
        {"a metal face with the delta-mirror flag", tl::kFaceMetal, {mirror}, true},
        {"a metal face marked glossy", tl::kFaceMetal, {glossy}, false},
        {"a metal face by the layer's roughness", tl::kFaceMetal, {tl::kReflectionOn}, false},
        {"a metal face with a smooth record", tl::kFaceMetal, {tl::kReflectionOn, rb::kBase, 0.0f}, true},
        {"a metal face with a rough record", tl::kFaceMetal, {tl::kReflectionOn, rb::kBase, 0.3f}, false},
        {"a record of metalness 1, smooth", 0, {tl::kReflectionOn, rb::kBase, 0.01f, 1.0f}, true},
        {"a record of metalness 0.5, smooth", 0, {tl::kReflectionOn, rb::kBase, 0.0f, 0.5f}, false},
        {"glass", tl::kFaceGlass, {}, true},
        {"glass with a rough record", tl::kFaceGlass, {0, rb::kRoughGlass, 0, 0, 0.2f}, false},
        {"glass with a record below the smooth limit", tl::kFaceGlass, {0, rb::kRoughGlass, 0, 0, 0.02f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words = materialWords(c.row);
        EXPECT_EQ(faceMayBeDelta(words, 1, c.face | 1u), c.delta);
        EXPECT_EQ(kernelDelta(words, c.face), c.delta);
        // The scene answers for its faces: one such face among plain ones is enough.
        const std::vector<std::uint32_t> faces{0, 0, 0, 1u, 0, 0, 0, c.face | 1u, 0, 0, 0, 0};
        EXPECT_EQ(sceneHasDeltaSurfaces(faces, words), c.delta);
    }
    // Faces naming rows the table does not have count for nothing.
    EXPECT_FALSE(sceneHasDeltaSurfaces({0, 0, 0, tl::kFaceGlass | 7u}, materialWords({})));
}
