// Writes the interior of the Cycles peer bench (scripts/peer-bench-cycles.sh --scene
// interior) from one description into a folder: our scene folder with a project that frames
// it (interior.pstudio), and the same room as scene.json, meshes.bin, sky.bin and
// painting.bin for tests/peers/cycles_interior.py.
//
// A room of 10 x 8 x 3 m with a window opening in the far wall; a finely cut black polished
// floor (a Fresnel GGX layer of index 1.5 and roughness 0.3 over a black base); 46 clay and
// blue spheres and two glass spheres; a painting (the one bitmap texture) on the right
// wall; 32 small square area lights under the ceiling; the sun through the window and the
// sky our renderer bakes for these settings, handed to Cycles texel for texel. Over a
// million triangles.
//
// usage: interior_scene <folder> <width> <height> <samples> <cycles max bounces>

#include "app/records/lighting_settings.h"
#include "kernels/lights/light_layout.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/params.h"
#include "peer_scene_args.h"
#include "support/scene_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sw = scene_writer;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct V {
    float x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Material rows 1.. of the room.
enum Row : std::uint32_t { kWall = 1, kFloor = 2, kClay = 3, kBlue = 4, kPainting = 5, kGlass = 6, kRows = 6 };
constexpr std::uint32_t kGlassFace = 0x10000000u;  // face flag: smooth dielectric
// The diffuse colours as sRGB bytes (decoded by our texture views, decoded here for Cycles).
constexpr std::array<std::array<std::uint8_t, 3>, 4> kDiffuse = {{{220, 218, 212}, {0, 0, 0}, {196, 142, 102}, {92, 122, 168}}};
constexpr float kFloorRoughness = 0.3f, kIor = 1.5f;
constexpr std::uint32_t kTextureSize = 512;  // the smallest size the material cache takes
constexpr float kLightRadiance = 30.0f, kLightHalf = 0.15f;
constexpr float kSunIntensity = 1.0f, kSunAzimuth = 100.0f, kSunElevation = 35.0f, kSunRadius = 0.266f, kSunKelvin = 5500.0f;
// Camera: focus, orbit angles (radians), distance, horizontal field of view (degrees).
constexpr V kFocus = {6.0f, 5.0f, 1.1f};
constexpr float kAzimuth = 5.41f, kElevation = 0.0764f, kDistance = 6.55f, kFieldOfView = 75.0f;

// One mesh of the description: triangles of one material row, texture coordinates per
// corner only for the painting.
struct Mesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<float> uvs;  // two per vertex, or empty
    std::uint32_t row = 0;
    std::uint32_t vertex(V p) {
        positions.insert(positions.end(), {p.x, p.y, p.z});
        return static_cast<std::uint32_t>(positions.size() / 3 - 1);
    }
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
    // A grid of nu x nv cells over the parallelogram corner + s u + t v, facing u x v.
    void grid(V corner, V u, V v, int nu, int nv) {
        const std::uint32_t base = static_cast<std::uint32_t>(positions.size() / 3);
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) vertex(corner + u * (float(i) / nu) + v * (float(j) / nv));
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const std::uint32_t a = base + j * (nu + 1) + i, b = a + 1, c = a + nu + 2, d = a + nu + 1;
                triangle(a, b, c);
                triangle(a, c, d);
            }
    }
    // A UV sphere facing out, centred at the origin.
    void sphere(float radius, int rings, int segments) {
        const std::uint32_t base = static_cast<std::uint32_t>(positions.size() / 3);
        for (int i = 0; i <= rings; ++i)
            for (int j = 0; j <= segments; ++j) {
                const double t = kPi * i / rings, p = 2 * kPi * j / segments;
                vertex(V{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))} * radius);
            }
        for (int i = 0; i < rings; ++i)
            for (int j = 0; j < segments; ++j) {
                const std::uint32_t a = base + i * (segments + 1) + j, b = a + segments + 1, c = b + 1, d = a + 1;
                if (i != rings - 1) triangle(a, b, c);
                if (i != 0) triangle(a, c, d);
            }
    }
};

struct Instance {
    std::uint32_t mesh;
    V at;
};

struct Light {
    V centre, u, v;  // half extents; the light faces u x v
};

