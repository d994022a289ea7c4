// The installer's record of the host integrations and the discovery of host profiles it does
// not cover, over real folder trees.

#include "services/host_integrations/host_integrations_file.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace host_integrations;

// Parent folders are made first, because opening an ofstream does not create them and its failure
// would go unnoticed here.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST(HostIntegrationsFile, ReadsEachMemberInTheFormsItAccepts) {
    // An object without usable members still gives a record with empty lists, while an array,
    // empty input or broken JSON gives no record at all.
    const struct {
        std::string bytes;
        std::optional<std::vector<std::string>> known;  // none: no record
        std::vector<std::string> files;
        // The string "Max" and the array [1,""] count as deferred hosts, whatever the array's
        // elements are; an empty array and an object do not.
        bool deferred;
    } rows[] = {
        {"\xEF\xBB\xBF{\"maxProfiles\":[\"/M/2025 - 64bit/ENU\"]}", std::vector<std::string>{"/m/2025 - 64bit/enu"}, {}, false},
        {R"({"maxProfiles":"/HOME/A/MAX/2025 - 64BIT/ENU//"})", std::vector<std::string>{"/home/a/max/2025 - 64bit/enu"}, {}, false},
        {R"({"maxProfiles":["/a",3,null,"/b"],"blenderAddon":{"profile":"/B/4.2","x":1}})",
         std::vector<std::string>{"/a", "/b", "/b/4.2"}, {}, false},
        {R"({"blenderAddon":["/b/4.2","/b/4.3"]})", std::vector<std::string>{}, {}, false},
        {R"({"blenderAddon":[{"profile":"/b/4.2"},{"profile":7},"/b/4.4"],"maxProfiles":"/m"})",
         std::vector<std::string>{"/m", "/b/4.2"}, {}, false},
        {R"({"files":[{"path":"/B/4.2/Addon.py"},{"name":"x"}],"deferredHosts":[]})", std::vector<std::string>{},
         {"/b/4.2/addon.py"}, false},
        {R"({"files":{"path":"/b/x"},"deferredHosts":"Max"})", std::vector<std::string>{}, {"/b/x"}, true},
        {R"({"deferredHosts":[1,""]})", std::vector<std::string>{}, {}, true},
        {R"({"deferredHosts":{"Max":1}})", std::vector<std::string>{}, {}, false},
        {"[1,2]", std::nullopt, {}, false},
        {"", std::nullopt, {}, false},
        {"{\"maxProfiles\":", std::nullopt, {}, false},
        {"\xEF\xBB\xBF", std::nullopt, {}, false},
    };
    for (const auto& row : rows) {
        const std::optional<HostIntegrations> read = parseHostIntegrations(row.bytes);
        ASSERT_EQ(read.has_value(), row.known.has_value()) << row.bytes;
        // The assertion above ties the two optionals together, so past this point row.known also
        // holds a value and may be dereferenced.
        if (!read) continue;
        // Order matters in this comparison: Max profiles come before Blender ones even where
        // blenderAddon stands first in the JSON, as in the row giving "/m" and then "/b/4.2".
        EXPECT_EQ(read->knownProfiles, *row.known) << row.bytes;
        EXPECT_EQ(read->installedFiles, row.files) << row.bytes;
        EXPECT_EQ(read->hasDeferredHosts, row.deferred) << row.bytes;
    }
}

