// Scene material display names, exporter bases, saved-name matching, the audit tables and the
// Blender exporter's side file.

#include "ui/materials/scene_material_names.h"

#include "app/process/json_file.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using materials::BlenderExportNames;

namespace {

// Binary mode keeps the bytes as given. The stream is a temporary, so the file is closed and
// complete when the statement ends, and a reader may open it on the next line.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// Three rules are tried in order: the side file's table, the Blender prefix rule, then the
// exporter rule. A name that fits none is shown as it is, cut at the first "@".
TEST(SceneMaterialNames, DisplayNames) {
    BlenderExportNames none;
    BlenderExportNames blender;
    blender.blenderExport = true;
    // The flag is not set here, so this table has to work without the scene being marked as a
    // Blender export.
    BlenderExportNames table;
    table.names = {{"Mtl_Brick_12_brdf", "Red brick"}, {"BRDF_x", "__default__"}};
    struct Case {
        std::string raw;
        const BlenderExportNames* names;
        std::string host;
        std::string display;
    };
    // The Blender rule drops "BRDF_" and a tail of eight lowercase hex digits; the uppercase tail
    // stays. It applies when the flag is set or the host is exactly "Blender", which is why
    // "blender" changes nothing. The exporter rule cuts at "@" first, so
    // "Mtl_Brick_12_brdf@Scene_3" gives "Brick" and a leading "@" gives an empty name.
    const Case cases[] = {
        {"BRDF_Wood_0a1b2c3d", &blender, "", "Wood"},
        {"BRDF_Wood", &blender, "", "Wood"},
        {"BRDF_Wood_0A1B2C3D", &blender, "", "Wood_0A1B2C3D"},
        {"BRDF___default__", &blender, "", "Default (no material)"},
        {"BRDF_", &blender, "", ""},
        {"BRDF_Wood_0a1b2c3d", &none, "Blender", "Wood"},
        {"BRDF_Wood_0a1b2c3d", &none, "3ds Max", "BRDF_Wood_0a1b2c3d"},
        {"BRDF_Wood_0a1b2c3d", &none, "blender", "BRDF_Wood_0a1b2c3d"},
        // Without a Blender match the exporter rule still applies.
        {"Mtl_Brick_12_brdf", &blender, "", "Brick"},
        {"Mtl_Brick_12_brdf", &none, "", "Brick"},
        {"Mtl_Brick_12_leaf_brdf", &none, "", "Brick"},
        {"Mtl_Brick_12_brdf@Scene_3", &none, "", "Brick"},
        {"@Mtl_Brick_12_brdf", &none, "", ""},
        {"Mtl_a_1_b_2_brdf", &none, "", "a_1_b"},  // greedy
        {"Mtl_Brick_brdf", &none, "", "Mtl_Brick_brdf"},
        {"Plain name", &none, "", "Plain name"},
        {"Caf\xC3\xA9@x", &none, "", "Caf\xC3\xA9"},
        // The side file's table wins over both rules, in any scene.
        {"Mtl_Brick_12_brdf", &table, "", "Red brick"},
        {"BRDF_x", &table, "", "Default (no material)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(materials::sceneMaterialDisplayName(c.raw, *c.names, c.host), c.display) << c.raw << " / " << c.host;
}

// A saved name matches an equal scene name first. Failing that, it matches by its base, the part
// before the number, provided that a single scene name has that base.
TEST(SceneMaterialNames, ExporterBasesAndSavedNameMatching) {
    // The base keeps its "Mtl_", unlike the display name, and the number must stand right before
    // "_brdf". So "Mtl_Brick_12_leaf_brdf" has no base, although it is displayed as "Brick". Upper
    // and lower case matter.
    const std::pair<std::string, std::string> bases[] = {
        {"Mtl_Wood_12_brdf", "Mtl_Wood"},     {"Mtl_Oak_Floor_12_brdf", "Mtl_Oak_Floor"},
        {"Mtl_a_1_b_2_brdf", "Mtl_a_1_b"},    {"Mtl_Brick_12_leaf_brdf", ""},
        {"Mtl_Wood_brdf", ""},                {"Mtl__3_brdf", "Mtl_"},
        {"Mtl_x_3_brdf", "Mtl_x"},            {"Mtl_brdf", ""},
        {"mtl_Wood_12_brdf", ""},             {"Mtl_Wood_12_BRDF", ""},
    };
    for (const auto& [name, base] : bases) EXPECT_EQ(materials::mtlBrdfBaseName(name), base) << name;

    // Holds one base used once (Wood), one used twice (Tile), and an equal name on two layers
    // (Glass).
    const std::map<std::uint32_t, std::string> table = {
        {1, "Mtl_Wood_15_brdf"}, {2, "Mtl_Tile_3_brdf"}, {3, "Mtl_Tile_4_brdf"}, {4, "Glass"}, {7, "Glass"}, {9, "Mtl_Wood_brdf"}};
    std::vector<std::string> list;
    for (const auto& entry : table) list.push_back(entry.second);
    const materials::SceneMaterialNameIndex index = materials::indexSceneMaterialNames(table);
    struct Case {
        std::string saved;
        std::string name;  // empty: no match
        std::uint32_t layer;
    };
    // The saved Wood 12 finds Wood 15 through "Mtl_Wood". Tile 9 finds nothing, because the base
    // fits layers 2 and 3, yet Tile 3 is found by equality. Of the two Glass layers the lower one,
    // 4, is taken.
    const Case cases[] = {
        {"Mtl_Wood_12_brdf", "Mtl_Wood_15_brdf", 1},
        {"Mtl_Wood_15_brdf", "Mtl_Wood_15_brdf", 1},
        {"Mtl_Tile_9_brdf", "", 0},  // two scene names share the base
        {"Mtl_Tile_3_brdf", "Mtl_Tile_3_brdf", 2},
        {"Glass", "Glass", 4},
        {"glass", "", 0},
        {"Mtl_Wood_brdf", "Mtl_Wood_brdf", 9},
        {"Mtl_Wood_x_brdf", "", 0},
        {"Mtl__3_brdf", "", 0},
    };
    // The list and the index are two ways to the same answer and must agree; the index also gives
    // the layer. 0 stands for no match.
    for (const Case& c : cases) {
        const auto listed = materials::matchSceneMaterialName(c.saved, list);
        const auto found = materials::findSceneMaterial(c.saved, index);
        EXPECT_EQ(listed.value_or(""), c.name) << c.saved;
        EXPECT_EQ(found ? found->name : "", c.name) << c.saved;
        EXPECT_EQ(found ? found->layer : 0u, c.layer) << c.saved;
    }

    EXPECT_EQ(materials::fallbackMaterialName(12), "Material 12");
    // Reads back what fallbackMaterialName writes. Digits right after "Material " count and text
    // behind them is ignored, so "Material 12abc" is 12. A number above 4294967295 gives 0 instead
    // of wrapping round.
    const std::pair<std::string, std::uint32_t> numbers[] = {
        {"Material 12", 12}, {"Material 12abc", 12}, {"Material a", 0}, {"Material12", 0},
        {"Material ", 0},    {"Material 4294967295", 4294967295u}, {"Material 4294967296", 0}, {"material 3", 0}};
    for (const auto& [name, layer] : numbers) EXPECT_EQ(materials::layerOfFallbackMaterialName(name), layer) << name;
}

// Faults are treated in two ways. An entry with an unusable material or colour is skipped alone,
// whereas a missing or non-numeric layer, or an entry that is not an object, empties both tables.
TEST(MaterialAudit, TablesSkipWhatNamesNoLayer) {
    const std::string folder = test_support::freshFolder("material-audit-tables");
    // The scene file itself is not created; its path serves to find material-audit.json in the
    // same folder.
    const fs::path scene = fs::path(folder) / "scene.k4s";
    struct Case {
        std::string text;
        std::map<std::uint32_t, std::string> names;
        std::map<std::uint32_t, std::string> maps;
    };
    // In the first case "constant" means a colour without a bitmap and gives an empty map name. In
    // the second, 2.5 names layer 2 and "Half" is then replaced by the later "Two"; 4294967296 is
    // one past the largest layer and is dropped.
    const Case cases[] = {
        {R"({"surface_maps":[{"layer":1,"material":"Oak"},{"layer":2,"material":12},{"layer":3,"material":"Tile"}],
            "source_bitmaps":[{"layer":1,"color":"oak.png"},{"layer":3,"color":"constant"},{"layer":4},{"layer":5,"color":7}]})",
         {{1, "Oak"}, {3, "Tile"}},
         {{1, "oak.png"}, {3, ""}}},
        // A negative or too large layer names no layer; a fractional one names its whole part.
        {R"({"surface_maps":[{"layer":-1,"material":"Neg"},{"layer":2.5,"material":"Half"},{"layer":4294967296,"material":"Big"},
            {"layer":4294967295,"material":"Top"},{"layer":2,"material":"Two"},{"layer":6.75,"material":"Six"}],
            "source_bitmaps":[{"layer":-1,"color":"n.png"},{"layer":1.5,"color":"h.png"},{"layer":2,"color":"t.png"}]})",
         {{2, "Two"}, {6, "Six"}, {4294967295u, "Top"}},
         {{1, "h.png"}, {2, "t.png"}}},
        // A string material without a layer, or a layer that is not a number, clears the names.
        {R"({"surface_maps":[{"layer":1,"material":"Oak"},{"material":"Lost"}]})", {}, {}},
        {R"({"surface_maps":[{"layer":1,"material":"Oak"},{"layer":"2","material":"B"}]})", {}, {}},
        {R"({"surface_maps":[{"layer":1,"material":"Oak"},7]})", {}, {}},
        {R"({"surface_maps":[{"layer":1,"material":"Oak"}],"source_bitmaps":[{"layer":"1","color":"x.png"}]})", {}, {}},
    };
    for (const Case& c : cases) {
        writeText(fs::path(folder) / "material-audit.json", c.text);
        // Each case rewrites the same path, so without this the parsed content of the case before
        // could be returned.
        clearJsonFileCache();
        const materials::MaterialAuditTables tables = materials::readMaterialAuditTables(scene);
        // "read" tells that the file was there and parsed; it stays true when a bad entry has
        // emptied the tables.
        EXPECT_TRUE(tables.read);
        EXPECT_EQ(tables.names, c.names) << c.text;
        EXPECT_EQ(tables.mapNames, c.maps) << c.text;
    }
    // The entries the material list shows read the layers the same way.
    writeText(fs::path(folder) / "material-audit.json", cases[1].text);
    // This list follows the order of the file and keeps repeats, so layer 2 appears as "Half" and
    // as "Two", where the table keeps the last.
    EXPECT_EQ(materials::readMaterialAudit(scene), (std::vector<std::pair<std::uint32_t, std::string>>{
                                                       {2, "Half"}, {4294967295u, "Top"}, {2, "Two"}, {6, "Six"}}));
    fs::remove(fs::path(folder) / "material-audit.json");
    clearJsonFileCache();
    EXPECT_FALSE(materials::readMaterialAuditTables(scene).read);
}

