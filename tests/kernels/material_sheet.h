#pragma once
// The material sheet: a grid of spheres, one material each, under an area light and a grey
// sky, as our trace kernels render it through the kernel test harness and as Cycles'
// Principled BSDF renders the same triangles, light, sky and camera. The sheet test
// (material_sheet_test.cpp) compares the two sphere by sphere; the bench
// (bench/material_sheet_bench.cpp) measures the time each takes to the same noise. A new
// lobe is one more row of `sheet()`, with its Principled inputs (or the Cycles shader
// nodes whose sum it is).

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "kernels/path/translucency.h"
#include "path_fixture.h"
#include "renderer/scene_build/viewer_material_rows.h"
#include "renderer/sky/constant_environment.h"
#include "support/process_driver.h"

namespace material_sheet {

using namespace path_test;

constexpr std::uint32_t kSheetWidth = 128, kSheetHeight = 72, kSheetSamples = 64, kSheetDepth = 8;
constexpr int kSheetColumns = 5;
constexpr float kSheetSky = 0.25f, kSheetFov = 50.0f, kSheetRadius = 0.45f, kSheetSpacing = 1.1f;
const V3 kSheetLight{6, 6, 6};  // radiance of the panel above the camera
// The panel's corners: 3 x 2 above and in front of the spheres, facing down.
const V3 kSheetPanel[4] = {{-1.5f, -3.5f, 3}, {-1.5f, -1.5f, 3}, {1.5f, -1.5f, 3}, {1.5f, -3.5f, 3}};

struct SheetSphere {
    std::string name;
    double tolerance = 0;         // how far our mean may lie from Cycles', as a share of it
    std::uint32_t face = 0;       // face flags: metal, glass
    std::uint32_t colour = 0xFFFFFFFFu;  // sRGB bytes, red low: the albedo or the metal's F0
    Row row;
    std::vector<std::uint32_t> record;   // its BSDF record, or none
    float roughness = 0;                 // the layer header's (0: none given)
    std::string principled;              // Cycles: the Principled inputs as JSON members
    std::string added;                   // Cycles: instead, the sum of these shader nodes (a JSON list of
                                         // {"node": type, "inputs": {name: value}})
    std::string distribution = "GGX";
    std::string absorption;              // Cycles: the inside's Volume Absorption inputs, or none
    bool longitudeTangent = false;       // texture u along the longitude: the tangent runs round z
};

inline SheetSphere named(std::string name, double tolerance) {
    SheetSphere s;
    s.name = std::move(name);
    s.tolerance = tolerance;
    return s;
}

inline std::string vectorJson(V3 c) {
    std::ostringstream o;
    o.precision(9);
    o << "[" << c.x << "," << c.y << "," << c.z << "]";
    return o.str();
}

inline std::string linearColour(std::uint32_t colour) { return vectorJson(shading::rgba8SrgbToLinear(colour)); }

inline std::vector<std::uint32_t> recordOf(std::uint32_t flags, const std::vector<std::pair<std::uint32_t, float>>& words) {
    std::size_t size = path::bsdf_record::kWords;
    for (const auto& [k, v] : words) size = std::max<std::size_t>(size, (k + 4) & ~std::size_t(3));
    std::vector<std::uint32_t> r(size, 0u);
    r[0] = flags;
    for (const auto& [k, v] : words) r[k] = shading::bitsOf(v);
    return r;
}

inline std::vector<std::uint32_t> dielectricRecord(float roughness, float ior) {
    ViewerMaterialLayer v;
    v.roughness = roughness;
    v.ior = ior;
    const std::array<std::uint32_t, 52> words = dielectricLayerRecord(v);
    return {words.begin(), words.end()};
}

inline std::vector<SheetSphere> sheet() {
    using namespace trace_layout;
    namespace w = path::bsdf_record::word;
    std::vector<SheetSphere> s;
    {
        SheetSphere d = named("diffuse", 0.05);
        d.colour = 0xFFBCBCBCu;
        d.principled = "\"Base Color\":" + linearColour(d.colour) + ",\"Specular\":0,\"Roughness\":0.5";
        s.push_back(d);
    }
    for (const auto& [roughness, colour] : {std::pair{0.1f, 0xFFA0503Cu}, std::pair{0.4f, 0xFF3C50A0u}}) {
        SheetSphere d = named("glossy dielectric " + std::to_string(roughness).substr(0, 3), 0.05);
        d.colour = colour;
        d.record = dielectricRecord(roughness, 1.5f);
        d.principled = "\"Base Color\":" + linearColour(colour) + ",\"Specular\":0.5,\"Roughness\":" + std::to_string(roughness);
        s.push_back(d);
    }
    for (const auto& [roughness, colour] : {std::pair{0.2f, 0xFF4FB0E6u}, std::pair{0.5f, 0xFFCDC8C8u}}) {
        SheetSphere m = named("rough metal " + std::to_string(roughness).substr(0, 3), 0.05);
        m.face = kFaceMetal;
        m.colour = colour;
        m.row = Row{}.reflection(kReflectionOn | kReflectionGlossy | kReflectionCompensated);
        m.roughness = roughness;
        m.principled = "\"Base Color\":" + linearColour(colour) + ",\"Metallic\":1,\"Roughness\":" + std::to_string(roughness);
        m.distribution = "MULTI_GGX";
        s.push_back(m);
    }
    {
        // Principled's clear coat is a quarter-weight GGX layer of index 1.5 over the rest.
        SheetSphere c = named("coat", 0.05);
        c.colour = 0xFF285A1Eu;
        c.record = recordOf(path::bsdf_record::kCoat, {{w::kCoatWeight, 0.25f}, {w::kCoatColour, 1}, {w::kCoatColour + 1, 1},
                                                      {w::kCoatColour + 2, 1}, {w::kCoatRoughness, 0.1f}, {w::kCoatIor, 1.5f}});
        c.principled = "\"Base Color\":" + linearColour(c.colour) +
                       ",\"Specular\":0,\"Roughness\":0.5,\"Clearcoat\":1,\"Clearcoat Roughness\":0.1";
        s.push_back(c);
    }
    {
        SheetSphere g = named("rough glass", 0.05);
        g.face = kFaceGlass;
        g.row = Row{}.optics(1.5f, {1, 1, 1});
        g.record = recordOf(path::bsdf_record::kRoughGlass, {{w::kGlassRoughness, 0.3f}});
        g.principled = "\"Base Color\":[1,1,1],\"Transmission\":1,\"IOR\":1.5,\"Roughness\":0.3";
        s.push_back(g);
    }
    // No sheen row: neither Cycles here has the microfiber lobe of docs/SHADING.md. Blender
    // 3.4's Principled sheen is a weak grazing term (1 - cos theta_d)^5 over the base; a white
    // sheen of glossiness 0 over a grey base (sRGB 110) measured twice Cycles' mean (0.159
    // against 0.076). Cycles 4.x's (the bpy module) is a fitted multiple-scattering fibre
    // layer whose roughness acts far more strongly than ours: at glossiness 0, 2/3 and 1
    // against its roughness 1, 0.5 and 0.25 ours read 0.67, 1.44 and 1.65 of its mean. The
    // models, not the sampling, differ.
    {
        // A metal stretched along the tangent (anisotropy 0.8, no rotation): a single-
        // scattering lobe, as Cycles' GGX.
        SheetSphere m = named("anisotropic metal", 0.10);
        m.face = kFaceMetal;
        m.colour = 0xFF8CB4C8u;
        m.row = Row{}.reflection(kReflectionOn | kReflectionGlossy | kReflectionCompensated);
        m.roughness = 0.4f;
        m.record = recordOf(path::bsdf_record::kAnisotropy, {{w::kAnisotropy, 0.8f}, {w::kAnisotropyRotation, 0}});
        m.longitudeTangent = true;
        m.principled = "\"Base Color\":" + linearColour(m.colour) +
                       ",\"Metallic\":1,\"Roughness\":0.4,\"Anisotropic\":0.8,\"Anisotropic Rotation\":0";
        s.push_back(m);
    }
    {
        // Smooth glass whose inside absorbs sigma = m (1 - c) per unit: fog colour c, multiplier m.
        const V3 fog{0.2f, 0.5f, 0.8f};
        const float multiplier = 2.0f;
        SheetSphere g = named("absorbing glass", 0.05);
        g.face = kFaceGlass;
        g.row = Row{}.optics(1.5f, {1, 1, 1});
        g.record = recordOf(path::bsdf_record::kAbsorption, {{w::kAbsorption, multiplier * (1 - fog.x)},
                                                            {w::kAbsorption + 1, multiplier * (1 - fog.y)},
                                                            {w::kAbsorption + 2, multiplier * (1 - fog.z)}});
        g.principled = "\"Base Color\":[1,1,1],\"Transmission\":1,\"IOR\":1.5,\"Roughness\":0";
        std::ostringstream a;
        a << "\"Color\":[" << fog.x << "," << fog.y << "," << fog.z << "],\"Density\":" << multiplier;
        g.absorption = a.str();
        s.push_back(g);
    }
    {
        // A thin translucent sheet over a Lambert base d: of what the base scatters, the
        // translucency colour t passes to the far side. In Cycles, a Diffuse BSDF of d (1 - t)
        // and a Translucent BSDF of d t.
        const V3 t{0.6f, 0.45f, 0.3f};
        SheetSphere th = named("thin translucency", 0.10);
        th.colour = 0xFFB4C8DCu;
        th.record = recordOf(path::translucency::kFlag, {{path::translucency::kColourWord, t.x},
                                                         {path::translucency::kColourWord + 1, t.y},
                                                         {path::translucency::kColourWord + 2, t.z}});
        const V3 d = shading::rgba8SrgbToLinear(th.colour);
        th.added = "[{\"node\":\"ShaderNodeBsdfDiffuse\",\"inputs\":{\"Color\":" + vectorJson(d * (V3{1, 1, 1} - t)) +
                   ",\"Roughness\":0}},{\"node\":\"ShaderNodeBsdfTranslucent\",\"inputs\":{\"Color\":" + vectorJson(d * t) + "}}]";
        s.push_back(th);
    }
    return s;
}

// Texture coordinates on a sphere of sphere(): u the longitude, v the latitude, so that the
// tangent (increasing u) runs round the z axis, as Cycles' default tangent does.
inline void longitudeUvs(Mesh& m, int rings, int segments) {
    m.uvWords.clear();
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float u0 = static_cast<float>(s) / segments, u1 = static_cast<float>(s + 1) / segments;
            const float v0 = static_cast<float>(r) / rings, v1 = static_cast<float>(r + 1) / rings;
            m.uvWords.insert(m.uvWords.end(), {uvWord(u0, v0), uvWord(u0, v1), uvWord(u1, v1),
                                               uvWord(u0, v0), uvWord(u1, v1), uvWord(u1, v0)});
        }
}