struct Description {
    std::vector<Mesh> meshes;
    std::vector<Instance> instances;
    std::vector<Light> lights;
};

Description interior() {
    Description d;
    auto add = [&](Mesh m, std::uint32_t row) {
        m.row = row;
        d.meshes.push_back(std::move(m));
        d.instances.push_back({static_cast<std::uint32_t>(d.meshes.size() - 1), {0, 0, 0}});
        return static_cast<std::uint32_t>(d.meshes.size() - 1);
    };
    // The floor, finely cut, facing up; the ceiling facing down.
    Mesh floor;
    floor.grid({0, 0, 0}, {10, 0, 0}, {0, 8, 0}, 400, 320);
    add(std::move(floor), kFloor);
    Mesh walls;
    walls.grid({0, 0, 3}, {0, 8, 0}, {10, 0, 0}, 80, 100);  // ceiling
    walls.grid({0, 0, 0}, {10, 0, 0}, {0, 0, 3}, 100, 30);  // near wall (y = 0)
    walls.grid({0, 0, 0}, {0, 0, 3}, {0, 8, 0}, 30, 80);    // left wall (x = 0)
    walls.grid({10, 0, 0}, {0, 8, 0}, {0, 0, 3}, 80, 30);   // right wall (x = 10)
    // The far wall (y = 8) around the window opening x 3..7, z 0.9..2.4.
    walls.grid({0, 8, 0}, {0, 0, 3}, {3, 0, 0}, 1, 1);
    walls.grid({7, 8, 0}, {0, 0, 3}, {3, 0, 0}, 1, 1);
    walls.grid({3, 8, 0}, {0, 0, 0.9f}, {4, 0, 0}, 1, 1);
    walls.grid({3, 8, 2.4f}, {0, 0, 0.6f}, {4, 0, 0}, 1, 1);
    add(std::move(walls), kWall);
    // The painting, 1 cm before the right wall, facing into the room.
    Mesh painting;
    painting.grid({9.99f, 2.0f, 0.8f}, {0, 0, 1.4f}, {0, 3.0f, 0}, 1, 1);
    // Texture u runs along the wall (+y), v down from the top edge: row 0 of the bitmap on top.
    painting.uvs = {0, 1, 0, 0, 1, 1, 1, 0};
    add(std::move(painting), kPainting);
    // Spheres on the floor: one mesh per material, instanced.
    Mesh clay, blue, glass;
    clay.sphere(0.22f, 64, 128);
    blue.sphere(0.22f, 64, 128);
    glass.sphere(0.3f, 32, 64);
    clay.row = kClay, blue.row = kBlue, glass.row = kGlass;
    const std::uint32_t first = static_cast<std::uint32_t>(d.meshes.size());
    d.meshes.push_back(std::move(clay));
    d.meshes.push_back(std::move(blue));
    d.meshes.push_back(std::move(glass));
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j) {
            const V at{2.5f + 0.9f * i, 1.8f + 0.85f * j, 0.22f};
            if (j == 0 && (i == 1 || i == 3)) d.instances.push_back({first + 2, {at.x, at.y, 0.3f}});
            else d.instances.push_back({first + static_cast<std::uint32_t>((i + j) & 1), at});
        }
    // 32 small square lights under the ceiling, facing down.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            d.lights.push_back({{1.25f + 1.1f * i, 1.0f + 2.0f * j, 2.98f}, {kLightHalf, 0, 0}, {0, -kLightHalf, 0}});
    return d;
}

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The painting: soft colour fields, slow enough that filtering changes no region's mean.
std::array<std::uint8_t, 3> paintingTexel(std::uint32_t x, std::uint32_t y) {
    const double u = (x + 0.5) / kTextureSize, v = (y + 0.5) / kTextureSize;
    const double r = 0.55 + 0.4 * std::sin(2 * kPi * u), g = 0.5 + 0.35 * std::cos(2 * kPi * v),
                 b = 0.45 + 0.4 * std::sin(2 * kPi * (u + v) * 0.5);
    return {static_cast<std::uint8_t>(std::lround(255 * r)), static_cast<std::uint8_t>(std::lround(255 * g)),
            static_cast<std::uint8_t>(std::lround(255 * b))};
}