// The tag is looked for twice: anywhere in the text before the names are read, and as the value of
// "format" for the flag. That is why the table can fill while the flag stays false.
TEST(MaterialAudit, BlenderExportSideFile) {
    const std::string folder = test_support::freshFolder("material-export-names");
    const fs::path file = fs::path(folder) / "scene.vrscene.export.json";
    struct Case {
        std::string text;
        bool flag;
        std::map<std::string, std::string> names;
    };
    // Names that are not strings are dropped singly, as "n" is. A list in place of the names
    // leaves the table empty but not the flag, and text that does not parse gives neither, even
    // with the tag in it.
    const Case cases[] = {
        {R"({"format":"PentraxBlenderExport","material_names":{"BRDF_a_0a1b2c3d":"Chair","n":1}})", true,
         {{"BRDF_a_0a1b2c3d", "Chair"}}},
        // The tag only inside a value: the table fills, the flag stays false.
        {R"({"format":"Other","note":"PentraxBlenderExport","material_names":{"x":"X"}})", false, {{"x", "X"}}},
        {R"({"format":"Other","material_names":{"x":"X"}})", false, {}},
        {R"({"format":"PentraxBlenderExport","material_names":[1]})", true, {}},
        {R"({"format":"PentraxBlenderExport",)", false, {}},
        {"\"PentraxBlenderExport\"", false, {}},  // 22 bytes, not an object
    };
    for (const Case& c : cases) {
        writeText(file, c.text);
        const BlenderExportNames names = materials::readBlenderExportNames(folder);
        EXPECT_EQ(names.blenderExport, c.flag) << c.text;
        EXPECT_EQ(names.names, c.names) << c.text;
    }
    // The tag has 20 characters; this is one short of it, without quotes or braces.
    writeText(file, std::string("PentraxBlenderExport").substr(0, 19));
    EXPECT_FALSE(materials::readBlenderExportNames(folder).blenderExport);
    fs::remove(file);
    // A folder under the file's name cannot be read as text, and the result must be empty names,
    // not an exception.
    fs::create_directory(file);
    EXPECT_TRUE(materials::readBlenderExportNames(folder).names.empty());
}
