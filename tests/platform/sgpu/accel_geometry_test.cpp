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

} // namespace

TEST_F(AccelTest, GeometryIndicesAndStridesAsTheBuildReadsThem) {
    const GeometryCase cases[] = {
        {"32-bit", Format::R32_UINT, {0, 1, 2, 0, 2, 3}, 12, nullptr},
        {"16-bit", Format::R16_UINT, {0, 1, 2, 0, 2, 3}, 12, nullptr},
        {"wide stride", Format::R32_UINT, {0, 1, 2, 0, 2, 3}, 20, nullptr},
        {"32-bit past", Format::R32_UINT, {0, 1, 2, 0, 2, 4}, 12, "index 4 is past the 4 vertices"},
        {"first of two past", Format::R32_UINT, {0, 1, 9, 0, 7, 3}, 12, "index 9 is past the 4 vertices"},
        {"16-bit past", Format::R16_UINT, {0, 1, 2, 0, 65535, 3}, 12, "index 65535 is past the 4 vertices"},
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
        GeometryDesc g = triangles(verts.get(), 4, idx.get(), 6);
        g.triangles.indexFormat = c.indexFormat;
        g.triangles.vertexBuffer.strideInBytes = c.vertexStride;
        Ref<Resource> blas = buildBlas({g});
        submit();
        if (c.failure) {
            EXPECT_EQ(blas->accelAt(0), nullptr);
            EXPECT_NE(messages().find(c.failure), std::string::npos) << messages();
        } else {
            ASSERT_NE(blas->accelAt(0), nullptr);
            EXPECT_EQ(blas->accelAt(0)->primitiveCount(), 2u);
            EXPECT_EQ(messages(), "");
        }
    }
}