inline V3 sheetCentre(std::size_t k, std::size_t count) {
    const std::size_t rows = (count + kSheetColumns - 1) / kSheetColumns;
    const float x = (static_cast<float>(k % kSheetColumns) - 0.5f * (kSheetColumns - 1)) * kSheetSpacing;
    const float z = (0.5f * static_cast<float>(rows - 1) - static_cast<float>(k / kSheetColumns)) * kSheetSpacing;
    return {x, 0, z};
}

// The sheet as a scene of the kernel harness: row 1 the panel, row 2 + k sphere k, each
// sphere a mesh and instance of its own, its record behind the rows.
inline Scene sheetScene(const std::vector<SheetSphere>& spheres) {
    Scene s;
    s.rows.push_back(Row{}.emission(kSheetLight));
    s.layerRoughness.assign(2 + spheres.size(), {0, 0, 0, 0});
    for (std::size_t k = 0; k < spheres.size(); ++k) {
        const SheetSphere& sp = spheres[k];
        const std::uint32_t row = static_cast<std::uint32_t>(2 + k);
        s.rows.push_back(sp.row);
        s.layerRoughness[row][3] = sp.roughness;
        Mesh m;
        sphere(m, sheetCentre(k, spheres.size()), kSheetRadius, row | sp.face, 32, 64);
        if (sp.longitudeTangent) longitudeUvs(m, 32, 64);
        for (auto& c : m.faceColours) c = sp.colour;
        s.meshes.push_back(m);
        s.instances.push_back(Instance{static_cast<std::uint32_t>(k)});
    }
    for (std::size_t k = 0; k < spheres.size(); ++k) {
        if (spheres[k].record.empty()) continue;
        const std::uint32_t position = static_cast<std::uint32_t>(7 * s.rows.size() + s.extension.size() / 4);
        s.extension.insert(s.extension.end(), spheres[k].record.begin(), spheres[k].record.end());
        while (s.extension.size() % 4) s.extension.push_back(0);
        Row& r = s.rows[2 + k];
        r.w[24] = shading::floatOf(shading::bitsOf(r.w[24]) | position << 10);
    }
    Mesh panel;
    panel.quad(kSheetPanel[0], kSheetPanel[1], kSheetPanel[2], kSheetPanel[3], 1, 0xFF000000u);
    s.meshes.push_back(panel);
    s.instances.push_back(Instance{static_cast<std::uint32_t>(spheres.size())});
    s.uniformEnvironment({kSheetSky, kSheetSky, kSheetSky});
    // Marked as the renderer marks the sky it binds.
    s.environmentFlags = sky::environmentKernelFlags(sky::constantEnvironmentFlags(s.environment, aliasTable(s.environment)));
    s.ggxTable = true;
    s.width = kSheetWidth;
    s.height = kSheetHeight;
    s.camera.eye = {0, -6, 0};
    s.camera.lensScale = std::tan(kSheetFov * 3.14159265f / 360);
    s.settings[lighting::word::pathDepth] = kSheetDepth;
    return s;
}

