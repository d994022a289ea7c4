/*
 * Exercises the storage functions that prepare an output folder, claim a free file name, save with
 * fallbacks, list the fallback folders and put file errors into words. Most tests work on real
 * directories under a fresh folder and walk a table of cases, where an empty string or path in a
 * row selects the other outcome. Rows of one table share the same disk state, so files left by an
 * earlier row can decide what a later row expects.
 */
#include "storage/output_folders.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <future>

using namespace storage_test;

TEST(OutputFolders, PrepareCreatesAndProvesTheFolderOrSaysWhyNot) {
    const fs::path base = test_support::freshFolder("output-prepare");
    // "Out" is a regular file, and three rows run into it: as a parent further up, as the folder
    // itself, and with a trailing slash, which must give the same reason as without one.
    std::ofstream(base / "Out") << "a file where a folder should be";
    fs::create_directories(base / "existing");
    struct Case {
        fs::path folder;
        std::string reasonStart;  // empty: ready
        bool exact;
    };
    // The two /proc rows rely on Linux procfs taking no new entries, even from root, so they fail
    // for whichever user runs the suite. /proc itself exists, so it gets past creation and fails
    // at the write test instead. Their reasons end in text that is not pinned here, hence exact is
    // false.
    const Case cases[] = {
        {"", "the output has no folder", true},
        {base / "Out" / "renders" / "final", (base / "Out").string() + " is a file, not a folder", true},
        {base / "Out", "the output folder is a file, not a folder", true},
        {(base / "Out").string() + "/", "the output folder is a file, not a folder", true},
        {base / "new" / "nested", "", true},
        {base / "existing", "", true},
        {"/proc/halcyte-output", "the folder cannot be created: ", false},
        {"/proc", "the folder cannot be written: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string reason = storage::prepareOutputFolder(c.folder);
        // A ready folder is an exact match too: its expected reason is the empty string, so a
        // reason of any kind fails the row.
        if (c.exact) EXPECT_EQ(reason, c.reasonStart);
        else EXPECT_EQ(reason.substr(0, c.reasonStart.size()), c.reasonStart) << reason;
        if (c.reasonStart.empty()) {
            EXPECT_TRUE(fs::is_directory(c.folder));
            EXPECT_TRUE(fs::is_empty(c.folder));  // the write test leaves nothing
        }
    }
}

TEST(OutputFolders, FallbackNamesAreClaimedExclusivelyAndNeverOverwrite) {
    const fs::path folder = test_support::freshFolder("output-names");
    std::ofstream(folder / "image.png") << "first";
    std::ofstream(folder / "image (2).png") << "second";
    // Only the file name of the second argument counts; the result lies in the given folder
    // although the wanted path points elsewhere.
    const fs::path third = storage::fallbackOutputPath(folder, "/elsewhere/image.png");
    EXPECT_EQ(third, folder / "image (3).png");
    // The call above has already created "image (3).png", and that file is the claim. The same
    // request therefore moves on to (4), although nothing has been written to (3) yet.
    EXPECT_EQ(storage::fallbackOutputPath(folder, "image.png"), folder / "image (4).png");
    EXPECT_EQ(storage::fallbackOutputPath(folder, "noext"), folder / "noext");
    // The number goes before the extension, or at the very end when the name has none.
    EXPECT_EQ(storage::fallbackOutputPath(folder, "noext"), folder / "noext (2)");
    EXPECT_EQ(readText(folder / "image.png"), "first");
    EXPECT_EQ(readText(folder / "image (2).png"), "second");
    EXPECT_TRUE(fs::exists(third));

    // Every name up to "(9999)" taken: no name is handed out.
    const fs::path full = test_support::freshFolder("output-names-full");
    std::ofstream(full / "a.exr").close();
    // Together with "a.exr" this takes 9999 names: the plain one and the numbers 2 to 9999.
    for (int n = 2; n <= 9999; ++n) std::ofstream(full / ("a (" + std::to_string(n) + ").exr")).close();
    EXPECT_THROW(storage::fallbackOutputPath(full, "a.exr"), std::runtime_error);
    // A folder that does not exist is reported as a file system error; the function does not
    // create it.
    EXPECT_THROW(storage::fallbackOutputPath(folder / "missing", "a.exr"), fs::filesystem_error);
}

TEST(OutputFolders, SaveGoesToTheFirstFallbackThatTakesTheImageOrListsEveryFailure) {
    const fs::path base = test_support::freshFolder("output-save");
    std::ofstream(base / "Work") << "file";
    const fs::path blockedWanted = base / "Work" / "Out" / "image.png";
    const fs::path goodFolder = base / "fallback";
    const fs::path blockedFolder = base / "Work" / "fallback";
    // Not created here on purpose: the is_empty check at the end needs the folder to exist, so it
    // also shows that saveWithFallback made the folder before calling the saver.
    const fs::path refusingFolder = base / "refusing";
    fs::create_directories(goodFolder);
    std::ofstream(goodFolder / "image.png") << "older render";
    std::ofstream(goodFolder / "image (2).png") << "older render 2";

    // Writes "IMG", except where told to fail.
    auto saver = [&](const fs::path& target) {
        if (target.parent_path() == refusingFolder) throw std::runtime_error("disk full");
        // This folder can be prepared, so the failure comes from the saver alone. The expected
        // text keeps the operation and the error code of this exception but not the path it
        // carries.
        if (target.parent_path() == base / "denied")
            throw fs::filesystem_error("create_directories", target, std::make_error_code(std::errc::permission_denied));
        std::ofstream(target) << "IMG";
    };
    const std::string blockedReason = ": " + (base / "Work").string() + " is a file, not a folder";

    struct Case {
        const char* name;
        fs::path wanted;
        std::vector<fs::path> fallbacks;
        fs::path saved;  // empty: the call fails
        std::string firstFailure;
        std::string error;
    };
    const Case cases[] = {
        {"wanted works", base / "direct" / "image.png", {goodFolder}, base / "direct" / "image.png", "", ""},
        {"blocked wanted", blockedWanted, {blockedFolder, goodFolder}, goodFolder / "image (3).png",
         blockedWanted.string() + blockedReason, ""},
        {"saver refuses", base / "denied" / "image.png", {goodFolder}, goodFolder / "image (4).png",
         (base / "denied" / "image.png").string() + ": create_directories: Permission denied (error 13)", ""},
        {"nowhere", blockedWanted, {blockedFolder, refusingFolder}, "", "",
         "The image could not be saved anywhere.\n" + blockedWanted.string() + blockedReason + "\n" +
             blockedFolder.string() + blockedReason + "\n" + refusingFolder.string() + ": disk full"},
        {"no fallbacks", blockedWanted, {}, "", "",
         "The image could not be saved anywhere.\n" + blockedWanted.string() + blockedReason},
    };
    // The order of the rows matters. The fallback folder starts with "image.png" and "image
    // (2).png", so the second row saves to (3) and leaves it there, and the third row then has to
    // get (4).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.saved.empty()) {
            try {
                // With no place left, the call throws one message that lists the failures line by
                // line in the order tried: the wanted path first, then each fallback folder.
                storage::saveWithFallback(c.wanted, saver, c.fallbacks);
                ADD_FAILURE() << "saved somewhere";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            continue;
        }
        storage::SaveResult r = storage::saveWithFallback(c.wanted, saver, c.fallbacks);
        EXPECT_EQ(r.savedPath, c.saved);
        // firstFailure holds the reason the wanted path was given up, so it is filled exactly when
        // a fallback was used.
        EXPECT_EQ(r.usedFallback, !c.firstFailure.empty());
        EXPECT_EQ(r.firstFailure, c.firstFailure);
        EXPECT_EQ(readText(c.saved), "IMG");
    }
    EXPECT_EQ(readText(goodFolder / "image.png"), "older render");
    EXPECT_EQ(readText(goodFolder / "image (2).png"), "older render 2");
    EXPECT_TRUE(fs::is_empty(refusingFolder));  // the claimed name of the failed save is given back
}

