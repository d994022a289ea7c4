// viewer.ini: each studio key's default and reading, the file as another reader sees
// it, and the one-time copy of the old settings folder.

#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "platform/os/ini_file.h"
#include "storage_test_support.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

namespace {

using namespace storage_test;

// One row of the reading table: the text stored under a key and the number its reader must return.
// Flags and integers share the table because both are widened to long long.
struct ReadingCase {
    const char* key;
    std::optional<std::string> stored;  // none: the key is absent
    std::function<long long()> read;
    long long expected;
};

// Runs one table through the typed readers, writing each row's text to viewer.ini just before
// reading it. This pins the fallback of each listed key along with its treatment of malformed,
// out-of-range and overflowing text.
TEST(ViewerSettings, EveryStudioKeyReadsItsDefaultAndItsStoredValue) {
    UserFolders user("viewer-ini-table");
    ScopedEnvironment env(user.env);
    // Both helpers wrap a plain function pointer and copy it into the inner lambda, so the stored
    // readers do not depend on these locals.
    auto b = [](bool (*f)()) { return [f] { return static_cast<long long>(f()); }; };
    auto i = [](int (*f)()) { return [f] { return static_cast<long long>(f()); }; };
    // Flags that default to on turn off for "0" alone; those that default to off need exactly "1",
    // so "yes" and "true" stay off. The sample limit is clamped, so 2000000 gives 1000000 and -5
    // gives 0, but text that is no finite number gives the default of 4000. Guide values out of
    // range are not clamped: 40 for guideKinds gives its default 1, not the nearest limit.
    // Trailing text after a number is ignored, as in "12abc". The value "classic" is matched with
    // its case.
    const std::vector<ReadingCase> cases = {
        {"renderFrame", std::nullopt, b(storage::renderFrameSetting), 1},
        {"renderFrame", "", b(storage::renderFrameSetting), 1},
        {"renderFrame", "0", b(storage::renderFrameSetting), 0},
        {"renderFrame", "no", b(storage::renderFrameSetting), 1},
        {"sampleLimit", std::nullopt, i(storage::sampleLimitSetting), 4000},
        {"sampleLimit", "abc", i(storage::sampleLimitSetting), 4000},
        {"sampleLimit", "2000000", i(storage::sampleLimitSetting), 1000000},
        {"sampleLimit", "-5", i(storage::sampleLimitSetting), 0},
        {"sampleLimit", "250.9x", i(storage::sampleLimitSetting), 250},
        {"sampleLimit", "1e400", i(storage::sampleLimitSetting), 4000},
        {"sampleLimit", "nan", i(storage::sampleLimitSetting), 4000},
        {"navigation", std::nullopt, b(storage::classicNavigationSetting), 0},
        {"navigation", "classic", b(storage::classicNavigationSetting), 1},
        {"navigation", "Classic", b(storage::classicNavigationSetting), 0},
        {"pageKeysFly", std::nullopt, b(storage::pageKeysFlySetting), 0},
        {"pageKeysFly", "yes", b(storage::pageKeysFlySetting), 0},
        {"pageKeysFly", "1", b(storage::pageKeysFlySetting), 1},
        {"guides", std::nullopt, b(storage::guidesSetting), 0},
        {"guides", "1", b(storage::guidesSetting), 1},
        {"guideKinds", std::nullopt, i(storage::guideKindsSetting), 1},
        {"guideKinds", "0", i(storage::guideKindsSetting), 1},
        {"guideKinds", "40", i(storage::guideKindsSetting), 1},
        {"guideKinds", "12abc", i(storage::guideKindsSetting), 12},
        {"guideKinds", "99999999999999999999", i(storage::guideKindsSetting), 1},
        {"guideColor", std::nullopt, i(storage::guideColorSetting), 0},
        {"guideColor", "4", i(storage::guideColorSetting), 4},
        {"guideColor", "5", i(storage::guideColorSetting), 0},
        {"guideOpacity", std::nullopt, i(storage::guideOpacitySetting), 2},
        {"guideOpacity", "-1", i(storage::guideOpacitySetting), 2},
        {"guideOpacity", "+3", i(storage::guideOpacitySetting), 3},
        {"selectionOutline", std::nullopt, b(storage::selectionOutlineSetting), 1},
        {"selectionOutline", "0", b(storage::selectionOutlineSetting), 0},
        {"alwaysOnTop", std::nullopt, b(storage::alwaysOnTopSetting), 0},
        {"alwaysOnTop", "1", b(storage::alwaysOnTopSetting), 1},
        {"alwaysOnTop", "true", b(storage::alwaysOnTopSetting), 0},
    };
    std::filesystem::path ini = storage::viewerIniPath();
    ASSERT_EQ(ini, user.base / "config" / "halcyte" / "viewer.ini");
    for (const ReadingCase& c : cases) {
        // Passing no value removes the key, which makes the absent rows independent of what
        // earlier rows stored. Keys of other rows stay in the file, so a reader must look at its
        // own key.
        ini_file::writeString(ini, "viewer", c.key, c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt);
        EXPECT_EQ(c.read(), c.expected) << c.key << "=" << c.stored.value_or("(absent)");
    }
    // No row stores a GPU choice, so this is the default.
    EXPECT_EQ(storage::gpuSetting(), "auto");
}

// Reads the file with Python's configparser as an independent check of the format, so an encoding
// error shared by this program's writer and reader would still show.
TEST(ViewerSettings, WrittenKeysReadBackThroughConfigparserAsUtf16) {
    UserFolders user("viewer-ini-peer");
    ScopedEnvironment env(user.env);
    std::filesystem::path ini = storage::viewerIniPath();
    EXPECT_FALSE(std::filesystem::exists(ini)) << "the file exists only after the first write";
    // With no file yet, the caller's fallback comes back unchanged.
    EXPECT_EQ(storage::readViewerSetting("navigation", "3dsmax"), "3dsmax");
    storage::writeViewerSetting("navigation", "classic");
    storage::writeViewerSetting("windowPlacement", "80,50,1680,950,0");
    storage::writeViewerSetting("halcyteFolder", "/home/ü/Documents");
    // Setting optionxform to str stops configparser from lowering key names, and interpolation is
    // off so that a '%' in a value would stay literal. The utf-16 codec needs the byte order mark
    // to pick the byte order; the first two bytes are printed as hex to prove it is there.
    std::string out = peers::python(
        "import configparser, sys\n"
        "raw = open(sys.argv[1], 'rb').read(2)\n"
        "cp = configparser.ConfigParser(interpolation=None)\n"
        "cp.optionxform = str\n"
        "cp.read(sys.argv[1], encoding='utf-16')\n"
        "print(raw.hex(), cp['viewer']['navigation'], cp['viewer']['windowPlacement'], cp['viewer']['halcyteFolder'])\n",
        {ini.string()});
    EXPECT_EQ(out, "fffe classic 80,50,1680,950,0 /home/ü/Documents\n");
    EXPECT_EQ(storage::readViewerSetting("NAVIGATION", ""), "classic") << "keys match without regard to case";

    // A long value is read cut to 2047 characters.
    storage::writeViewerSetting("halcyteFolder", std::string(3000, 'a'));
    EXPECT_EQ(storage::readViewerSetting("halcyteFolder", "").size(), 2047u);
}

TEST(ViewerSettings, DefaultsTableNamesEveryFixedKeyOnce) {
    std::set<std::string_view> seen;
    // insert reports false in `second` for a key seen before, so a duplicate entry fails under its
    // own name.
    for (const auto& entry : storage::viewerKeyDefaults()) EXPECT_TRUE(seen.insert(entry.key).second) << entry.key;
    // These texts must agree with what the typed readers return for an absent key, such as 4000
    // for the sample limit and 2 for the guide opacity. An unknown key gives an empty text, not an
    // error.
    EXPECT_EQ(storage::viewerKeyDefault("sampleLimit"), "4000");
    EXPECT_EQ(storage::viewerKeyDefault("navigation"), "3dsmax");
    EXPECT_EQ(storage::viewerKeyDefault("guideOpacity"), "2");
    EXPECT_EQ(storage::viewerKeyDefault("idleDenoiseDelayMs"), "250");
    EXPECT_EQ(storage::viewerKeyDefault("unknownKey"), "");
}

// The first settings read carries the old folder over, with its subfolders but without its
// symbolic links. After that the new folder alone counts.
TEST(ViewerSettings, OldFolderIsCopiedOnceAndNeverThroughALink) {
    UserFolders user("viewer-ini-old");
    ScopedEnvironment env(user.env);
    std::filesystem::path old = user.base / "config" / "K4 Pentrax";
    std::filesystem::create_directories(old / "Lighting presets");
    std::ofstream(old / "viewer.ini") << "[viewer]\r\nnavigation=classic\r\n";
    std::ofstream(old / "Lighting presets" / "a.plight") << "{}";
    std::filesystem::create_directories(user.base / "secret");
    std::ofstream(user.base / "secret" / "key.txt") << "secret";
    // One link to a folder and one to a file, both leading outside the old folder. Following
    // either would bring foreign content into the settings.
    std::filesystem::create_directory_symlink(user.base / "secret", old / "linked");
    std::filesystem::create_symlink(user.base / "secret" / "key.txt", old / "key.txt");

    // This read triggers the copy, so it has to come before the checks of the new folder. It
    // answers true because the copied viewer.ini holds "classic".
    EXPECT_TRUE(storage::classicNavigationSetting());
    std::filesystem::path folder = user.base / "config" / "halcyte";
    EXPECT_TRUE(std::filesystem::exists(folder / "Lighting presets" / "a.plight"));
    // symlink_status looks at the entry itself, so a link copied as a link would be found even if
    // its target were missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "linked")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "key.txt")));

    // The new folder exists now: a changed old folder is never looked at again.
    std::ofstream(old / "viewer.ini") << "[viewer]\r\nnavigation=3dsmax\r\nguides=1\r\n";
    // A second copy would turn navigation back to "3dsmax" and guides on; both readings show the
    // first copy still in use.
    EXPECT_TRUE(storage::classicNavigationSetting());
    EXPECT_FALSE(storage::guidesSetting());
}

TEST(ViewerSettings, AnExistingEmptyFolderCopiesNothingAndNoHomeDropsEverything) {
    {
        UserFolders user("viewer-ini-empty");
        ScopedEnvironment env(user.env);
        // The new folder's existence alone prevents the copy, even with no viewer.ini in it, so
        // the old guides=1 has no effect.
        std::filesystem::create_directories(user.base / "config" / "halcyte");
        std::filesystem::create_directories(user.base / "config" / "K4 Pentrax");
        std::ofstream(user.base / "config" / "K4 Pentrax" / "viewer.ini") << "[viewer]\r\nguides=1\r\n";
        EXPECT_FALSE(storage::guidesSetting());
    }
    {
        // An empty map still unsets each listed storage variable, HOME included, so no settings
        // folder can be derived.
        ScopedEnvironment env({});
        EXPECT_TRUE(storage::viewerIniPath().empty());
        EXPECT_TRUE(storage::viewerIniLocation().empty());
        // With no place to write, the value is dropped without an exception, and the next read
        // gives the default.
        storage::writeViewerSetting("guides", "1");
        EXPECT_FALSE(storage::guidesSetting());
        // The caller's fallback 7 is returned, not the key's table default of 1.
        EXPECT_EQ(storage::readViewerInt("guideKinds", 7, 1, 31), 7);
    }
}

// viewerIniLocation must answer without touching the disk. It is the sole settings call here,
// because a read could create the folder and hide a fault.
TEST(ViewerSettings, TheStartUpLocationCreatesNothing) {
    UserFolders user("viewer-ini-location");
    ScopedEnvironment env(user.env);
    EXPECT_EQ(storage::viewerIniLocation(), user.base / "config" / "halcyte" / "viewer.ini");
    EXPECT_FALSE(std::filesystem::exists(user.base / "config" / "halcyte"));
}

// Pins the parsing helpers directly. With no digits, strictInteger gives no value while
// leadingInteger gives 0, so a caller of the latter cannot tell "x5" from "0".
TEST(ViewerSettings, ConventionReadings) {
    EXPECT_EQ(storage::strictInteger("12abc"), 12);
    EXPECT_EQ(storage::strictInteger("-"), std::nullopt);
    EXPECT_EQ(storage::strictInteger(""), std::nullopt);
    EXPECT_EQ(storage::leadingInteger("x5"), 0);
    // The leading space is skipped, the exponent is taken in (1.5 times 100) and the "z" ends the
    // number.
    EXPECT_EQ(storage::leadingNumber(" 1.5e2z"), 150.0);
    EXPECT_EQ(storage::leadingNumber("."), std::nullopt);
    EXPECT_TRUE(storage::flagOnUnlessZero(""));
    // The whole text must be "1"; "01" has the same numeric value but does not count.
    EXPECT_FALSE(storage::flagOnlyIfOne("01"));
}

}  // namespace
