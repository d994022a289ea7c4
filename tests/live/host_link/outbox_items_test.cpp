// The items' JSON as a host script reads it: every text goes through Python's json.loads and
// the expectations are checked there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "live/host_link/outbox_items.h"
#include "support/merge_studio.h"
#include <filesystem>
#include <unistd.h>

using namespace host_link;

namespace {

// Azimuth and elevation are in degrees: elevation -90 points straight down along z, and azimuth 90
// with elevation 0 points along y.
ViewerLight viewerLight(std::int32_t type, float azimuth, float elevation) {
    ViewerLight v;
    v.name = "Lamp";
    v.type = type;
    v.azimuth = azimuth;
    v.elevation = elevation;
    v.position = {1, 2, 3};
    return v;
}

// Leaves the tint neutral, so the JSON must hold roughness and no other override.
MaterialOverride roughOnly(std::uint32_t layer, const std::string& name) {
    MaterialOverride m;
    m.layer = layer;
    m.name = name;
    m.overrideRoughness = true;
    m.roughness = 0.25f;
    return m;
}

}  // namespace

TEST(OutboxItems, JsonAsTheHostReadsIt) {
    struct Case {
        std::string json;
        std::string check;  // a Python expression over `j`
    };
    // The last argument of makeLightItem is a mask: 3 writes the on state and the multiplier, 1
    // just the on state, 4 just the tint. The low byte of a tint is red, so 0x0000FF becomes [1,
    // 0, 0]. An empty source is left out, and the length check of 15 catches a key that was added
    // or lost.
    const std::vector<Case> cases = {
        {makeLightItem(1, lightValue(3, 2.0f, false, 0xFFFFFF, "Key"), 3).json,
         "j == {'id': 1, 'kind': 'light', 'light': 3, 'source': 'Key', 'enabled': False, 'multiplier': 2}"},
        {makeLightItem(2, lightValue(4, 1.0f, false), 1).json, "j == {'id': 2, 'kind': 'light', 'light': 4, 'enabled': False}"},
        {makeLightItem(3, lightValue(5, 1.0f, true, 0x0000FF), 4).json, "j['tint'] == [1, 0, 0] and 'multiplier' not in j"},
        {makeCreateLightItem(4, viewerLight(5, 0, -90)).json,
         "j['type'] == 'directional' and abs(j['direction'][2] + 1) < 1e-6 and abs(j['direction'][0]) < 1e-6 and "
         "j['position'] == [1, 2, 3] and j['enabled'] is True and j['shadows'] is True and len(j) == 15"},
        {makeCreateLightItem(5, viewerLight(9, 90, 0)).json,
         "j['type'] == 'directional' and abs(j['direction'][1] - 1) < 1e-6"},
        {makeCreateLightItem(6, viewerLight(1, 0, 0)).json, "j['type'] == 'spot' and j['kind'] == 'createLight'"},
        {makeMaterialItem(7, roughOnly(9, "Brick")).json,
         "j == {'id': 7, 'kind': 'material', 'layer': 9, 'material': 'Brick', 'roughness': 0.25}"},
    };
    // The process id keeps test programs that run at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("outbox-items-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string script = "import json, sys\nlines = open(sys.argv[1]).read().split('\\n')\nbad = 0\n";
    std::ofstream items(dir / "items.txt");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        items << cases[i].json << "\n";
        // Case i is read from line i, so an item's JSON must not contain a raw line break.
        script += "j = json.loads(lines[" + std::to_string(i) + "])\n";
        script += "if not (" + cases[i].check + "): print('case " + std::to_string(i) + "', j); bad += 1\n";
    }
    // Closing flushes the items before Python opens the file. The script below is written through
    // a temporary stream, which closes at the end of its statement.
    items.close();
    // The exit code is the number of failed checks. A text that json.loads rejects ends the script
    // with an error, so that is non-zero as well.
    script += "sys.exit(bad)\n";
    std::ofstream(dir / "check.py") << script;
    const std::string command = "python3 " + (dir / "check.py").string() + " " + (dir / "items.txt").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove_all(dir);
}

TEST(OutboxItems, WhichRowsAndOverridesMakeItems) {
    // Row 0 is neutral once the high tint byte is ignored. Rows 0x10000, 0x20000 and 0x30000 make
    // no item despite their multiplier of 2, while 0x20001 and 0xFFFF do.
    const std::vector<LightOverride> lights = {
        lightValue(0, 1.0f, true, 0xFFFFFFFF),  // only the low 24 tint bits count
        lightValue(0x10000, 2.0f), lightValue(0x20000, 2.0f), lightValue(0x30000, 2.0f),
        lightValue(0x20001, 2.0f), lightValue(0xFFFF, 2.0f), lightValue(1, 3.0f)};
    MaterialOverride unchanged;
    unchanged.layer = 4;
    const std::vector<MaterialOverride> materials = {unchanged, roughOnly(5, "")};
    // Ids are handed out in order: 7 to 9 for the lights, 10 and 11 for the created lights, 12 for
    // the material. The unchanged material uses none, so the counter ends at 13, the next free id.
    std::uint64_t counter = 7;
    const auto items = buildOutboxItems(lights, {viewerLight(0, 0, 0), viewerLight(2, 0, 0)}, materials, counter, true,
                                        true, true);
    ASSERT_EQ(items.size(), 6u);
    const std::vector<std::uint32_t> rows = {rowId(*items[0].light), rowId(*items[1].light), rowId(*items[2].light)};
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{0x20001, 0xFFFF, 1}));
    EXPECT_EQ(items[3].kind, OutboxItemKind::CreateLight);
    EXPECT_EQ(items[4].id, 11u);
    EXPECT_EQ(items[5].id, 12u);
    EXPECT_EQ(items[5].material->layer, 5u);
    EXPECT_EQ(counter, 13u);
    // Just created lights are selected and none are given, so the rows and materials passed along
    // must not produce items.
    EXPECT_EQ(buildOutboxItems(lights, {}, materials, counter, false, true, false).size(), 0u);
}

// JSON has no form for NaN or infinity. The exception comes while the item is built, so no such
// item exists that could be queued.
TEST(OutboxItems, NonFiniteValueThrowsInsteadOfSendingNull) {
    EXPECT_THROW(makeLightItem(1, lightValue(0, std::numeric_limits<float>::quiet_NaN()), 2), std::invalid_argument);
    ViewerLight v = viewerLight(0, 0, 0);
    v.power = std::numeric_limits<float>::infinity();
    EXPECT_THROW(makeCreateLightItem(1, v), std::invalid_argument);
}
