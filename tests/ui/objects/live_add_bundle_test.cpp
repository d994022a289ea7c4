// Objects added live: add.json merged into the model, the tab's state carried over, and the
// reading of add.json itself.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "objects_fixture.h"
#include "support/process_driver.h"
#include "ui/objects/live_add_bundle.h"

namespace {

using objects_fixture::Studio;
namespace fs = std::filesystem;

// The objects text goes between the brackets unparsed, so a caller passes comma-separated JSON
// values, or a deliberately wrong one: bundle(5, "3") gives "objects":[3]. With an empty text the
// "objects" key is left out altogether.
std::string bundle(int instances, const std::string& objects = "") {
    return R"({"format":"K4AddBundle","instances":)" + std::to_string(instances) +
           (objects.empty() ? "" : R"(,"objects":[)" + objects + "]") + "}";
}

// Two items, each with a group of its own. Item i owns just instance i, so the ranges {0,1} and
// {1,1} cover the instance count of 2 exactly and a bundle merged after them starts at 2.
SceneObjects perMeshModel() {
    SceneObjects m;
    for (std::uint32_t i = 0; i < 2; ++i) {
        ObjectItem item;
        item.name = "Mesh " + std::to_string(i);
        item.key = "mesh:" + std::to_string(i);
        item.kind = 2;
        item.group = i;
        item.ranges = {{i, 1}};
        item.instanceCount = 1;
        m.items.push_back(item);
        m.groups.push_back({item.name, {i}});
    }
    m.source = "meshes";
    m.instanceCount = 2;
    m.rebuildInstanceIndex();
    return m;
}

// A row with an empty error must merge, and its total is checked as 22 + 5 = 27, so such a row has
// to announce 5 instances. A row that should fail but merges is caught by the first expectation in
// the try block.
TEST(MergeAddBundle, Cases) {
    const SceneObjects owners = objects_fixture::smallModel();
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: merges
    };
    // The boundary rows: 4294967275 + 22 is 2^32 + 1, which a 32-bit instance number can't hold. A
    // run of first 3 and count 3 ends at 6, past the 5 instances. First 5 with count 0 ends
    // exactly at 5, so it is accepted and adds no item.
    const Case cases[] = {
        {"no objects", bundle(5), ""},
        {"not JSON", "[1,2]", "add.json is not valid JSON"},
        {"empty", "", "add.json is not valid JSON"},
        {"format", R"({"format":"Other","instances":1})", "add.json has an unknown format"},
        {"negative count", bundle(-1), "add.json has an invalid instance count"},
        {"count past the numbering", R"({"format":"K4AddBundle","instances":4294967275})",
         "add.json has an invalid instance count"},
        {"element", bundle(5, "3"), "add.json object is not an object"},
        {"range past instances", bundle(5, R"({"first":3,"count":3})"), "add.json object has an invalid instance range"},
        {"fractional first", bundle(5, R"({"first":0.5,"count":1})"), "add.json object has an invalid instance range"},
        {"missing count", bundle(5, R"({"first":0})"), "add.json object has an invalid instance range"},
        {"empty run at the end", bundle(5, R"({"first":5,"count":0})"), ""},
    };
    for (const Case& c : cases) {
        std::uint32_t count = 99;
        try {
            const SceneObjects merged = mergeAddBundle(owners, c.text, 22, &count);
            EXPECT_TRUE(c.error.empty()) << c.name;
            EXPECT_EQ(merged.items.size(), owners.items.size()) << c.name;
            EXPECT_EQ(merged.instanceCount, 27u) << c.name;
        } catch (const std::exception& e) {
            // Also covers a row that should merge but throws: its expected error is empty, so the
            // message shows up in the failure.
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
    }
    // A member of the wrong JSON type fails with the reader's own error.
    EXPECT_ANY_THROW(mergeAddBundle(owners, R"({"format":"K4AddBundle","instances":"5"})", 22));
}

// The bundle's runs count from 0 and are moved up by 22 in the merge: the five objects take
// instances 22, 23-24, 25, 26-27 and 28. The last two of the 9 instances, 29 and 30, belong to no
// object but still count in the total.
TEST(MergeAddBundle, ObjectsJoinExtendAndGroup) {
    const SceneObjects owners = objects_fixture::smallModel();
    const SceneObjects m = mergeAddBundle(
        owners,
        bundle(9, R"({"first":0,"count":1,"export_node":"Chair_12@3"},)"
                  R"({"first":1,"count":2,"export_node":"Wall","host_name":"Other"},)"
                  R"({"first":3,"count":1,"export_node":"Vase"},{"first":4,"count":2,"export_node":"Vase"},)"
                  R"({"first":6,"count":1})"),
        22);
    // Three new items: Chair_12@3, Vase and the unnamed object. Wall exists already and is
    // extended, and the second Vase entry extends the item made by the first.
    ASSERT_EQ(m.items.size(), owners.items.size() + 3);
    const ObjectItem& chair = m.items[static_cast<std::size_t>(m.findItem("Chair_12@3"))];
    // Without a host_name the name comes from the export node, with the "@3" cut off. The key
    // keeps it.
    EXPECT_EQ(chair.name, "Chair_12");
    EXPECT_EQ(m.groups[chair.group].name, m.groups[m.items[static_cast<std::size_t>(m.findItem("Chair001"))].group].name)
        << "'Chair_12' joins the chair group";
    const ObjectItem& wall = m.items[static_cast<std::size_t>(m.findItem("Wall"))];
    // The entry's host_name "Other" does not rename an object that is already in the model.
    EXPECT_EQ(wall.name, "Wall");
    EXPECT_EQ(wall.ranges, (std::vector<InstanceRange>{{7, 1}, {23, 2}}));
    EXPECT_EQ(wall.instanceCount, 3u);
    const ObjectItem& vase = m.items[static_cast<std::size_t>(m.findItem("Vase"))];
    // Runs 25 and 26-27 touch, yet they stay two ranges: one is appended for each bundle entry.
    EXPECT_EQ(vase.ranges, (std::vector<InstanceRange>{{25, 1}, {26, 2}}));
    EXPECT_EQ(vase.instanceCount, 3u);
    // An object without an export node gets a key made from its first instance number, 22 + 6 =
    // 28.
    const int added = m.findItem("live-add:28");
    ASSERT_GE(added, 0);
    EXPECT_EQ(m.items[static_cast<std::size_t>(added)].name, "Added object");
    EXPECT_EQ(m.itemOfInstance(28), added);
    EXPECT_EQ(m.instanceCount, 31u);

    // A per-mesh model gives every new object a group of its own after the mesh groups.
    const SceneObjects meshes = mergeAddBundle(perMeshModel(), bundle(2, R"({"first":0,"count":1,"export_node":"A"},)"
                                                                          R"({"first":1,"count":1,"export_node":"B"})"),
                                               2);
    // Two mesh groups plus one for each new object. Items 0 and 1 are the meshes, so B is item 3.
    ASSERT_EQ(meshes.groups.size(), 4u);
    EXPECT_EQ(meshes.groups[2].name, "A");
    EXPECT_EQ(meshes.groups[3].items, (std::vector<std::uint32_t>{3}));
}

// GoogleTest builds a new fixture for each test, so the studio and the folder are set up anew
// every time.
class LiveAdd : public ::testing::Test {
protected:
    Studio studio;
    fs::path root = test_support::freshFolder("live_add");

