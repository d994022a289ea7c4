// The material sheet: a grid of spheres, one material each, under an area light and a grey
// sky, rendered by our trace kernels and compared sphere by sphere with Cycles' Principled
// BSDF on the same triangles, light, sky and camera. Cycles' per-sphere means are checked
// in (material_sheet_cycles.txt), so the quick suite needs no Blender; to render them
// again, run scripts/material-sheet-cycles.sh (it runs this test with
// HALCYTE_MATERIAL_SHEET_CYCLES naming the table, which makes the test render the sheet
// with Blender and write the table before it compares). A new lobe is one more row of
// `sheet()`, with its Principled inputs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "path_fixture.h"
#include "renderer/scene_build/viewer_material_rows.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace path_test;

constexpr std::uint32_t kSheetWidth = 128, kSheetHeight = 72, kSheetSamples = 64, kSheetDepth = 8;
constexpr int kSheetColumns = 4;
constexpr float kSheetSky = 0.25f, kSheetFov = 50.0f, kSheetRadius = 0.45f, kSheetSpacing = 1.1f;
const V3 kSheetLight{6, 6, 6};  // radiance of the panel above the camera

struct SheetSphere {
    std::string name;
    double tolerance = 0;         // how far our mean may lie from Cycles', as a share of it
    std::uint32_t face = 0;       // face flags: metal, glass
    std::uint32_t colour = 0xFFFFFFFFu;  // sRGB bytes, red low: the albedo or the metal's F0
    Row row;
    std::vector<std::uint32_t> record;   // its BSDF record, or none
    float roughness = 0;                 // the layer header's (0: none given)
    std::string principled;              // Cycles: the Principled inputs as JSON members
    std::string distribution = "GGX";
};

SheetSphere named(std::string name, double tolerance) {
    SheetSphere s;
    s.name = std::move(name);
    s.tolerance = tolerance;
    return s;
}

std::string linearColour(std::uint32_t colour) {
    const V3 c = shading::rgba8SrgbToLinear(colour);
    std::ostringstream o;
    o.precision(9);
    o << "[" << c.x << "," << c.y << "," << c.z << "]";
    return o.str();
}

std::vector<std::uint32_t> recordOf(std::uint32_t flags, const std::vector<std::pair<std::uint32_t, float>>& words) {
    std::vector<std::uint32_t> r(path::bsdf_record::kWords, 0u);
    r[0] = flags;
    for (const auto& [k, v] : words) r[k] = shading::bitsOf(v);
    return r;
}

std::vector<std::uint32_t> dielectricRecord(float roughness, float ior) {
    ViewerMaterialLayer v;
    v.roughness = roughness;
    v.ior = ior;
    const std::array<std::uint32_t, 52> words = dielectricLayerRecord(v);
    return {words.begin(), words.end()};
}

std::vector<SheetSphere> sheet() {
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
    return s;
}

V3 sheetCentre(std::size_t k, std::size_t count) {
    const std::size_t rows = (count + kSheetColumns - 1) / kSheetColumns;
    const float x = (static_cast<float>(k % kSheetColumns) - 0.5f * (kSheetColumns - 1)) * kSheetSpacing;
    const float z = (0.5f * static_cast<float>(rows - 1) - static_cast<float>(k / kSheetColumns)) * kSheetSpacing;
    return {x, 0, z};
}

// Reads "name r g b" lines (after '#' comments) into name -> mean.
std::map<std::string, std::array<double, 3>> readTable(const std::string& path) {
    std::map<std::string, std::array<double, 3>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::istringstream values(line.substr(tab + 1));
        std::array<double, 3> v{};
        values >> v[0] >> v[1] >> v[2];
        out[line.substr(0, tab)] = v;
    }
    return out;
}

class MaterialSheet : public PathRender {};