TEST(HostIntegrationsFile, AProfileIsKnownByItsPathOrByAFileBeneathIt) {
    const std::optional<HostIntegrations> read = parseHostIntegrations(
        R"({"maxProfiles":"/HOME/A/Max/2025 - 64bit/ENU/","files":[{"path":"/home/a/blender/4.20/addon/x.py"},
            {"path":"/home/a/blender/4.1/addon/x.py"},{"path":"/home/a/blender/3.6"}]})");
    ASSERT_TRUE(read);
    // Some queries differ from the record in letter case or end in a separator, so both sides must
    // be normalised before comparing. A file counts only when a separator follows the queried
    // path.
    const struct {
        const char* path;
        bool known;
    } rows[] = {
        {"/home/a/max/2025 - 64bit/enu", true},
        {"/home/a/Max/2025 - 64bit/ENU/", true},
        {"/home/a/blender/4.1", true},
        {"/home/a/Blender/4.1/", true},
        {"/home/a/blender/4.2", false},   // only a file under 4.20 exists
        {"/home/a/blender/3.6", false},   // the file is the path itself, not beneath it
        {"/home/a/blender", true},        // a file lies beneath it
    };
    for (const auto& row : rows) EXPECT_EQ(isKnownProfile(*read, row.path), row.known) << row.path;
}

TEST(HostIntegrationsFile, PathsNormaliseAndSortByElements) {
    EXPECT_EQ(normalizeProfilePath("/Home/A/"), "/home/a");
    EXPECT_EQ(normalizeProfilePath("C:\\"), "c:\\");
    EXPECT_EQ(normalizeProfilePath("/ab/"), "/ab");
    EXPECT_EQ(normalizeProfilePath("/a/"), "/a/");  // three bytes or fewer keep their separator
    // Lowercasing touches ASCII letters alone: the two-byte character keeps its bytes while Z
    // becomes z.
    EXPECT_EQ(normalizeProfilePath("/\xC3\x84Z/"), "/\xC3\x84z");
    // "a-b" sorts after "a/b" as text ('-' < '/'), but "a" is the shorter first element.
    EXPECT_TRUE(profilePathLess("/r/a/b", "/r/a-b"));
    EXPECT_FALSE(profilePathLess("/r/a-b", "/r/a/b"));
    // Neither path is less than the other, here or in the swapped call below, so a backslash and a
    // slash count as the same separator.
    EXPECT_FALSE(profilePathLess("/r/a\\b", "/r/a/b"));
    EXPECT_FALSE(profilePathLess("/r/a/b", "/r/a\\b"));
    // Elements compare as text, not as numbers: '1' sorts before '3', so 10.0 precedes 3.6. The
    // scan results below come in this order.
    EXPECT_TRUE(profilePathLess("/r/10.0", "/r/3.6"));
    // By UTF-16 units: U+FF21 (one unit) sorts after U+1F600 (a surrogate pair from 0xD83D).
    EXPECT_TRUE(profilePathLess("/r/\xF0\x9F\x98\x80", "/r/\xEF\xBC\xA1"));
}

TEST(HostIntegrationsFile, BlenderProfilesAreVersionFoldersFromThreeSixOn) {
    const fs::path root = fs::path(test_support::freshFolder("host_scan_blender")) / "blender";
    // Of these, 3.6, 4.2 and 10.0 qualify. 3.5 is too old, and the rest are not exactly two plain
    // numbers joined by a dot; a leading space or plus sign is enough to reject a name.
    for (const char* name : {"3.5", "3.6", "4.2", "4.2.1", "10.0", "config", "4.2a", "4", " 4.5", "+4.6"})
        fs::create_directories(root / name);
    touch(root / "5.0");  // a file, not a folder
    // The link leads to a valid profile folder under an acceptable name, yet 4.3 must not be
    // reported.
    fs::create_symlink(root / "3.6", root / "4.3");
    // An empty object is a readable record that knows nothing, so every profile found counts as
    // new.
    const std::optional<HostIntegrations> none = parseHostIntegrations("{}");
    const HostProfileScan scan = scanHostProfiles(*none, root, {});
    EXPECT_EQ(scan.newBlenderProfiles, (std::vector<std::string>{(root / "10.0").string(), (root / "3.6").string(),
                                                                 (root / "4.2").string()}));
    EXPECT_TRUE(scan.newMaxProfiles.empty());

    // Covers both ways of being known: 3.6 is listed as a profile with a trailing slash, and 10.0
    // is known through a file beneath it. That leaves 4.2.
    const std::optional<HostIntegrations> known = parseHostIntegrations(
        "{\"blenderAddon\":{\"profile\":\"" + (root / "3.6").string() + "/\"},\"files\":[{\"path\":\"" +
        (root / "10.0" / "scripts" / "addon.py").string() + "\"}]}");
    EXPECT_EQ(scanHostProfiles(*known, root, {}).newBlenderProfiles, (std::vector<std::string>{(root / "4.2").string()}));
    // A root that does not exist gives an empty result, not an error.
    EXPECT_TRUE(scanHostProfiles(*known, root / "missing", "").newBlenderProfiles.empty());
}

