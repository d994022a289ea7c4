#include "support/vrscene_room.h"

#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/scene_writer.h"

namespace vrscene_room {
namespace {

namespace sw = scene_writer;
using Json = nlohmann::json;

constexpr float kPi = 3.14159265358979f;
constexpr float kSunIrradiance = 3.0f;  // the converter's irradiance of a sun at multiplier 1
constexpr float kSunRadius = 0.00465f;  // radians

struct V3 {
    float x, y, z;
};

V3 vec(const Json& j) { return {j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>()}; }

V3 normalized(V3 v) {
    const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

std::uint32_t srgbWord(V3 c) {
    auto encode = [](float v) {
        v = std::fmin(std::fmax(v, 0.0f), 1.0f);
        const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(double(v), 1 / 2.4) - 0.055;
        return static_cast<std::uint32_t>(s * 255 + 0.5);
    };
    return encode(c.x) | encode(c.y) << 8 | encode(c.z) << 16 | 0xFF000000u;
}

sw::Words24 lightRecord(V3 position, std::uint32_t type, V3 colour, float radiance, V3 u, float radius, V3 v,
                        float area, V3 normal, std::uint32_t flags) {
    sw::Words24 w{};
    auto put = [&](int i, float value) { w[static_cast<std::size_t>(i)] = sw::floatBits(value); };
    auto put3 = [&](int i, V3 value) { put(i, value.x), put(i + 1, value.y), put(i + 2, value.z); };
    put3(0, position);
    w[3] = type;
    put3(4, colour);
    put(7, radiance);
    put3(8, u);
    put(11, radius);
    put3(12, v);
    put(15, area);
    put3(16, normal);
    w[19] = flags;
    put(21, 1.0f), put(22, 1.0f);
    return w;
}

sw::Words24 light(const Json& l) {
    const std::string kind = l.at("kind");
    const std::uint32_t shadows = 0x1, seenByRays = 0x10;
    if (kind == "sun") {
        const V3 travel = normalized(vec(l.at("travel")));
        return lightRecord({0, 0, 0}, 4, {1, 1, 1}, kSunIrradiance * l.at("multiplier").get<float>(), {1, 0, 0},
                           kSunRadius, {0, 0, 0}, 0, travel, shadows);
    }
    const V3 centre = vec(l.at("centre"));
    if (kind == "rect") {
        const float hx = l.at("half").at(0), hy = l.at("half").at(1);
        return lightRecord(centre, 1, vec(l.at("rgb")), l.at("radiance"), {hx, 0, 0}, 0, {0, hy, 0}, 4 * hx * hy,
                           {0, 0, -1}, shadows | seenByRays);
    }
    if (kind == "sphere") {
        const float r = l.at("radius");
        return lightRecord(centre, 0, vec(l.at("rgb")), l.at("radiance"), {1, 0, 0}, r, {0, 1, 0}, 4 * kPi * r * r,
                           {0, 0, 1}, shadows | seenByRays);
    }
    if (kind == "omni")
        return lightRecord(centre, 3, vec(l.at("rgb")), l.at("intensity"), {0, -1, 0}, 0, {-2, -2, 0}, 0, {0, 0, -1},
                           shadows);
    throw std::runtime_error("unknown light kind " + kind);
}

void writeProject(const std::filesystem::path& path, const Json& room) {
    const Json& camera = room.at("camera");
    const V3 eye = vec(camera.at("eye")), target = vec(camera.at("target"));
    const V3 forward = normalized({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    // The program's field of view is the angle across the image's width, as the export's is.
    const float horizontal = camera.at("fov").get<float>();
    Json project = {{"format", "TulvoStudio"},
                    {"version", 2},
                    {"scene", "scene.pgr"},
                    {"width", room.at("width")},
                    {"height", room.at("height")},
                    {"camera", {{"eye", {eye.x, eye.y, eye.z}}, {"forward", {forward.x, forward.y, forward.z}},
                                {"up", {0, 0, 1}}}},
                    {"lighting", {{"fieldOfView", horizontal}}}};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << project.dump(1) << "\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::filesystem::path writeReference(const std::filesystem::path& roomJson, const std::filesystem::path& folder) {
    std::ifstream in(roomJson);
    if (!in) throw std::runtime_error("cannot read " + roomJson.string());
    const Json room = Json::parse(in);
    sw::Scene scene;
    scene.materialVersion = 2;
    scene.textureSize = 512;
    std::map<std::string, std::uint32_t> rows;
    std::vector<V3> colours;
    for (const auto& [name, material] : room.at("materials").items()) {
        colours.push_back(vec(material.at("rgb")));
        rows[name] = static_cast<std::uint32_t>(colours.size());
    }
    scene.layerCount = static_cast<std::uint32_t>(colours.size());
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::uint32_t quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const Json& box : room.at("boxes")) {
        const V3 lo = vec(box.at("min")), hi = vec(box.at("max"));
        const std::uint32_t row = rows.at(box.at("material").get<std::string>());
        sw::Mesh mesh;
        for (const auto& c : corners)
            mesh.positions.insert(mesh.positions.end(), {lo.x + c[0] * (hi.x - lo.x), lo.y + c[1] * (hi.y - lo.y),
                                                         lo.z + c[2] * (hi.z - lo.z)});
        for (const auto& q : quads) {
            mesh.indices.insert(mesh.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
            for (int t = 0; t < 2; ++t) {
                mesh.colours.push_back(srgbWord(colours[row - 1]));
                scene.faceRecords.insert(scene.faceRecords.end(), {0u, 0u, 0u, row | (1u << 27)});
                scene.normals.insert(scene.normals.end(), {0u, 0u, 0u});
            }
        }
        scene.meshes.push_back(mesh);
        sw::Instance instance;
        instance.mesh = static_cast<std::uint32_t>(scene.meshes.size() - 1);
        scene.instances.push_back(instance);
    }
    scene.textureTexels.clear();
    for (const V3& c : colours) scene.textureTexels.insert(scene.textureTexels.end(), 512 * 512, srgbWord(c));
    std::vector<sw::Words24> lights;
    for (const Json& l : room.at("lights")) lights.push_back(light(l));
    scene.lights = lights;
    const V3 sky = vec(room.at("environment"));
    scene.environment.resize(2097152);
    for (std::size_t i = 0; i < scene.environment.size(); i += 4) {
        scene.environment[i] = sky.x, scene.environment[i + 1] = sky.y, scene.environment[i + 2] = sky.z;
        scene.environment[i + 3] = 1.0f;
    }
    sw::writeScene(folder, scene);
    const std::filesystem::path project = folder / "room.pstudio";
    writeProject(project, room);
    return project;
}

}  // namespace vrscene_room
