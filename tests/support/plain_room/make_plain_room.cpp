// Writes the plain room fixture, the first sample interior kept as it was: a room with a
// window opening in one wall, a table, a cabinet and a lamp shade, four materials (a
// textured wooden floor, plaster walls, painted furniture, a warm emissive shade) and a
// ceiling light.
//
// The room is modelled Y-up, as below, and stood up as it is written: the world is Z-up,
// so a model point (x, y, z) becomes (x, -z, y). The window then looks out level, toward
// +y, at the sky above the horizon and the ground below it.

#include "kernels/lights/light_layout.h"
#include "renderer/sky/alias.h"
#include "storage/prepare_version.h"
#include "support/scene_writer.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <fstream>

namespace sw = scene_writer;

namespace {

enum Layer : std::uint32_t { kFloor = 1, kWalls = 2, kFurniture = 3, kShade = 4 };

std::uint16_t half(float v) {
    // The texture coordinates used here lie in [0, 8]: normal halves without rounding issues.
    if (v == 0.0f) return 0;
    int e = 0;
    float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    std::uint32_t mantissa = static_cast<std::uint32_t>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
    std::uint32_t exponent = static_cast<std::uint32_t>(e - 1 + 15);
    if (mantissa == 1024) {
        mantissa = 0;
        ++exponent;
    }
    return static_cast<std::uint16_t>((exponent << 10) | mantissa);
}

struct Point {
    float x, y, z;
};

// Model space (Y-up) to the world (Z-up): a quarter turn about x, so faces keep their winding.
Point standUp(float x, float y, float z) { return {x, -z, y}; }

struct Builder {
    sw::Scene scene;
    sw::Mesh mesh;  // the mesh being built; faces of the scene follow mesh order

    // Ends the current mesh with an instance of its own at the identity.
    void finishMesh() {
        scene.meshes.push_back(mesh);
        sw::Instance instance;
        instance.mesh = static_cast<std::uint32_t>(scene.meshes.size() - 1);
        scene.instances.push_back(instance);
        mesh = sw::Mesh{};
    }

    std::uint32_t vertex(float x, float y, float z) {
        const Point w = standUp(x, y, z);
        mesh.positions.insert(mesh.positions.end(), {w.x, w.y, w.z});
        return static_cast<std::uint32_t>(mesh.positions.size() / 3 - 1);
    }

    // A quad a, b, c, d (counter-clockwise seen from the side it faces), UVs from two axes.
    void quad(const float a[3], const float b[3], const float c[3], const float d[3], std::uint32_t layer, int u, int v,
              std::uint32_t colour) {
        const float* corners[4] = {a, b, c, d};
        std::uint32_t idx[4];
        for (int i = 0; i < 4; ++i) idx[i] = vertex(corners[i][0], corners[i][1], corners[i][2]);
        auto uv = [&](const float* p) {
            return static_cast<std::uint32_t>(half(std::fabs(p[u]))) |
                   (static_cast<std::uint32_t>(half(std::fabs(p[v]))) << 16);
        };
        const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& t : tris) {
            mesh.indices.insert(mesh.indices.end(), {idx[t[0]], idx[t[1]], idx[t[2]]});
            mesh.colours.push_back(colour);
            scene.faceRecords.insert(scene.faceRecords.end(),
                                     {uv(corners[t[0]]), uv(corners[t[1]]), uv(corners[t[2]]), layer});
            scene.normals.insert(scene.normals.end(), {0u, 0u, 0u});
        }
    }

    void rect(float x0, float y0, float z0, float x1, float y1, float z1, int axis, std::uint32_t layer,
              std::uint32_t colour) {
        // An axis-aligned rectangle in the plane axis = const, spanning the other two.
        float a[3] = {x0, y0, z0}, b[3], c[3] = {x1, y1, z1}, d[3];
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        std::copy(a, a + 3, b);
        b[u] = c[u];
        std::copy(a, a + 3, d);
        d[v] = c[v];
        quad(a, b, c, d, layer, u, v, colour);
    }

    void box(float x0, float y0, float z0, float x1, float y1, float z1, std::uint32_t layer, std::uint32_t colour) {
        rect(x0, y0, z0, x1, y1, z0, 2, layer, colour);
        rect(x0, y0, z1, x1, y1, z1, 2, layer, colour);
        rect(x0, y0, z0, x0, y1, z1, 0, layer, colour);
        rect(x1, y0, z0, x1, y1, z1, 0, layer, colour);
        rect(x0, y0, z0, x1, y0, z1, 1, layer, colour);
        rect(x0, y1, z0, x1, y1, z1, 1, layer, colour);
    }
};

void fillTextures(sw::Scene& s) {
    const std::uint32_t n = s.textureSize;
    s.textureTexels.assign(std::size_t(n) * n * s.layerCount, 0);
    for (std::uint32_t layer = 0; layer < s.layerCount; ++layer) {
        for (std::uint32_t y = 0; y < n; ++y) {
            for (std::uint32_t x = 0; x < n; ++x) {
                std::uint32_t r, g, b;
                if (layer == kFloor - 1) {
                    // Planks: bands along x with a grain that varies per plank.
                    std::uint32_t plank = y / 64;
                    float grain = 0.5f + 0.5f * std::sin(0.05f * x + 1.7f * plank + 0.3f * std::sin(0.02f * y));
                    r = 120 + static_cast<std::uint32_t>(50 * grain);
                    g = 80 + static_cast<std::uint32_t>(35 * grain);
                    b = 45 + static_cast<std::uint32_t>(20 * grain);
                    if (y % 64 < 2) r = g = b = 40;
                } else if (layer == kWalls - 1) {
                    r = 225, g = 220, b = 210;
                } else if (layer == kFurniture - 1) {
                    r = 60, g = 90, b = 120;
                } else {
                    r = 255, g = 230, b = 180;
                }
                s.textureTexels[(std::size_t(layer) * n + y) * n + x] = 0xFF000000u | (b << 16) | (g << 8) | r;
            }
        }
    }
}