TEST(HostIntegrationsFile, MaxProfilesAreLanguageFoldersWithScriptsInAcceptedVersions) {
    const fs::path root = fs::path(test_support::freshFolder("host_scan_max")) / "3dsMax";
    fs::create_directories(root / "2025 - 64bit" / "ENU" / "scripts");
    // No scripts folder inside, so this language folder is not a profile.
    fs::create_directories(root / "2025 - 64bit" / "DEU");
    touch(root / "2025 - 64bit" / "FRA" / "scripts");  // a file named scripts
    // Each has a complete ENU/scripts tree, so the version name alone causes the rejection: years
    // outside the accepted range, 32bit, a doubled space, and a letter in the year.
    for (const char* version : {"2020 - 64bit", "2028 - 64bit", "2025 - 32bit", "2025 -  64bit", "20x5 - 64bit"})
        fs::create_directories(root / version / "ENU" / "scripts");
    const std::optional<HostIntegrations> none = parseHostIntegrations("{}");
    EXPECT_EQ(scanHostProfiles(*none, {}, root).newMaxProfiles,
              (std::vector<std::string>{(root / "2025 - 64bit" / "ENU").string()}));

    // Added after the first scan, so the next one has a known version and a new one side by side
    // and must return just the new one.
    fs::create_directories(root / "2026 - 64bit" / "ENU" / "scripts");
    const std::optional<HostIntegrations> listed =
        parseHostIntegrations("{\"maxProfiles\":\"" + (root / "2025 - 64bit" / "ENU").string() + "\"}");
    const HostProfileScan scan = scanHostProfiles(*listed, {}, root);
    EXPECT_EQ(scan.newMaxProfiles, (std::vector<std::string>{(root / "2026 - 64bit" / "ENU").string()}));
    EXPECT_TRUE(scan.newBlenderProfiles.empty());
}

TEST(HostIntegrationsFile, TheInstallRootNeedsTheScriptTheRecordAndTheIntegrationsFolder) {
    const fs::path root = test_support::freshFolder("host_locate");
    const fs::path program = root / "bin" / "halcyte";
    // The root is two levels above the program path. It starts without the three required entries;
    // they are added step by step, and the answer stays empty until the last is in place with the
    // right type.
    EXPECT_FALSE(locateHostIntegrations(program));
    touch(root / kInstallerScriptName);
    touch(root / kIntegrationsFileName);
    EXPECT_FALSE(locateHostIntegrations(program));
    touch(root / kIntegrationsFolderName);  // a file, not a folder
    EXPECT_FALSE(locateHostIntegrations(program));
    fs::remove(root / kIntegrationsFolderName);
    fs::create_directories(root / kIntegrationsFolderName);
    EXPECT_EQ(locateHostIntegrations(program), root);
    fs::remove(root / kIntegrationsFileName);
    // The script and the integrations folder are in place here, so the wrong type of the record is
    // the one reason left to refuse.
    fs::create_directories(root / kIntegrationsFileName);  // a folder, not a file
    EXPECT_FALSE(locateHostIntegrations(program));
    EXPECT_FALSE(locateHostIntegrations(""));
}

}  // namespace
