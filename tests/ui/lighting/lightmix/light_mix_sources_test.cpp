// Light Mix rows from the side files of a scene folder, each written by Python as the
// scene preparation would: lights.bin, light-audit.json, material-interior.json and
// material-audit.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "ui/lighting/lightmix/light_mix_model.h"

using namespace lightmix;

namespace {

// Writes lights.bin: magic, count, record size, second count, then `records` records of
// 96 bytes (type 3 point lights, or a sun for the record index given by `sun`).
const char* const kWriteLights = R"(
import struct, sys
path, magic, count, size, records = sys.argv[1], sys.argv[2].encode(), *map(int, sys.argv[3:6])
with open(path, 'wb') as f:
    f.write(magic + struct.pack('<III', count, size, 0))
    for i in range(records):
        words = [0.0] * 24
        rec = bytearray(struct.pack('<24f', *words))
        struct.pack_into('<I', rec, 12, 4 if i == 1 else 3)
        struct.pack_into('<3f', rec, 16, 2.0, 1.0, 0.5)
        struct.pack_into('<f', rec, 28, 5.0)
        struct.pack_into('<f', rec, 44, 0.004625)
        struct.pack_into('<f', rec, 48, -0.5 if i == 2 else -2.0)
        struct.pack_into('<I', rec, 76, 8 if i == 0 else 1)
        struct.pack_into('<2f', rec, 84, 1.0, 0.0)
        f.write(rec)
)";

// Gives each test a folder of its own, named after the test, and writers for the side files that
// the loaders read from it.
class LightMixSources : public ::testing::Test {
protected:
    std::filesystem::path folder = std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / "lightmix_sources" /
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
    void SetUp() override {
        // Files left by an earlier run would otherwise be loaded too, since the loaders pick up
        // whatever the folder holds.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    // count goes into the header and records is what is really written, so the two can disagree to
    // imitate a file that was cut short.
    void writeLights(const std::string& magic, int count, int size, int records) {
        peers::python(kWriteLights, {(folder / "lights.bin").string(), magic, std::to_string(count),
                                     std::to_string(size), std::to_string(records)});
    }
    // The value is a Python expression, not JSON text, so False and "x" * 257 are valid in it.
    void writeJson(const std::string& name, const std::string& pythonValue) {
        peers::python("import json, sys\njson.dump(" + pythonValue + ", open(sys.argv[1], 'w'))\n",
                      {(folder / name).string()});
    }
};

}  // namespace

TEST_F(LightMixSources, LightRecordsAndTheirHeader) {
    writeLights("LGT2", 3, 96, 3);
    LightMixModel m;
    m.loadSceneLights(folder);
    ASSERT_EQ(m.sceneLights.size(), 3u);
    const LightRow& off = m.sceneLights[0];
    EXPECT_EQ(off.name, "Light 1");
    // Record 0 is the one written with 8 instead of 1 at byte 76, and it loads as switched off.
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.mode, 0);
    // The file stores the colour 2, 1, 0.5; green comes back as 1 / 2 = 0.5, its share of the
    // largest channel.
    EXPECT_FLOAT_EQ(off.color[1], 0.5f);
    EXPECT_FLOAT_EQ(off.baseIntensity, 5);
    EXPECT_EQ(m.sceneLights[1].kind, 4);
    EXPECT_EQ(m.sceneLights[2].mode, 1);  // a cone: spot

    struct Case {
        const char* magic;
        int count, size, records;
        // A null error means that the load must succeed. The case of 4097 lights has no records at
        // all and still reports an invalid cache, so the header is checked before any record is
        // read.
        const char* error;
    } cases[] = {{"LGT1", 0, 96, 0, nullptr},
                 {"LGT3", 1, 96, 1, "Invalid Lightmix cache"},
                 {"LGT1", 1, 95, 1, "Invalid Lightmix cache"},
                 {"LGT1", 4097, 96, 0, "Invalid Lightmix cache"},
                 {"LGT1", 3, 96, 2, "Incomplete light data"}};
    for (const Case& c : cases) {
        writeLights(c.magic, c.count, c.size, c.records);
        LightMixModel fresh;
        if (c.error) {
            try {
                fresh.loadSceneLights(folder);
                // Reached only if nothing was thrown; it records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << c.magic << " " << c.count << " " << c.size;
            } catch (const std::runtime_error& e) {
                // The texts are compared because both kinds of failure arrive as the same
                // exception type.
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            EXPECT_NO_THROW(fresh.loadSceneLights(folder));
            EXPECT_TRUE(fresh.sceneLights.empty());
        }
    }
}

