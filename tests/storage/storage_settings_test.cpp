/*
 * Checks that storage.ini ends up as UTF-16LE and that changes arrive by replacing the file, not
 * by writing into it. The tests keep a hard link to the old file: after a replace, the link still
 * shows the old bytes while the path names a new file. Folder entry counts then show that no
 * temporary file stayed behind. Tests that use the settings path set the environment first, since
 * the path is derived from it.
 */
#include "platform/os/ini_file.h"
#include "storage/storage_settings.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// A second name for the file as it is now: a write in place would change what it shows.
fs::path keepOldVersion(const fs::path& file) {
    fs::path keep = file;
    keep += ".keep";
    // Creating a hard link fails if the name exists, so a link from an earlier call goes first;
    // removing a missing file is no error.
    fs::remove(keep);
    fs::create_hard_link(file, keep);
    return keep;
}

size_t entryCount(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(StorageSettings, EnsureUnicodeIniConvertsEveryReadableEncodingThroughAReplace) {
    const fs::path folder = test_support::freshFolder("settings-unicode");
    const std::string utf16Text = ini_file::encodeFromUtf8("[storage]\r\ncacheFolder=/x\r\n", ini_file::Encoding::Utf16Le);
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::string text;                  // expected text afterwards (UTF-8)
        bool unchanged;                    // already UTF-16LE: the file is not touched
    };
    // The byte E9 followed by a line break is not valid UTF-8, so that file has to be read as ANSI
    // to give "é". Line endings are kept as they were, and a missing file is created with empty
    // text.
    const Case cases[] = {
        {"missing", std::nullopt, "", false},
        {"ansi", std::string("[storage]\r\ncacheFolder=D:\\Caf\xE9\r\n"), "[storage]\r\ncacheFolder=D:\\Café\r\n", false},
        {"utf8", std::string("[storage]\ncacheFolder=/srv/Café\n"), "[storage]\ncacheFolder=/srv/Café\n", false},
        {"utf8 bom", std::string("\xEF\xBB\xBF[storage]\ncacheCapGB=7\n"), "[storage]\ncacheCapGB=7\n", false},
        {"utf16le", utf16Text, "[storage]\r\ncacheFolder=/x\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sub = folder / c.name;
        fs::create_directories(sub);
        const fs::path file = sub / "storage.ini";
        fs::path keep;
        if (c.bytes) {
            std::ofstream(file, std::ios::binary) << *c.bytes;
            keep = keepOldVersion(file);
        }
        ASSERT_TRUE(storage::ensureUnicodeIni(file));
        EXPECT_EQ(readText(file), ini_file::encodeFromUtf8(c.text, ini_file::Encoding::Utf16Le));
        if (c.bytes) {
            EXPECT_EQ(readText(keep), *c.bytes);
            // Both names refer to the same file only if it was left alone; a rewrite with
            // identical bytes would fail the UTF-16LE case.
            EXPECT_EQ(fs::equivalent(keep, file), c.unchanged);
        }
        // The two entries are the ini file and its kept link; the missing case has no link.
        EXPECT_EQ(entryCount(sub), c.bytes ? 2u : 1u);  // no temporary sibling stays
    }
}

TEST(StorageSettings, WriteStoresBothKeysAsUtf16AndReplacesTheFile) {
    UserFolders user("settings-write");
    ScopedEnvironment scoped(user.env);
    const fs::path ini = storage::storageSettingsPath();
    EXPECT_EQ(ini, user.storageIni());
    struct Case {
        fs::path folder;
        std::uint64_t capGB;
        std::string storedCap;
        std::uint32_t readCap;
    };
    // A cap of 0 is stored as an empty value and read back as 0.
    const Case cases[] = {
        {"/srv/Caché/HalcyteCache", 7, "7", 7},
        {"/srv/other/HalcyteCache", 0, "", 0},
        {"/srv/big/HalcyteCache", 100000, "100000", 100000},
    };
    for (const Case& c : cases) {
        const std::string before = fs::exists(ini) ? readText(ini) : std::string();
        const fs::path keep = fs::exists(ini) ? keepOldVersion(ini) : fs::path();
        ASSERT_TRUE(storage::writeStorageSettings(c.folder, c.capGB));
        EXPECT_EQ(readText(ini).substr(0, 2), std::string("\xFF\xFE", 2));
        // The "?" default tells an absent key from one stored empty, which matters for the cap of
        // 0.
        EXPECT_EQ(ini_file::readString(ini, "storage", "cacheFolder", "?"), c.folder.string());
        EXPECT_EQ(ini_file::readString(ini, "storage", "cacheCapGB", "?"), c.storedCap);
        storage::StorageSettings read = storage::readStorageSettings(ini);
        EXPECT_EQ(read.cacheFolder, c.folder.string());
        EXPECT_EQ(read.capGB, c.readCap);
        // Written through a temporary and a rename, never in place.
        if (!keep.empty()) {
            EXPECT_EQ(readText(keep), before);
            // The link has to go before the entry count below, which expects the ini file alone.
            fs::remove(keep);
        }
        EXPECT_EQ(entryCount(ini.parent_path()), 1u);
    }
}

TEST(StorageSettings, UnwritableOrUnknownSettingsFolderAnswersFalse) {
    UserFolders user("settings-unwritable");
    // A regular file where the settings folder's parent should be.
    std::ofstream(user.base / "config") << "not a folder";
    {
        ScopedEnvironment scoped(user.env);
        // No folder can be created below a regular file, so the write reports false, and reading
        // falls back to a cap of 0.
        EXPECT_FALSE(storage::writeStorageSettings("/srv/HalcyteCache", 0));
        EXPECT_EQ(storage::readStorageSettings(storage::storageSettingsPath()).capGB, 0u);
    }
    // Without both variables there is no settings folder to derive, and the path is empty.
    auto noHome = user.env;
    noHome.erase("HOME");
    noHome.erase("XDG_CONFIG_HOME");
    ScopedEnvironment scoped(noHome);
    EXPECT_TRUE(storage::storageSettingsPath().empty());
    EXPECT_FALSE(storage::writeStorageSettings("/srv/HalcyteCache", 0));
}