LightingSettings interiorLighting() {
    using namespace lighting::word;
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 0;
    s[sunColorMode] = 1;  // the sun's irradiance is its temperature colour times its intensity
    s[sunIntensity] = kSunIntensity;
    s[sunAzimuth] = kSunAzimuth;
    s[sunElevation] = kSunElevation;
    s[sunRadius] = kSunRadius;
    s[temperature] = kSunKelvin;
    s[sunDiscInvisible] = 1;
    s[environmentIntensity] = 1;
    s[fieldOfView] = kFieldOfView;
    return s;
}

void writeOurs(const std::filesystem::path& folder, const Description& d, const std::vector<float>& sky, int width, int height) {
    sw::Scene s;
    for (const Mesh& m : d.meshes) {
        sw::Mesh out;
        out.positions = m.positions;
        out.indices = m.indices;
        const std::uint32_t flags = m.row == kGlass ? kGlassFace : 0u;
        for (std::size_t t = 0; t < m.indices.size(); t += 3) {
            out.colours.push_back(0xFFFFFFFFu);
            std::array<std::uint32_t, 3> uv{};
            if (!m.uvs.empty())
                for (int c = 0; c < 3; ++c) {
                    // 0 and 1 as binary16 pairs.
                    const std::uint32_t k = m.indices[t + c];
                    auto half = [](float f) { return f == 0 ? 0u : 0x3C00u; };
                    uv[c] = half(m.uvs[2 * k]) | (half(m.uvs[2 * k + 1]) << 16);
                }
            s.faceRecords.insert(s.faceRecords.end(), {uv[0], uv[1], uv[2], m.row | flags});
            s.normals.insert(s.normals.end(), {0u, 0u, 0u});
        }
        s.meshes.push_back(std::move(out));
    }
    for (const Instance& i : d.instances) {
        sw::Instance instance;
        instance.mesh = i.mesh;
        instance.transform = {1, 0, 0, i.at.x, 0, 1, 0, i.at.y, 0, 0, 1, i.at.z};
        s.instances.push_back(instance);
    }
    s.movingInstance = 0;
    s.materialVersion = 2;
    s.textureSize = kTextureSize;
    s.layerCount = kRows;
    const std::size_t n = std::size_t(kTextureSize) * kTextureSize;
    s.textureTexels.assign(n * kRows, 0xFFFFFFFFu);
    for (std::uint32_t row = 1; row <= kRows; ++row)
        for (std::uint32_t y = 0; y < kTextureSize; ++y)
            for (std::uint32_t x = 0; x < kTextureSize; ++x) {
                std::array<std::uint8_t, 3> b{255, 255, 255};
                if (row == kPainting) b = paintingTexel(x, y);
                else if (row <= kBlue) b = kDiffuse[row - 1];
                s.textureTexels[(row - 1) * n + std::size_t(y) * kTextureSize + x] =
                    0xFF000000u | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
            }
    s.optics.assign(kRows + 1, {1.33f, 1, 1, 1});
    s.optics[kGlass] = {kIor, 1, 1, 1};
    s.emission.assign(kRows + 1, {});
    // The floor's reflection layer: Fresnel of index 1.5, GGX of the roughness below, white.
    s.reflection.assign(kRows + 1, {});
    const std::uint32_t one = sw::floatBits(1.0f);
    for (auto& r : s.reflection) r = {one, one, one, sw::floatBits(kIor), 0, 0, 0, 0};
    s.reflection[kFloor][4] = 0x1 | 0x2 | 0x10;
    s.surfaceSettings.assign(kRows, {0, 0, 0, sw::floatBits(0.65f)});
    s.surfaceSettings[kFloor - 1][3] = sw::floatBits(kFloorRoughness);
    s.surfaceTexels.assign(n * kRows, 0xFFFF8080u);
    std::vector<sw::Words24> lights;
    for (const Light& l : d.lights) {
        sw::Words24 w{};
        auto set = [&](std::uint32_t k, float v) { w[k] = sw::floatBits(v); };
        const V normal = {l.u.y * l.v.z - l.u.z * l.v.y, l.u.z * l.v.x - l.u.x * l.v.z, l.u.x * l.v.y - l.u.y * l.v.x};
        const float area = 4 * std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        set(0, l.centre.x), set(1, l.centre.y), set(2, l.centre.z);
        w[light_layout::kTypeWord] = light_layout::kRect;
        set(4, 1), set(5, 1), set(6, 1), set(light_layout::kRadianceWord, kLightRadiance);
        set(8, l.u.x), set(9, l.u.y), set(10, l.u.z);
        set(12, l.v.x), set(13, l.v.y), set(14, l.v.z);
        set(light_layout::kAreaWord, area);
        set(16, normal.x * (4 / area)), set(17, normal.y * (4 / area)), set(18, normal.z * (4 / area));
        w[light_layout::kFlagsWord] = light_layout::kCastsShadows | light_layout::kAffectsReflections;
        set(light_layout::kDiffuseWord, 1), set(light_layout::kSpecularWord, 1);
        lights.push_back(w);
    }
    s.lights = lights;
    // A black table: the environment mode bakes its own sky.
    s.environment.assign(sky.size(), 0.0f);
    for (std::size_t i = 3; i < s.environment.size(); i += 4) s.environment[i] = 1.0f;
    sw::writeScene(folder, s);

    using namespace lighting::word;
    const LightingSettings l = interiorLighting();
    std::ofstream out(folder / "interior.pstudio", std::ios::binary | std::ios::trunc);
    out << "{\n  \"format\": \"TulvoStudio\",\n  \"version\": 2,\n  \"scene\": \"scene.pgr\",\n"
        << "  \"camera\": {\"azimuth\": " << kAzimuth << ", \"elevation\": " << kElevation << ", \"distance\": " << kDistance
        << ", \"roll\": 0, \"focus\": [" << kFocus.x << ", " << kFocus.y << ", " << kFocus.z << "]},\n  \"lighting\": {";
    const int words[] = {skyMode, physicalSunSky, sunColorMode, sunIntensity, sunAzimuth, sunElevation, sunRadius,
                         temperature, sunDiscInvisible, environmentIntensity, fieldOfView};
    for (int k : words)
        out << (k == skyMode ? "" : ", ") << "\"" << lighting::kWords[static_cast<std::size_t>(k)].key << "\": " << l[k];
    out << "},\n  \"width\": " << width << ",\n  \"height\": " << height << "\n}\n";
    if (!out.flush()) throw std::runtime_error("the project could not be written");
}

