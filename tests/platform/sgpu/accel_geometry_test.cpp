// Bottom-level geometry as a build reads it: 32- and 16-bit indices, vertex strides wider
// than a position, and the first index past the vertices named in the build's message.

#include <cstring>

#include "accel_fixture.h"
#include "platform/sgpu/accel.h"

using namespace sgpu_test;

namespace {

struct GeometryCase {
    const char* name;
    Format indexFormat;
    std::vector<std::uint32_t> indices;
    std::uint64_t vertexStride;
    const char* failure;  // null when the build succeeds
};

// `quads` squares over the same four corners (two triangles each), with `bad` set at its place.
std::vector<std::uint32_t> manyQuads(std::uint32_t quads, std::vector<std::pair<std::size_t, std::uint32_t>> bad = {}) {
    std::vector<std::uint32_t> indices;
    for (std::uint32_t q = 0; q < quads; ++q) indices.insert(indices.end(), {0, 1, 2, 0, 2, 3});
    for (const auto& [at, value] : bad) indices[at] = value;
    return indices;
}

} // namespace

TEST_F(AccelTest, GeometryIndicesAndStridesAsTheBuildReadsThem) {
    const GeometryCase cases[] = {
        {"32-bit", Format::R32_UINT, {0, 1, 2, 0, 2, 3}, 12, nullptr},
        {"16-bit", Format::R16_UINT, {0, 1, 2, 0, 2, 3}, 12, nullptr},
        {"wide stride", Format::R32_UINT, {0, 1, 2, 0, 2, 3}, 20, nullptr},
        {"32-bit past", Format::R32_UINT, {0, 1, 2, 0, 2, 4}, 12, "index 4 is past the 4 vertices"},
        {"first of two past", Format::R32_UINT, {0, 1, 9, 0, 7, 3}, 12, "index 9 is past the 4 vertices"},
        {"16-bit past", Format::R16_UINT, {0, 1, 2, 0, 65535, 3}, 12, "index 65535 is past the 4 vertices"},
        // Large enough to be copied in blocks on several threads.
        {"large", Format::R32_UINT, manyQuads(60000), 12, nullptr},
        {"large 16-bit", Format::R16_UINT, manyQuads(60000), 12, nullptr},
        {"large, first past in the first block", Format::R32_UINT, manyQuads(60000, {{1000, 7}, {359000, 9}}), 12,
         "index 7 is past the 4 vertices"},
        {"large, past in the last block", Format::R32_UINT, manyQuads(60000, {{359000, 9}}), 12,
         "index 9 is past the 4 vertices"},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        device->infoQueue()->clearStoredMessages();
        // Four corners of a unit square, each followed by stride - 12 bytes of padding.
        const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        std::vector<std::uint8_t> vertexBytes(4 * c.vertexStride, 0xEE);
        for (int v = 0; v < 4; ++v) std::memcpy(vertexBytes.data() + v * c.vertexStride, corners[v], 12);
        Ref<Resource> verts = upload(vertexBytes.data(), vertexBytes.size());
        std::vector<std::uint8_t> indexBytes;
        for (std::uint32_t i : c.indices) {
            const std::uint16_t narrow = static_cast<std::uint16_t>(i);
            const auto* p = c.indexFormat == Format::R16_UINT ? reinterpret_cast<const std::uint8_t*>(&narrow)
                                                              : reinterpret_cast<const std::uint8_t*>(&i);
            indexBytes.insert(indexBytes.end(), p, p + (c.indexFormat == Format::R16_UINT ? 2 : 4));
        }
        Ref<Resource> idx = upload(indexBytes.data(), indexBytes.size());
        const std::uint32_t indexCount = static_cast<std::uint32_t>(c.indices.size());
        GeometryDesc g = triangles(verts.get(), 4, idx.get(), indexCount);
        g.triangles.indexFormat = c.indexFormat;
        g.triangles.vertexBuffer.strideInBytes = c.vertexStride;
        Ref<Resource> blas = buildBlas({g});
        submit();
        if (c.failure) {
            EXPECT_EQ(blas->accelAt(0), nullptr);
            EXPECT_NE(messages().find(c.failure), std::string::npos) << messages();
        } else {
            ASSERT_NE(blas->accelAt(0), nullptr);
            EXPECT_EQ(blas->accelAt(0)->primitiveCount(), indexCount / 3);
            EXPECT_EQ(messages(), "");
        }
    }
}
