/*
 * Checks how base, temporary and user folders are chosen from values passed in as arguments, so
 * the real environment plays no part. Relative values are ignored throughout, and an empty path
 * means that no folder could be determined.
 */
#include "platform/os/known_folders.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;

TEST(KnownFolders, XdgBaseFoldersIgnoreRelativeValuesAndFallBackToHome) {
    struct Case {
        Opt xdg, home;
        fs::path expected;
    };
    // An absolute first value wins; a relative, empty or absent one gives way to .config under the
    // home folder. Without an absolute home nothing is left, and the result is empty.
    const Case cases[] = {
        {"/data/cfg", "/home/u", "/data/cfg"},
        {"relative/cfg", "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {nullopt, "/home/u", "/home/u/.config"},
        {nullopt, "relative-home", ""},
        {nullopt, nullopt, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(os_folders::xdgBaseFolder(c.xdg, c.home, ".config"), c.expected);
    EXPECT_EQ(os_folders::systemTempFolder(Opt("/var/tmp/x")), "/var/tmp/x");
    EXPECT_EQ(os_folders::systemTempFolder(Opt("tmp")), "/tmp");
    EXPECT_EQ(os_folders::systemTempFolder(nullopt), "/tmp");
}

TEST(KnownFolders, UserFoldersComeFromUserDirsOrTheHomeFolder) {
    const fs::path config = test_support::freshFolder("known-user-dirs");
    struct Case {
        std::string fileText;  // empty: no file
        Opt home;
        fs::path expected;
    };
    // Blanks around the name and value are accepted. An entry that is just "$HOME/" counts as not
    // set and yields the default name, while a missing home gives an empty path even with an
    // entry.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u", "/home/u/Bilder"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR = \"/media/photos\"  \n", "/home/u", "/media/photos"},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", "/home/u", "/home/u/Pictures"},
        {"XDG_PICTURES_DIR=\"relative\"\n", "/home/u", "/home/u/Pictures"},
        {"", "/home/u", "/home/u/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", nullopt, ""},
    };
    for (const Case& c : cases) {
        // Removed each time, so the case without text does not read the file of the case before
        // it.
        fs::remove(config / "user-dirs.dirs");
        if (!c.fileText.empty()) std::ofstream(config / "user-dirs.dirs") << c.fileText;
        EXPECT_EQ(os_folders::userFolder(config, c.home, "XDG_PICTURES_DIR", "Pictures"), c.expected) << c.fileText;
    }
}