template <typename T>
void append(std::string& bytes, const std::vector<T>& v) {
    bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

void writeCycles(const std::filesystem::path& folder, const Description& d, const std::vector<float>& sky, int width,
                 int height, int samples, int bounces) {
    // Geometry: per mesh its float32 positions, uint32 indices and float32 texture
    // coordinates, at the offsets the description names.
    std::string bytes;
    std::ostringstream json;
    json.precision(9);
    json << "{\"width\":" << width << ",\"height\":" << height << ",\"samples\":" << samples << ",\"max_bounces\":" << bounces;
    json << ",\"meshes\":[";
    for (std::size_t k = 0; k < d.meshes.size(); ++k) {
        const Mesh& m = d.meshes[k];
        json << (k ? "," : "") << "{\"row\":" << m.row << ",\"positions\":[" << bytes.size() << "," << m.positions.size() / 3 << "]";
        append(bytes, m.positions);
        json << ",\"indices\":[" << bytes.size() << "," << m.indices.size() / 3 << "]";
        append(bytes, m.indices);
        if (!m.uvs.empty()) {
            json << ",\"uvs\":" << bytes.size();
            append(bytes, m.uvs);
        }
        json << "}";
    }
    json << "],\"instances\":[";
    for (std::size_t k = 0; k < d.instances.size(); ++k) {
        const Instance& i = d.instances[k];
        json << (k ? "," : "") << "{\"mesh\":" << i.mesh << ",\"at\":[" << i.at.x << "," << i.at.y << "," << i.at.z << "]}";
    }
    // Materials by row: Lambert (linear albedo), the floor, the painting, glass.
    json << "],\"materials\":{";
    for (std::uint32_t row = 1; row <= kRows; ++row) {
        json << (row > 1 ? "," : "") << "\"" << row << "\":";
        if (row == kFloor) {
            json << "{\"kind\":\"floor\",\"ior\":" << kIor << ",\"roughness\":" << kFloorRoughness << "}";
        } else if (row == kGlass) {
            json << "{\"kind\":\"glass\",\"ior\":" << kIor << "}";
        } else if (row == kPainting) {
            json << "{\"kind\":\"painting\",\"size\":" << kTextureSize << "}";
        } else {
            const auto& b = kDiffuse[row - 1];
            json << "{\"kind\":\"lambert\",\"albedo\":[" << srgbToLinear(b[0] / 255.0) << "," << srgbToLinear(b[1] / 255.0) << ","
                 << srgbToLinear(b[2] / 255.0) << "]}";
        }
    }
    json << "},\"lights\":[";
    for (std::size_t k = 0; k < d.lights.size(); ++k) {
        const Light& l = d.lights[k];
        const V c[4] = {l.centre - l.u - l.v, l.centre + l.u - l.v, l.centre + l.u + l.v, l.centre - l.u + l.v};
        json << (k ? "," : "") << "{\"corners\":[";
        for (int i = 0; i < 4; ++i) json << (i ? "," : "") << "[" << c[i].x << "," << c[i].y << "," << c[i].z << "]";
        json << "],\"radiance\":" << kLightRadiance << "}";
    }
    // The sun: its direction, irradiance (the temperature colour times the intensity) and
    // angular radius; the sky: the baked table, 1024 x 512 RGBA from the zenith down.
    const double az = kSunAzimuth * kPi / 180, el = kSunElevation * kPi / 180;
    const double t = std::clamp((kSunKelvin - 5500.0) / 3500.0, -4.2, 1.0);
    json << "],\"sun\":{\"towards\":[" << std::cos(az) * std::cos(el) << "," << std::sin(az) * std::cos(el) << "," << std::sin(el)
         << "],\"irradiance\":[" << (3.8 - 0.6 * t) * kSunIntensity << "," << 3.45 * kSunIntensity << ","
         << (2.95 + 0.7 * t) * kSunIntensity << "],\"radius_degrees\":" << kSunRadius << "}";
    json << ",\"sky\":{\"width\":1024,\"height\":512,\"intensity\":1}";
    // The camera from the orbit angles, as our camera basis makes it.
    const V back = {float(std::sin(kAzimuth) * std::cos(kElevation)), float(-std::cos(kAzimuth) * std::cos(kElevation)),
                    float(std::sin(kElevation))};
    const V eye = kFocus + back * kDistance;
    json << ",\"eye\":[" << eye.x << "," << eye.y << "," << eye.z << "],\"forward\":[" << -back.x << "," << -back.y << ","
         << -back.z << "],\"up\":[0,0,1],\"fov\":" << kFieldOfView << "}";
    sw::writeFile(folder / "meshes.bin", bytes);
    std::string skyBytes;
    append(skyBytes, sky);
    sw::writeFile(folder / "sky.bin", skyBytes);
    std::vector<float> painting;
    for (std::uint32_t y = 0; y < kTextureSize; ++y)
        for (std::uint32_t x = 0; x < kTextureSize; ++x) {
            const auto b = paintingTexel(x, y);
            for (int c = 0; c < 3; ++c) painting.push_back(static_cast<float>(srgbToLinear(b[c] / 255.0)));
            painting.push_back(1.0f);
        }
    std::string paintingBytes;
    append(paintingBytes, painting);
    sw::writeFile(folder / "painting.bin", paintingBytes);
    sw::writeFile(folder / "scene.json", json.str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: interior_scene <folder> <width> <height> <samples> <cycles max bounces>\n");
        return 2;
    }
    try {
        const PeerSceneArgs a = parsePeerSceneArgs(argv);
        const Description d = interior();
        const std::vector<float> sky = sky::bakeSkyTable(sky::makeSkyBakeParams(interiorLighting(), 1));
        writeOurs(a.folder, d, sky, a.width, a.height);
        writeCycles(a.folder, d, sky, a.width, a.height, a.samples, a.bounces);
        std::uint64_t triangles = 0;
        for (const Instance& i : d.instances) triangles += d.meshes[i.mesh].indices.size() / 3;
        std::printf("INTERIOR SCENE triangles=%llu lights=%zu\n", static_cast<unsigned long long>(triangles), d.lights.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "interior_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}