TEST_F(MaterialSheet, SphereMeansAgreeWithCyclesPrincipled) {
    const std::vector<SheetSphere> spheres = sheet();
    // Ours: row 1 the panel, row 2 + k sphere k, each sphere a mesh and instance of its own.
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
        for (auto& c : m.faceColours) c = sp.colour;
        s.meshes.push_back(m);
        s.instances.push_back(Instance{static_cast<std::uint32_t>(k)});
    }
    // Records behind every row.
    for (std::size_t k = 0; k < spheres.size(); ++k) {
        if (spheres[k].record.empty()) continue;
        const std::uint32_t position = static_cast<std::uint32_t>(7 * s.rows.size() + s.extension.size() / 4);
        s.extension.insert(s.extension.end(), spheres[k].record.begin(), spheres[k].record.end());
        while (s.extension.size() % 4) s.extension.push_back(0);
        Row& r = s.rows[2 + k];
        r.w[24] = shading::floatOf(shading::bitsOf(r.w[24]) | position << 10);
    }
    // The panel: 3 x 2 above and in front of the spheres, facing down.
    Mesh panel;
    const V3 p0{-1.5f, -3.5f, 3}, p1{-1.5f, -1.5f, 3}, p2{1.5f, -1.5f, 3}, p3{1.5f, -3.5f, 3};
    panel.quad(p0, p1, p2, p3, 1, 0xFF000000u);
    s.meshes.push_back(panel);
    s.instances.push_back(Instance{static_cast<std::uint32_t>(spheres.size())});
    s.uniformEnvironment({kSheetSky, kSheetSky, kSheetSky});
    s.ggxTable = true;
    s.width = kSheetWidth;
    s.height = kSheetHeight;
    s.camera.eye = {0, -6, 0};
    s.camera.lensScale = std::tan(kSheetFov * 3.14159265f / 360);
    s.settings[lighting::word::pathDepth] = kSheetDepth;
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", kSheetSamples);
    const std::vector<frame_contract::HitRecord> records = hitRecords();

    // The pixels well inside each sphere (the four neighbours on it too).
    auto inside = [&](std::uint32_t p, std::uint32_t id) {
        const std::uint32_t x = p % kSheetWidth, y = p / kSheetWidth;
        if (x == 0 || y == 0 || x + 1 == kSheetWidth || y + 1 == kSheetHeight) return false;
        for (std::uint32_t q : {p, p - 1, p + 1, p - kSheetWidth, p + kSheetWidth})
            if (records[q].instance != id) return false;
        return true;
    };
    auto means = [&](const std::vector<float>& pixels, std::size_t stride) {
        std::vector<std::array<double, 4>> out(spheres.size());  // rgb, count
        for (std::uint32_t p = 0; p < kSheetWidth * kSheetHeight; ++p) {
            const std::uint32_t id = records[p].instance;
            if (id >= spheres.size() || !inside(p, id)) continue;
            for (int c = 0; c < 3; ++c) out[id][c] += pixels[stride * p + c];
            out[id][3] += 1;
        }
        for (auto& m : out)
            for (int c = 0; c < 3; ++c) m[c] /= m[3] > 0 ? m[3] : 1;
        return out;
    };
    const std::vector<std::array<double, 4>> ours = means(image, 4);

    const char* regenerate = std::getenv("HALCYTE_MATERIAL_SHEET_CYCLES");
    const std::string table = regenerate && *regenerate ? std::string(regenerate)
                                                        : std::string(HALCYTE_SOURCE_DIR) + "/tests/kernels/material_sheet_cycles.txt";
    if (regenerate && *regenerate) {
        const std::string blender = peers::resolve("blender");
        ASSERT_NE(blender, "blender") << "blender is not installed";
        // Cycles' bounces count the scatterings after the first.
        std::ostringstream json;
        json.precision(9);
        json << "{\"width\":" << kSheetWidth << ",\"height\":" << kSheetHeight << ",\"samples\":1024,\"max_bounces\":"
             << kSheetDepth - 2 << ",\"eye\":[0,-6,0],\"forward\":[0,1,0],\"up\":[0,0,1],\"fov\":" << kSheetFov
             << ",\"world\":[" << kSheetSky << "," << kSheetSky << "," << kSheetSky << "],\"meshes\":[";
        for (std::size_t k = 0; k < s.meshes.size(); ++k) {
            const Mesh& m = s.meshes[k];
            json << (k ? "," : "") << "{\"positions\":[";
            for (std::size_t i = 0; i < m.positions.size(); ++i) json << (i ? "," : "") << m.positions[i];
            json << "],\"indices\":[";
            for (std::size_t i = 0; i < m.indices.size(); ++i) json << (i ? "," : "") << m.indices[i];
            json << "],";
            if (k < spheres.size())
                json << "\"principled\":{" << spheres[k].principled << "},\"distribution\":\"" << spheres[k].distribution << "\"}";
            else
                json << "\"emission\":[" << kSheetLight.x << "," << kSheetLight.y << "," << kSheetLight.z << "]}";
        }
        json << "]}";
        const std::string folder = test_support::freshFolder("material-sheet");
        std::ofstream(folder + "/scene.json") << json.str();
        test_support::ProcessOptions options;
        options.timeout = std::chrono::milliseconds(1200000);
        const test_support::ProcessResult run = test_support::runProcess(
            blender,
            {"-b", "--factory-startup", "--python", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/cycles_material_sheet.py",
             "--", folder + "/scene.json", folder + "/cycles.raw"},
            options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::ifstream in(folder + "/cycles.raw", std::ios::binary);
        std::vector<float> cycles(std::size_t(kSheetWidth) * kSheetHeight * 3);
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(cycles.data()), cycles.size() * 4));
        // The same camera: where ours sees only sky, so does Cycles.
        std::size_t sky = 0;
        for (std::uint32_t p = 0; p < kSheetWidth * kSheetHeight; ++p) {
            if (records[p].instance != 0xFFFFFFFFu || !inside(p, 0xFFFFFFFFu)) continue;
            ++sky;
            ASSERT_NEAR(cycles[3 * p], kSheetSky, 0.02 * kSheetSky) << "pixel " << p;
        }
        ASSERT_GT(sky, 1000u);
        const std::vector<std::array<double, 4>> theirs = means(cycles, 3);
        std::ofstream out(table);
        out << "# Per-sphere mean linear radiance of the material sheet (tests/kernels/material_sheet_test.cpp)\n"
               "# rendered by Cycles' Principled BSDF at 1024 samples; written by scripts/material-sheet-cycles.sh.\n";
        out.precision(6);
        for (std::size_t k = 0; k < spheres.size(); ++k)
            out << spheres[k].name << "\t" << theirs[k][0] << " " << theirs[k][1] << " " << theirs[k][2] << "\n";
        ASSERT_TRUE(out.good());
    }

    const std::map<std::string, std::array<double, 3>> cycles = readTable(table);
    for (std::size_t k = 0; k < spheres.size(); ++k) {
        const SheetSphere& sp = spheres[k];
        const auto theirs = cycles.find(sp.name);
        ASSERT_NE(theirs, cycles.end()) << sp.name << " is not in " << table;
        ASSERT_GT(ours[k][3], 100) << sp.name;
        std::printf("MATERIAL SHEET %s ours=%.4f,%.4f,%.4f cycles=%.4f,%.4f,%.4f\n", sp.name.c_str(), ours[k][0], ours[k][1],
                    ours[k][2], theirs->second[0], theirs->second[1], theirs->second[2]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ours[k][c], theirs->second[c], sp.tolerance * theirs->second[c] + 1e-3)
                << sp.name << " channel " << c;
    }
}

}  // namespace
