/*
 * Checks how a host document is matched to the settings files saved for it, through a JSON index
 * in the user's config folder. Recording puts a file at the front of its document's list, and
 * finding turns the bindings into a key and walks that list for a file that still exists. The
 * tests redirect the environment to folders of their own before they touch the index, and then
 * read the JSON directly to check order and limits. Damaged, unreadable and unavailable indexes
 * are each expected to behave differently.
 */
#include "storage/host_settings.h"
#include "storage_test_support.h"
#include "support/forked_child.h"

#include <cstdio>

#include <gtest/gtest.h>

using namespace storage_test;
using storage::IndexJson;

namespace {

// Host and scene key are fixed, so two bindings made here differ only in document and scene.
storage::HostBindings bindingsFor(const std::string& document, const std::string& scene = "") {
    return {"3dsMax", document, scene, "key-1"};
}

}  // namespace

TEST(HostSettings, DocumentKeysIgnoreHostCaseAndPathSpellingButNotSceneCase) {
    // The host and the path are put in lower case, slashes become backslashes and the .. step is
    // resolved, while the scene is kept letter for letter. Two scenes whose names differ only in
    // case thus stay separate.
    const std::string lobby = storage::documentKey({"3dsMax", "C:/Jobs/../Jobs/Lobby.max", "Scene 1", ""});
    EXPECT_EQ(lobby, "3dsmax|c:\\jobs\\lobby.max|Scene 1");
    EXPECT_EQ(storage::documentKey({"3DSMAX", "c:\\jobs\\lobby.MAX", "Scene 1", ""}), lobby);
    EXPECT_NE(storage::documentKey({"3dsMax", "C:\\Jobs\\Lobby.max", "scene 1", ""}), lobby);
    // The two leading backslashes of a network path must survive the clean-up while a\.. inside it
    // disappears. The separator after the path is written even when there is no scene.
    EXPECT_EQ(storage::documentKey({"blender", "\\\\srv\\share\\a\\..\\b.blend", "", ""}), "blender|\\\\srv\\share\\b.blend|");
    EXPECT_EQ(storage::documentKey({"blender", "/home/u/./b.blend", "", ""}), "blender|\\home\\u\\b.blend|");
    // Unsaved documents get no key, since one shared by all of them would mix up their settings.
    for (const char* unsaved : {"", "unsaved", "unsaved:Untitled"}) {
        EXPECT_EQ(storage::documentKey({"3dsMax", unsaved, "", ""}), "") << unsaved;
    }
}

TEST(HostSettings, BindingsAndPrepareVersionReadAsEmptyUnlessWellFormed) {
    const fs::path folder = test_support::freshFolder("host-bindings");
    EXPECT_EQ(storage::readHostBindings(folder), storage::HostBindings{});
    // A member of the wrong type is dropped by itself: the number in host_scene reads as empty and
    // the other three values are kept.
    std::ofstream(folder / "bindings.json")
        << R"({"format":"PentraxHostBindings","host":"3dsMax","host_document":"C:\\J\\L.max","host_scene":7,"scene_key":"k"})";
    EXPECT_EQ(storage::readHostBindings(folder), (storage::HostBindings{"3dsMax", "C:\\J\\L.max", "", "k"}));
    // The format is one letter short, so the whole file is ignored, including its valid host.
    std::ofstream(folder / "bindings.json") << R"({"format":"PentraxHostBinding","host":"3dsMax"})";
    EXPECT_EQ(storage::readHostBindings(folder), storage::HostBindings{});

    std::ofstream(folder / "prepare-version.json") << R"([1,2])";
    EXPECT_EQ(storage::readPrepareVersion(folder), "");
    // An object comes back as the text in the file, with its space after the colon, and not as
    // newly formatted JSON. The array before it was refused.
    std::ofstream(folder / "prepare-version.json") << R"({"v": 3})";
    EXPECT_EQ(storage::readPrepareVersion(folder), R"({"v": 3})");
}