    fs::path folder(const std::string& name, const std::string& addJson) {
        const fs::path f = root / name;
        fs::create_directories(f);
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned.
        std::ofstream(f / "add.json", std::ios::binary) << addJson;
        return f;
    }
    // Ask again after each add: the tab's model is const and gets replaced, not changed in place,
    // so a reference taken earlier belongs to the old one.
    const SceneObjects& model() { return *objectsTab().model; }
};

// Bundle a takes instances 22-24 and bundle b goes on at 25-26, in the order of the folder list.
// The 5 passed as appended is the sum of both counts, 3 + 2.
TEST_F(LiveAdd, TwoBundlesNumberOnAndTheTabKeepsItsState) {
    studio.install();
    objectsTab().hiddenFlags[3] = 1;                              // Wall hidden
    objectsTab().selectedItem = 4;                                // Lamp selected
    const int lampGroup = static_cast<int>(model().items[4].group);
    objectsTab().expandedGroups[static_cast<std::size_t>(lampGroup)] = 1;
    const fs::path a = folder("a", bundle(3, R"({"first":0,"count":3,"export_node":"Lamp"})"));
    const fs::path b = folder("b", bundle(2, R"({"first":0,"count":2,"export_node":"Chair_12"})"));
    applyLiveAddBundle({a, b}, 22, 5u);
    // Six items from five: Lamp is extended and only Chair_12 is new.
    EXPECT_TRUE(studio.logged("OBJECTS ADDED items=6 new=1 groups=")) << studio.log.back();
    EXPECT_TRUE(studio.logged("OBJECTS ADDED") && studio.log.back().ends_with(" first=22"));
    const SceneObjects& m = model();
    EXPECT_EQ(m.items[static_cast<std::size_t>(m.findItem("Chair_12"))].ranges, (std::vector<InstanceRange>{{25, 2}}));
    // Looked up by key in the new model, so the checks below don't rely on items keeping their
    // positions.
    const int lamp = m.findItem("Lamp");
    EXPECT_EQ(objectsTab().selectedItem, lamp) << "the extended object stays selected";
    EXPECT_EQ(objectsTab().selectedGroup, -1);
    EXPECT_EQ(objectsTab().hiddenFlags[static_cast<std::size_t>(m.findItem("Wall"))], 1);
    // One flag for each item, the added one included.
    EXPECT_EQ(objectsTab().hiddenFlags.size(), m.items.size());
    EXPECT_EQ(objectsTab().expandedGroups[m.items[static_cast<std::size_t>(lamp)].group], 1);
}

TEST_F(LiveAdd, AnyFaultyBundleLeavesTheModelAsItWas) {
    studio.install();
    // Shared pointers compare by address, so the test demands the very same model and not an equal
    // copy. Holding it here also keeps that address from being reused.
    const auto before = objectsTab().model;
    const fs::path good = folder("good", bundle(1, R"({"first":0,"count":1,"export_node":"X"})"));
    // The valid bundle comes first in each list, which shows that nothing of it is kept when a
    // later one fails. A missing folder reads as empty text, and empty text is then rejected as
    // invalid JSON.
    const struct {
        std::vector<fs::path> folders;
        std::optional<std::uint32_t> appended;
        std::string line;
    } cases[] = {
        {{good, folder("format", R"({"format":"x"})")}, 1u, "OBJECTS ADD skipped (add.json has an unknown format)"},
        {{good, root / "missing"}, 1u, "OBJECTS ADD skipped (add.json is not valid JSON)"},
        // The renderer appended 3 instances, the bundles say 1: they would own other objects' instances.
        {{good}, 3u, "OBJECTS ADD skipped (add.json instance counts do not match the scene)"},
    };
    for (const auto& c : cases) {
        studio.log.clear();
        applyLiveAddBundle(c.folders, 22, c.appended);
        EXPECT_EQ(objectsTab().model, before);
        EXPECT_TRUE(studio.logged(c.line)) << c.line << (studio.log.empty() ? "" : " / " + studio.log.back());
    }
}

TEST_F(LiveAdd, AddJsonIsReadOnlyAsAPlainFileOfAtMost64MiB) {
    const fs::path plain = folder("plain", bundle(1));
    EXPECT_EQ(readAddJson(plain), bundle(1));
    EXPECT_EQ(readAddJson(root / "none"), "") << "a missing file reads as empty";

    const fs::path pipe = root / "pipe";
    fs::create_directories(pipe);
    // A plain blocking open of a pipe waits for a writer, and there is none here: a reader that
    // opened it before checking the file type would hang the test.
    ASSERT_EQ(::mkfifo((pipe / "add.json").c_str(), 0600), 0);
    const fs::path link = root / "link";
    fs::create_directories(link);
    // The target is a valid add.json, so only the link itself can be the reason for the refusal.
    fs::create_symlink(plain / "add.json", link / "add.json");
    const fs::path huge = root / "huge";
    fs::create_directories(huge);
    // The comma expression first creates the empty file, then yields its path. The size becomes
    // 67,108,865 bytes, one more than the limit, without writing that much data.
    fs::resize_file((std::ofstream(huge / "add.json"), huge / "add.json"), (64ull << 20) + 1);
    const fs::path folderNamed = root / "dir";
    fs::create_directories(folderNamed / "add.json");
    for (const fs::path& f : {pipe, link, huge, folderNamed}) {
        try {
            readAddJson(f);
            ADD_FAILURE() << f;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "add.json is not valid JSON") << f;
        }
    }
}

}  // namespace
