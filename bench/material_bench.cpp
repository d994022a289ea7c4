// material_bench: finding saved material overrides in a large scene again, by exact name and
// by exporter base (the host renumbered its materials), beside nlohmann-json's parse of that
// scene's material audit.
//
//   RESOLVE materials=20000 overrides=2000 resolve_ms= parse_ms= ratio=

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "app/records/material_override.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/saved_overrides.h"

namespace {

constexpr std::uint32_t kMaterials = 20000;
constexpr std::uint32_t kOverrides = 2000;
constexpr int kRuns = 7;

std::string sceneName(std::uint32_t i) { return "Mtl_Material_" + std::to_string(i) + "_" + std::to_string(i + 7) + "_brdf"; }

double millisecondsOf(const auto& work) {
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main() {
    // The scene's audit: one "surface_maps" entry per material, with its bitmap.
    nlohmann::json maps = nlohmann::json::array();
    nlohmann::json bitmaps = nlohmann::json::array();
    for (std::uint32_t i = 1; i <= kMaterials; ++i) {
        maps.push_back({{"material", sceneName(i)}, {"layer", i}});
        bitmaps.push_back({{"layer", i}, {"color", i % 3 == 0 ? std::string("constant") : "map_" + std::to_string(i) + ".png"}});
    }
    const std::filesystem::path audit = std::filesystem::temp_directory_path() / "halcyte-material-bench-audit.json";
    std::ofstream(audit, std::ios::binary) << nlohmann::json{{"surface_maps", maps}, {"source_bitmaps", bitmaps}}.dump();

    // The saved list: half by exact name, half renumbered by the host (same exporter base).
    std::vector<MaterialOverride> saved;
    for (std::uint32_t k = 0; k < kOverrides; ++k) {
        const std::uint32_t i = 1 + k * (kMaterials / kOverrides);
        MaterialOverride o;
        o.layer = i;
        o.name = k % 2 == 0 ? sceneName(i) : "Mtl_Material_" + std::to_string(i) + "_" + std::to_string(i + 100) + "_brdf";
        saved.push_back(std::move(o));
    }
    std::map<std::uint32_t, std::string> table;
    for (std::uint32_t i = 1; i <= kMaterials; ++i) table.emplace(i, sceneName(i));

    // The studio's resolver reads the scene's names from the editor state.
    materials::materialEditor().materialMap = table;
    materials::materialEditor().sceneMaterialCount = kMaterials;
    std::size_t found = 0;
    const double resolveMs = millisecondsOf([&] { found = materials::resolveSavedMaterialOverrides(saved).size(); });

    std::string text;
    {
        std::ifstream in(audit, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t parsed = 0;
    const double parseMs = millisecondsOf([&] { parsed = nlohmann::json::parse(text)["surface_maps"].size(); });
    std::filesystem::remove(audit);
    if (found != kOverrides || parsed != kMaterials) {
        std::fprintf(stderr, "material_bench: resolved %zu of %u overrides\n", found, kOverrides);
        return 1;
    }

    log_stream::Line("RESOLVE")
        .field("materials", kMaterials)
        .field("overrides", kOverrides)
        .field("resolve_ms", resolveMs)
        .field("parse_ms", parseMs)
        .field("ratio", resolveMs / parseMs)
        .write();
    return 0;
}