// The project `make render` renders: a camera standing in the room, at eye height by the
// cabinet, looking across the table at the window wall, with a wide interior lens. The
// exposure holds the lit walls below white, so the picture keeps its shading.
void writeSampleProject(const std::filesystem::path& folder) {
    std::ofstream out(folder / "interior.pstudio", std::ios::binary | std::ios::trunc);
    out << R"({
  "format": "TulvoStudio",
  "version": 2,
  "scene": "scene.pgr",
  "camera": {"azimuth": 0.35, "elevation": 0.12, "distance": 3.0, "roll": 0, "focus": [3.0, -1.8, 1.1]},
  "lighting": {"fieldOfView": 65, "exposure": -2.5},
  "width": 960,
  "height": 540
}
)";
    if (!out.flush()) throw std::runtime_error("the sample project could not be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_plain_room <output folder>\n");
        return 2;
    }
    try {
        Builder b;
        const std::uint32_t grey = 0xFFC0C0C0u;
        // Room 6 x 3 x 5 (x, y up, z). Floor and ceiling.
        b.rect(0, 0, 0, 6, 0, 5, 1, kFloor, grey);
        b.rect(0, 3, 0, 6, 3, 5, 1, kWalls, grey);
        // Walls; the wall at z = 0 has a window opening from x 2..4, y 1..2.2.
        b.rect(0, 0, 5, 6, 3, 5, 2, kWalls, grey);
        b.rect(0, 0, 0, 0, 3, 5, 0, kWalls, grey);
        b.rect(6, 0, 0, 6, 3, 5, 0, kWalls, grey);
        b.rect(0, 0, 0, 2, 3, 0, 2, kWalls, grey);
        b.rect(4, 0, 0, 6, 3, 0, 2, kWalls, grey);
        b.rect(2, 0, 0, 4, 1, 0, 2, kWalls, grey);
        b.rect(2, 2.2f, 0, 4, 3, 0, 2, kWalls, grey);
        // Furniture: a table (top and four legs) and a cabinet.
        b.box(2.0f, 0.72f, 2.0f, 3.6f, 0.78f, 3.0f, kFurniture, grey);
        for (float x : {2.05f, 3.45f})
            for (float z : {2.05f, 2.85f}) b.box(x, 0, z, x + 0.1f, 0.72f, z + 0.1f, kFurniture, grey);
        b.box(4.8f, 0, 4.2f, 5.9f, 1.2f, 4.9f, kFurniture, grey);
        b.finishMesh();
        // The lamp shade is a mesh and instance of its own: the room is the moving instance,
        // and emitter sampling takes no emitter there.
        b.box(5.2f, 1.2f, 4.4f, 5.5f, 1.5f, 4.7f, kShade, grey);
        b.finishMesh();

        sw::Scene& s = b.scene;
        s.movingInstance = 0;
        s.materialVersion = 2;
        s.textureSize = 512;
        s.layerCount = 4;
        fillTextures(s);
        // Optics and emission: the lamp shade glows warm.
        s.optics.assign(s.layerCount + 1, {1.33f, 1, 1, 1});
        s.emission.assign(s.layerCount + 1, {});
        s.emission[kShade] = {sw::floatBits(4.0f), sw::floatBits(3.2f), sw::floatBits(2.2f), 1u};
        // A ceiling light: a point light under the ceiling, facing down (world -z).
        sw::Words24 light{};
        auto set = [&](int w, float v) { light[static_cast<std::size_t>(w)] = sw::floatBits(v); };
        const Point at = standUp(3.0f, 2.8f, 2.5f);
        set(0, at.x), set(1, at.y), set(2, at.z);
        light[3] = 3;
        set(4, 1.0f), set(5, 0.92f), set(6, 0.8f), set(7, 40.0f);
        const Point down = standUp(0, -1, 0);
        set(8, 1), set(11, 0.05f), set(12, -2), set(13, -2), set(15, 2);
        set(16, down.x), set(17, down.y), set(18, down.z);
        set(21, 1), set(22, 1), set(23, 2);
        // It casts shadows, as a real ceiling light does.
        light[light_layout::kFlagsWord] = light_layout::kCastsShadows;
        s.lights = std::vector<sw::Words24>{light};
        // An overcast sky seen through the window: rows run from the zenith (+z) down.
        s.environment.assign(2097152, 0.0f);
        for (std::size_t i = 0; i < 1024 * 512; ++i) {
            const float elevation = 1.0f - static_cast<float>(i / 1024) / 512.0f;
            const float sky = 0.3f + 0.9f * elevation;
            s.environment[4 * i + 0] = 0.75f * sky;
            s.environment[4 * i + 1] = 0.85f * sky;
            s.environment[4 * i + 2] = 1.0f * sky;
            s.environment[4 * i + 3] = 1.0f;
        }
        // Its importance table, so that paths reach the sky through the window by light
        // sampling too.
        s.environmentAlias = true;
        const sky::AliasWords alias = sky::buildEnvironmentAliasTable(s.environment);
        s.environmentAliasEntries.assign(alias.begin(), alias.end());
        sw::writeScene(argv[1], s);
        // Stamped as prepared by this build, so that nothing takes the sample for a stale scene.
        sw::writeFile(std::filesystem::path(argv[1]) / "prepare-version.json",
                      PrepareVersion::currentStamp(s.textureSize, s.textureTexels.empty()));
        writeSampleProject(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_plain_room: %s\n", e.what());
        return 1;
    }
    return 0;
}