TEST(HostSettings, RecordedFilesAreFoundNewestFirstWithinTheirLimits) {
    UserFolders user("host-index");
    ScopedEnvironment env(user.env);
    const fs::path index = user.base / "config" / "halcyte" / "host-settings.json";
    // This has to stop the test on a mismatch, because everything after it writes to that path and
    // could otherwise change the real user's index.
    ASSERT_EQ(storage::hostSettingsIndexPath(), index);
    const fs::path saves = user.base / "saves";
    fs::create_directories(saves);
    auto save = [&](const std::string& name) {
        std::ofstream(saves / name) << name;
        return saves / name;
    };
    const auto lobby = bindingsFor("C:\\Jobs\\Lobby.max");
    EXPECT_FALSE(storage::findHostSettingsFile(lobby).found);

    storage::recordHostSettingsFile(lobby, save("a.halcyte"), "settings");
    storage::recordHostSettingsFile(lobby, save("b.halcyte"), "scene");
    storage::HostSettingsMatch match = storage::findHostSettingsFile(lobby);
    EXPECT_TRUE(match.found);
    EXPECT_EQ(match.file, (saves / "b.halcyte").string());
    EXPECT_EQ(match.kind, "scene");
    EXPECT_EQ(match.savedUtc.size(), 20u);

    // The same file saved again (in other letter case) moves to the front once.
    storage::recordHostSettingsFile(lobby, saves / "A.HALCYTE", "settings");
    IndexJson json = IndexJson::parse(readText(index));
    ASSERT_EQ(json["hosts"][0]["files"].size(), 2u);
    EXPECT_EQ(json["hosts"][0]["files"][0]["file"], (saves / "A.HALCYTE").string());
    EXPECT_FALSE(json["hosts"][0].contains("scene"));

    // The newest file is gone: the next one that exists is found, for any spelling of the document.
    storage::recordHostSettingsFile(lobby, save("c.halcyte"), "settings");
    // The list is now b, c, A. Deleting b.halcyte leaves its entry in the index, and the lookup
    // steps over it to c.halcyte.
    storage::recordHostSettingsFile(lobby, saves / "b.halcyte", "settings");
    fs::remove(saves / "b.halcyte");
    EXPECT_EQ(storage::findHostSettingsFile(lobby).file, (saves / "c.halcyte").string());
    EXPECT_EQ(storage::findHostSettingsFile(bindingsFor("c:/jobs/LOBBY.max")).file, (saves / "c.halcyte").string());

    // Nine new files on top of the three entries make twelve, and eight are kept. That leaves n8
    // down to n1, so n0 and all the older ones have dropped out.
    for (int i = 0; i < 9; ++i) storage::recordHostSettingsFile(lobby, save("n" + std::to_string(i)), "settings");
    json = IndexJson::parse(readText(index));
    ASSERT_EQ(json["hosts"][0]["files"].size(), 8u);
    EXPECT_EQ(json["hosts"][0]["files"][0]["file"], (saves / "n8").string());
    EXPECT_EQ(json["hosts"][0]["files"][7]["file"], (saves / "n1").string());

    // Unknown members survive; the two hundred and first document pushes out the oldest.
    json["note"] = "kept";
    std::ofstream(index) << json.dump();
    // The lobby document was recorded before these 200, which makes it the oldest of 201 and the
    // one to go. All of them point to n0, which left the lobby's list but still exists on disk, so
    // Doc0 can be found.
    for (int i = 0; i < 200; ++i) {
        storage::recordHostSettingsFile(bindingsFor("C:\\Doc" + std::to_string(i) + ".max"), saves / "n0", "settings");
    }
    json = IndexJson::parse(readText(index));
    EXPECT_EQ(json["note"], "kept");
    EXPECT_EQ(json["hosts"].size(), 200u);
    EXPECT_EQ(json["hosts"][0]["document"], "C:\\Doc199.max");
    EXPECT_FALSE(storage::findHostSettingsFile(lobby).found);
    EXPECT_TRUE(storage::findHostSettingsFile(bindingsFor("C:\\Doc0.max")).found);
}

