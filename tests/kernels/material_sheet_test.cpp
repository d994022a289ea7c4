// The material sheet (material_sheet.h) rendered by our trace kernels and compared sphere by
// sphere with Cycles' Principled BSDF on the same triangles, light, sky and camera. Cycles'
// per-sphere means are checked in (material_sheet_cycles.txt), so the quick suite needs no
// Blender; to render them again, run scripts/material-sheet-cycles.sh (it runs this test
// with HALCYTE_MATERIAL_SHEET_CYCLES naming the table, which makes the test render the sheet
// with Blender and write the table before it compares).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "material_sheet.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace material_sheet;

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
    const Scene s = sheetScene(spheres);
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", kSheetSamples);
    const std::vector<frame_contract::HitRecord> records = hitRecords();
    const std::vector<std::array<double, 4>> ours = sphereMeans(records, image, 4, spheres.size());

    const char* regenerate = std::getenv("HALCYTE_MATERIAL_SHEET_CYCLES");
    const std::string table = regenerate && *regenerate ? std::string(regenerate)
                                                        : std::string(HALCYTE_SOURCE_DIR) + "/tests/kernels/material_sheet_cycles.txt";
    if (regenerate && *regenerate) {
        const std::string blender = peers::resolve("blender");
        ASSERT_NE(blender, "blender") << "blender is not installed";
        std::string log;
        const std::vector<float> cycles =
            renderWithCycles(blender, cyclesDescription(s, spheres, 1024), test_support::freshFolder("material-sheet"), 0, log);
        ASSERT_FALSE(cycles.empty()) << log;
        // The same camera: where ours sees only sky, so does Cycles. A pixel counts when the
        // sky lies all round it (its eight neighbours too): a sphere's edge may cut the corner
        // of a pixel whose four side neighbours miss it.
        auto skyAround = [&](std::uint32_t p) {
            if (!inside(records, p, 0xFFFFFFFFu)) return false;
            for (std::uint32_t q : {p - kSheetWidth - 1, p - kSheetWidth + 1, p + kSheetWidth - 1, p + kSheetWidth + 1})
                if (records[q].instance != 0xFFFFFFFFu) return false;
            return true;
        };
        std::size_t sky = 0;
        for (std::uint32_t p = 0; p < kSheetWidth * kSheetHeight; ++p) {
            if (!skyAround(p)) continue;
            ++sky;
            ASSERT_NEAR(cycles[3 * p], kSheetSky, 0.02 * kSheetSky) << "pixel " << p;
        }
        ASSERT_GT(sky, 1000u);
        const std::vector<std::array<double, 4>> theirs = sphereMeans(records, cycles, 3, spheres.size());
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
