// Writes the Cornell box of the Cycles peer bench (scripts/peer-bench-cycles.sh) into a
// folder: our scene folder with a project that frames it (cornell.pstudio), and the same
// box as scene.json for tests/peers/cycles_cornell.py. Diffuse walls, a short and a tall
// block, an emitting panel under the ceiling, a black sky and no sun; the albedos given to
// Cycles are the decoded sRGB bytes our textures hold.
//
// usage: cornell_scene <folder> <width> <height> <samples> <cycles max bounces>

#include "peer_scene_args.h"
#include "support/scene_writer.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sw = scene_writer;

namespace {

struct V {
    float x, y, z;
};

struct Quad {
    V c[4];
    std::uint32_t layer;
};

// Layers 1.. of the box: white, red, green, the panel (black, glowing).
enum Layer : std::uint32_t { kWhite = 1, kRed = 2, kGreen = 3, kPanel = 4 };
constexpr std::array<std::array<std::uint8_t, 3>, 4> kBytes = {{{225, 225, 225}, {225, 137, 137}, {137, 225, 137}, {0, 0, 0}}};
constexpr float kPanelRadiance = 15.0f;
constexpr float kFieldOfView = 48.0f;  // horizontal, degrees

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Surfaces by mesh: walls facing into the unit box (open towards -y), the panel facing down,
// the blocks facing out (no bottoms).
std::vector<std::vector<Quad>> cornell() {
    std::vector<std::vector<Quad>> meshes(3);
    meshes[0] = {
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, kWhite},  // floor
        {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}, kWhite},  // ceiling
        {{{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, kWhite},  // back
        {{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, kRed},    // left
        {{{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}}, kGreen},  // right
    };
    meshes[1] = {{{{0.35f, 0.35f, 0.999f}, {0.35f, 0.65f, 0.999f}, {0.65f, 0.65f, 0.999f}, {0.65f, 0.35f, 0.999f}}, kPanel}};
    auto block = [&](V lo, V hi) {
        const V c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        const int f[5][4] = {{4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
        for (const auto& k : f) meshes[2].push_back({{c[k[0]], c[k[1]], c[k[2]], c[k[3]]}, kWhite});
    };
    block({0.55f, 0.15f, 0}, {0.85f, 0.45f, 0.3f});
    block({0.15f, 0.5f, 0}, {0.45f, 0.8f, 0.6f});
    return meshes;
}

void writeOurs(const std::filesystem::path& folder, const std::vector<std::vector<Quad>>& meshes, int width, int height) {
    sw::Scene s;
    for (const auto& quads : meshes) {
        sw::Mesh m;
        for (const Quad& q : quads) {
            const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size() / 3);
            for (const V& c : q.c) m.positions.insert(m.positions.end(), {c.x, c.y, c.z});
            for (const std::array<std::uint32_t, 3>& t : {std::array<std::uint32_t, 3>{0, 1, 2}, std::array<std::uint32_t, 3>{0, 2, 3}}) {
                m.indices.insert(m.indices.end(), {base + t[0], base + t[1], base + t[2]});
                m.colours.push_back(0xFFFFFFFFu);
                s.faceRecords.insert(s.faceRecords.end(), {0u, 0u, 0u, q.layer});
                s.normals.insert(s.normals.end(), {0u, 0u, 0u});
            }
        }
        s.meshes.push_back(m);
        sw::Instance instance;
        instance.mesh = static_cast<std::uint32_t>(s.meshes.size() - 1);
        s.instances.push_back(instance);
    }
    s.movingInstance = 0;  // the walls: the panel stays an emitter that emitter sampling takes
    s.materialVersion = 2;
    s.textureSize = 512;
    s.layerCount = 4;
    const std::uint32_t n = s.textureSize;
    s.textureTexels.assign(std::size_t(n) * n * s.layerCount, 0);
    for (std::uint32_t layer = 0; layer < s.layerCount; ++layer) {
        const auto& b = kBytes[layer];
        for (std::size_t k = 0; k < std::size_t(n) * n; ++k)
            s.textureTexels[std::size_t(layer) * n * n + k] = 0xFF000000u | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
    }
    s.optics.assign(s.layerCount + 1, {1.33f, 1, 1, 1});
    s.emission.assign(s.layerCount + 1, {});
    s.emission[kPanel] = {sw::floatBits(kPanelRadiance), sw::floatBits(kPanelRadiance), sw::floatBits(kPanelRadiance), 1u};
    s.environment.assign(std::size_t(1024) * 512 * 4, 0.0f);
    for (std::size_t i = 0; i < std::size_t(1024) * 512; ++i) s.environment[4 * i + 3] = 1.0f;
    sw::writeScene(folder, s);

    // Orbit camera: azimuth 0 looks along +y from focus - distance * y.
    std::ofstream out(folder / "cornell.pstudio", std::ios::binary | std::ios::trunc);
    out << "{\n  \"format\": \"TulvoStudio\",\n  \"version\": 2,\n  \"scene\": \"scene.pgr\",\n"
        << "  \"camera\": {\"azimuth\": 0, \"elevation\": 0, \"distance\": 1.6, \"roll\": 0, \"focus\": [0.5, 0.5, 0.5]},\n"
        << "  \"lighting\": {\"fieldOfView\": " << kFieldOfView
        << ", \"sunIntensity\": 0, \"environmentIntensity\": 0, \"backgroundIntensity\": 0},\n"
        << "  \"width\": " << width << ",\n  \"height\": " << height << "\n}\n";
    if (!out.flush()) throw std::runtime_error("the project could not be written");
}

void writeCycles(const std::filesystem::path& folder, const std::vector<std::vector<Quad>>& meshes, int width, int height,
                 int samples, int bounces) {
    std::ostringstream json;
    json << "{\"width\":" << width << ",\"height\":" << height << ",\"samples\":" << samples << ",\"max_bounces\":" << bounces
         << ",\"eye\":[0.5,-1.1,0.5],\"forward\":[0,1,0],\"up\":[0,0,1],\"fov\":" << kFieldOfView << ",\"quads\":[";
    bool first = true;
    for (const auto& quads : meshes)
        for (const Quad& q : quads) {
            json << (first ? "" : ",") << "{\"corners\":[";
            first = false;
            for (int c = 0; c < 4; ++c) json << (c ? "," : "") << "[" << q.c[c].x << "," << q.c[c].y << "," << q.c[c].z << "]";
            const auto& b = kBytes[q.layer - 1];
            const float e = q.layer == kPanel ? kPanelRadiance : 0.0f;
            json << "],\"albedo\":[" << srgbToLinear(b[0] / 255.0) << "," << srgbToLinear(b[1] / 255.0) << ","
                 << srgbToLinear(b[2] / 255.0) << "],\"emission\":[" << e << "," << e << "," << e << "]}";
        }
    json << "]}";
    std::ofstream out(folder / "scene.json", std::ios::binary | std::ios::trunc);
    out << json.str();
    if (!out.flush()) throw std::runtime_error("scene.json could not be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: cornell_scene <folder> <width> <height> <samples> <cycles max bounces>\n");
        return 2;
    }
    try {
        const PeerSceneArgs a = parsePeerSceneArgs(argv);
        const auto meshes = cornell();
        writeOurs(a.folder, meshes, a.width, a.height);
        writeCycles(a.folder, meshes, a.width, a.height, a.samples, a.bounces);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cornell_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}