TEST(HostSettings, DamagedIndexIsBackedUpFirstAndUnreadableIndexIsLeftAlone) {
    UserFolders user("host-index-damaged");
    ScopedEnvironment env(user.env);
    const fs::path index = storage::hostSettingsIndexPath();
    fs::create_directories(index.parent_path());
    const auto lobby = bindingsFor("C:\\Jobs\\Lobby.max", "Scene 1");
    std::ofstream(user.base / "s.halcyte") << "s";

    for (const char* damaged : {R"({"format":"HalcyteHostSettings ","hosts":[]})", R"({"format":"HalcyteHostSettings","hosts":{}})",
                                "not json"}) {
        SCOPED_TRACE(damaged);
        // Each round overwrites the valid index that the round before left behind, so every kind
        // of damage starts from the same state.
        std::ofstream(index, std::ios::trunc) << damaged;
        EXPECT_EQ(storage::loadHostSettingsIndex().dump(), R"({"format":"HalcyteHostSettings","version":1,"hosts":[]})");
        storage::recordHostSettingsFile(lobby, user.base / "s.halcyte", "settings");
        // The damaged text must be kept byte for byte before the new index replaces it, and each
        // round's backup takes the place of the last.
        EXPECT_EQ(readText(index.string() + ".bak"), damaged);
        IndexJson json = IndexJson::parse(readText(index));
        EXPECT_EQ(json["hosts"][0]["scene"], "Scene 1");
    }

    // An index that cannot be read now is neither replaced nor emptied.
    fs::remove(index);
    // A folder at the index path stands for an index that exists but can't be read. Treating it as
    // empty would lose the recorded entries, so recording throws instead.
    fs::create_directory(index);
    EXPECT_THROW(storage::recordHostSettingsFile(lobby, user.base / "s.halcyte", "settings"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(index));
}

TEST(HostSettings, WithoutASettingsFolderNothingIsRecordedOrFound) {
    UserFolders user("host-index-none");
    std::map<std::string, std::string> env = user.env;
    env.erase("HOME");
    env.erase("XDG_CONFIG_HOME");
    ScopedEnvironment scoped(env);
    EXPECT_EQ(storage::hostSettingsIndexPath(), fs::path());
    // Recording returns quietly here, because a missing config folder must not make the save
    // itself fail. The last check confirms that no folder was created as a side effect.
    storage::recordHostSettingsFile(bindingsFor("C:\\a.max"), user.base / "x", "settings");
    EXPECT_FALSE(storage::findHostSettingsFile(bindingsFor("C:\\a.max")).found);
    EXPECT_FALSE(fs::exists(user.base / "config"));
}

TEST(HostSettings, FileCacheFolderFollowsItsSwitch) {
    UserFolders user("file-cache");
    std::map<std::string, std::string> env = user.env;
    env["HALCYTE_FILE_CACHE"] = (user.base / "filecache").string();
    {
        ScopedEnvironment scoped(env);
        EXPECT_EQ(storage::fileCacheFolder(), user.base / "filecache");
    }
    env["HALCYTE_FILE_CACHE"] = "";
    // The environment is set before the fork, so the child inherits it and works out the default
    // folder from it.
    ScopedEnvironment scoped(env);
    // The default makes this process's temp folder, so it is asked in a child of its own.
    const test_support::ForkedResult child = test_support::runForked([] {
        const fs::path folder = storage::fileCacheFolder();
        std::printf("%s", folder.parent_path().parent_path().string().c_str());
        return folder.filename() == "files" ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0);
    // rfind from position 0 is a starts-with test: the default folder must lie below the
    // redirected user folders.
    EXPECT_EQ(child.out.rfind(user.base.string(), 0), 0u) << child.out;
}
