// The picture does not depend on how long the material rows and layer headers tables are:
// words behind the scene's rows and headers (a live table's reserve) are never read.
#include <gtest/gtest.h>

#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

class TableLength : public PathRender {};

TEST_F(TableLength, PaddedMaterialTablesDrawTheSamePicture) {
    Scene s;
    Mesh walls, lamp, pane, ball;
    box(walls, {-2, -2, -1}, {2, 2, 2}, 3, true);
    lamp.quad({-0.6f, -0.6f, 1.95f}, {-0.6f, 0.6f, 1.95f}, {0.6f, 0.6f, 1.95f}, {0.6f, -0.6f, 1.95f}, 1);
    pane.quad({0.1f, -0.6f, 0.9f}, {0.9f, -0.6f, 0.9f}, {0.9f, 0.6f, 0.9f}, {0.1f, 0.6f, 0.9f}, 2 | kFaceGlass);
    sphere(ball, {-0.6f, 0.4f, -0.4f}, 0.5f, 4, 12, 24);
    s.meshes = {walls, lamp, pane, ball};
    s.instances = {Instance{0}, Instance{1}, Instance{2}, Instance{3}};
    s.rows.push_back(Row{}.emission({5, 5, 5}));
    s.rows.push_back(Row{}.optics(1.5f, {0.9f, 0.9f, 1}).shadowColour({0.3f, 0.6f, 0.9f}));
    s.rows.push_back(Row{}.reflection(0x1 | 0x2 | 0x10, {1, 1, 1}, 1.5f));
    s.rows.push_back(Row{}.reflection(0x1 | 0x40, {0.8f, 0.7f, 0.6f}));
    s.layerRoughness.assign(s.rows.size(), {0, 0, 0, 0.3f});
    s.width = s.height = 16;
    s.camera.eye = {0, -1.8f, 0.3f};
    s.settings[lighting::word::pathDepth] = 4;
    // Padding that would show if read: emissive glass rows and headers with every map flag.
    Row loud = Row{}.emission({50, 0, 0}).optics(3, {0, 1, 0}).shadowColour({0, 0, 1});
    loud.w[24] = shading::floatOf(0xFFFFFC00u | 0x3FF);
    loud.w[27] = shading::floatOf(1u);
    for (const char* file : {"ray.dxil", "ray-shadow.dxil", "ray-ld-clip-oct-diffuse.dxil"}) {
        SCOPED_TRACE(file);
        build(s);
        const std::vector<float> exact = render(file, 2);
        build(s);
        std::vector<Row> padded = s.rows;
        padded.insert(padded.end(), 40, loud);
        setRows(padded);
        std::vector<float> headers(4 * padded.size(), 0.0f);
        for (std::size_t j = 1; j < padded.size(); ++j) {
            const std::uint32_t flags = 0x7;
            std::memcpy(&headers[4 * j], &flags, 4);
            headers[4 * j + 2] = 100.0f;
            headers[4 * j + 3] = 0.9f;
            if (j < s.rows.size()) std::memcpy(&headers[4 * j], s.layerRoughness[j].data(), 16);
        }
        headerBuffer = data(headers);
        EXPECT_EQ(render(file, 2), exact);
    }
}

}  // namespace