// The description tests/peers/cycles_material_sheet.py reads: the same triangles, light,
// sky and camera, at `samples` samples. Cycles' bounces count the scatterings after the first.
// `sky` and `light`: the sky's and the panel's radiance, the sheet's own unless a bench
// relights it.
inline std::string cyclesDescription(const Scene& s, const std::vector<SheetSphere>& spheres, std::uint32_t samples,
                                     float sky = kSheetSky, V3 light = kSheetLight) {
    std::ostringstream json;
    json.precision(9);
    json << "{\"width\":" << kSheetWidth << ",\"height\":" << kSheetHeight << ",\"samples\":" << samples
         << ",\"max_bounces\":" << kSheetDepth - 2 << ",\"eye\":[0,-6,0],\"forward\":[0,1,0],\"up\":[0,0,1],\"fov\":"
         << kSheetFov << ",\"world\":[" << sky << "," << sky << "," << sky << "],\"meshes\":[";
    for (std::size_t k = 0; k < s.meshes.size(); ++k) {
        const Mesh& m = s.meshes[k];
        json << (k ? "," : "") << "{\"positions\":[";
        for (std::size_t i = 0; i < m.positions.size(); ++i) json << (i ? "," : "") << m.positions[i];
        json << "],\"indices\":[";
        for (std::size_t i = 0; i < m.indices.size(); ++i) json << (i ? "," : "") << m.indices[i];
        json << "],";
        if (k < spheres.size() && !spheres[k].absorption.empty())
            json << "\"absorption\":{" << spheres[k].absorption << "},";
        if (k < spheres.size() && !spheres[k].added.empty())
            json << "\"added\":" << spheres[k].added << "}";
        else if (k < spheres.size())
            json << "\"principled\":{" << spheres[k].principled << "},\"distribution\":\"" << spheres[k].distribution << "\"}";
        else
            json << "\"emission\":[" << light.x << "," << light.y << "," << light.z << "]}";
    }
    json << "]}";
    return json.str();
}