TEST(OutputFolders, FallbackFoldersComeFromTheSwitchOrTheUserFolders) {
    UserFolders user("output-fallback-folders");
    fs::create_directories(user.base / "config");
    std::ofstream(user.base / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                           << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    auto withSwitch = user.env;
    // The switch replaces the whole list: its row expects this one folder and none of the user
    // folders.
    withSwitch["HALCYTE_RENDER_FALLBACK_DIR"] = "/srv/renders";
    auto noHome = user.env;
    // Without these three variables neither the pictures folder nor the data folder can be worked
    // out, which leaves the temporary folder as the single entry.
    for (const char* k : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) noHome.erase(k);
    const fs::path tmp = user.base / "tmp";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<fs::path> folders;
    };
    const Case cases[] = {
        {"switch", withSwitch, {"/srv/renders"}},
        {"user folders", user.env,
         {user.base / "home" / "Bilder" / "Halcyte", user.base / "data" / "halcyte" / "Renders", tmp / "Halcyte" / "Renders"}},
        {"no home", noHome, {tmp / "Halcyte" / "Renders"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // renderFallbackFolders takes no arguments, so each row's variables have to reach it
        // through the process environment.
        ScopedEnvironment scoped(c.env);
        EXPECT_EQ(storage::renderFallbackFolders(), c.folders);
    }
}

TEST(OutputFolders, FileErrorsAreDescribedByOperationAndSystemText) {
    const fs::filesystem_error fsError("create_directories", "/x", std::make_error_code(std::errc::permission_denied));
    const std::system_error sysError(ENOENT, std::system_category(), "open");
    const std::system_error noColon(EEXIST, std::system_category());
    const std::runtime_error plain("Cannot encode: bad size");
    // A future_error carries an error code but is not a system_error, so its own what() text is
    // expected unchanged.
    const std::future_error other(std::future_errc::no_state);
    const std::system_error full(ENOSPC, std::generic_category(), "EXR write failed");
    const fs::filesystem_error quota("rename", "/x", std::error_code(EDQUOT, std::system_category()));
    struct Case {
        const std::exception* error;
        std::string text;
    };
    // Pointers to the base class let one table hold different exception types; the description has
    // to find the real type behind the reference. A full disk and an exceeded quota share one
    // sentence, with neither operation nor error number, whichever category the code came from.
    const Case cases[] = {
        {&fsError, "create_directories: Permission denied (error 13)"},
        {&sysError, "open: No such file or directory (error 2)"},
        {&noColon, "File exists (error 17)"},
        {&plain, "Cannot encode: bad size"},
        {&other, other.what()},
        {&full, "Not enough space on the disk"},
        {&quota, "Not enough space on the disk"},
    };
    for (const Case& c : cases) EXPECT_EQ(storage::describeFileError(*c.error), c.text);
    EXPECT_TRUE(storage::isDiskFull(full));
    EXPECT_FALSE(storage::isDiskFull(sysError));
}