TEST_F(LightMixSources, AuditEntriesApplyOneByOne) {
    writeLights("LGT1", 3, 96, 3);
    // The entries are walked in order. The ids 2.5, -1 and 3 match none of the three lights and
    // are passed over, then 0, 1 and 2 apply. The "Late" entry lacks a source and ends the walk,
    // so "Never" does not overwrite Desk.
    writeJson("light-audit.json", R"({"photometric_scale": 0.002, "lights": [
        {"id": 2.5, "name": "Half", "source": "h"},
        {"id": -1, "name": "Neg", "source": "n"},
        {"id": 3, "name": "Past", "source": "p"},
        {"id": 0, "name": "Desk", "source": "s0", "group": "Kitchen", "type": "LightPhotometric",
         "source_intensity": 800, "source_units": 1, "lumens": 800, "instance": "x" * 257},
        {"id": 1, "name": "Sun", "source": "s1", "source_intensity": 3, "source_units": 5},
        {"id": 2, "name": "Lamp", "source": "s2", "source_intensity": 3, "source_units": 1.5, "instance": "k"},
        {"id": 2, "name": "Late"}, {"id": 0, "name": "Never", "source": "never"}]})");
    LightMixModel m;
    m.loadSceneLights(folder);
    EXPECT_DOUBLE_EQ(m.photometricScale, 0.002);
    const LightRow& desk = m.sceneLights[0];
    EXPECT_EQ(desk.name, "Desk");
    EXPECT_EQ(desk.group, "Kitchen");
    EXPECT_EQ(desk.hostUnits, 1);
    EXPECT_FLOAT_EQ(desk.hostIntensity, 800);
    EXPECT_DOUBLE_EQ(desk.lumens, 800);
    // An instance name of 257 characters is dropped, while the rest of its entry still applies.
    EXPECT_EQ(desk.instance, "");
    // "source_units" 5 or 1.5 leaves both host fields alone.
    for (std::size_t i : {1u, 2u}) {
        // The fields keep their defaults, -1 and 0; the intensity of 3 is not taken without a
        // valid unit.
        EXPECT_EQ(m.sceneLights[i].hostUnits, -1) << i;
        EXPECT_FLOAT_EQ(m.sceneLights[i].hostIntensity, 0) << i;
    }
    EXPECT_EQ(m.sceneLights[2].instance, "k");
    EXPECT_EQ(m.sceneLights[2].name, "Lamp");  // the entry without "source" ended the walk
}

TEST_F(LightMixSources, MaterialRows) {
    // Five entries give three rows: the second one for layer 4 and the one for layer 0 are
    // dropped.
    writeJson("material-interior.json", R"({"materials": [{"layer": 4, "name": "Office"}, {"layer": 4, "name": "Twin"},
        {"layer": 9}, {"layer": 0, "name": "Zero"}, {"layer": 11, "name": "Lit", "emissive": False}]})");
    writeJson("material-audit.json", R"({"emission": [
        {"layer": 5, "flags": 1, "material": "Mtl_Neon_12_brdf", "radiance": [2, 1, 1]},
        {"layer": 6, "flags": 1, "material": "Window", "kind": "osl-fallback"},
        {"layer": 7, "flags": 1, "material": "Glow", "kind": "OSL-Fallback"}]})");
    LightMixModel m;
    // Materials load on their own; the folder has no lights.bin here.
    m.loadLightMaterials(folder);
    ASSERT_EQ(m.interiorMaps.size(), 3u);
    EXPECT_EQ(m.interiorMaps[0].name, "Office");
    // Without a name the row is called after its layer, and without an "emissive" entry it counts
    // as emissive.
    EXPECT_EQ(m.interiorMaps[1].name, "Material 9");
    EXPECT_TRUE(m.interiorMaps[1].emissive);
    EXPECT_FALSE(m.interiorMaps[2].emissive);
    ASSERT_EQ(m.lightMaterials.size(), 3u);
    EXPECT_EQ(m.lightMaterials[0].name, "Neon");
    // The kind is matched with its exact case: "osl-fallback" goes to section 3, while
    // "OSL-Fallback" on layer 7 stays with the light materials in section 2.
    EXPECT_EQ(m.sectionOf(kLightMaterialRowBase + 6), 3);
    EXPECT_EQ(m.sectionOf(kLightMaterialRowBase + 7), 2);
}

// A lights.bin that breaks after its first records leaves every list agreeing with the rows
// read, so the panel can paint them while the error goes to the status line.
TEST_F(LightMixSources, FailedLoadLeavesConsistentLists) {
    writeLights("LGT1", 3, 96, 3);
    LightMixModel m;
    m.loadScene(folder);
    // State from the first, complete load that the failing one has to cope with.
    m.openGroups.insert(0);
    // The header promises five records and two follow, so the load throws after two good rows.
    writeLights("LGT1", 5, 96, 2);
    EXPECT_THROW(m.loadScene(folder), std::runtime_error);
    EXPECT_EQ(m.sceneLights.size(), 2u);
    // One group entry per light; lists of different length would make the row list read past the
    // shorter one.
    EXPECT_EQ(m.lightGroupOf.size(), m.sceneLights.size());
    EXPECT_EQ(m.selectedId, 0u);
    const std::vector<std::uint32_t> rows = m.buildRowList();
    EXPECT_FALSE(rows.empty());
    std::remove((folder / "lights.bin").c_str());
    // A missing lights.bin is no error: the load returns normally and leaves nothing selected.
    m.loadScene(folder);
    EXPECT_EQ(m.selectedId, kNoRow);
}