// Cycles' render of a description in `folder` with `threads` threads (0: Blender's own
// choice): its linear RGB pixels, rows from the top, and Blender's output in `log`. Empty
// when Blender fails (`log` then says why).
inline std::vector<float> renderWithCycles(const std::string& blender, const std::string& description,
                                           const std::string& folder, int threads, std::string& log) {
    std::ofstream(folder + "/scene.json") << description;
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(3600000);
    std::vector<std::string> args = {"-b", "--factory-startup"};
    if (threads > 0) args.insert(args.end(), {"-t", std::to_string(threads)});
    args.insert(args.end(), {"--python", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/cycles_material_sheet.py", "--",
                             folder + "/scene.json", folder + "/cycles.raw"});
    const test_support::ProcessResult run = test_support::runProcess(blender, args, options);
    log = run.out + run.err;
    if (run.exitCode != 0) return {};
    std::ifstream in(folder + "/cycles.raw", std::ios::binary);
    std::vector<float> pixels(std::size_t(kSheetWidth) * kSheetHeight * 3);
    if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4))) return {};
    return pixels;
}

// Whether pixel p lies well inside the surface `id` (its four neighbours on it too).
inline bool inside(const std::vector<frame_contract::HitRecord>& records, std::uint32_t p, std::uint32_t id) {
    const std::uint32_t x = p % kSheetWidth, y = p / kSheetWidth;
    if (x == 0 || y == 0 || x + 1 == kSheetWidth || y + 1 == kSheetHeight) return false;
    for (std::uint32_t q : {p, p - 1, p + 1, p - kSheetWidth, p + kSheetWidth})
        if (records[q].instance != id) return false;
    return true;
}

// Each sphere's mean RGB over the pixels well inside it, and their count.
inline std::vector<std::array<double, 4>> sphereMeans(const std::vector<frame_contract::HitRecord>& records,
                                                      const std::vector<float>& pixels, std::size_t stride,
                                                      std::size_t spheres) {
    std::vector<std::array<double, 4>> out(spheres);
    for (std::uint32_t p = 0; p < kSheetWidth * kSheetHeight; ++p) {
        const std::uint32_t id = records[p].instance;
        if (id >= spheres || !inside(records, p, id)) continue;
        for (int c = 0; c < 3; ++c) out[id][c] += pixels[stride * p + c];
        out[id][3] += 1;
    }
    for (auto& m : out)
        for (int c = 0; c < 3; ++c) m[c] /= m[3] > 0 ? m[3] : 1;
    return out;
}

}  // namespace material_sheet
