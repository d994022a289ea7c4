// The desktop trash: files moved under free names with their .trashinfo, the percent-encoded
// path, and a file that cannot be moved left where it was.
#include "platform/os/trash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/process_driver.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary, so bytes compare exactly. A file that cannot be opened gives an empty string,
// not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(Trash, FilesGoUnderAFreeNameWithTheirInfoAndComeFromWhereTheInfoSays) {
    const fs::path root = test_support::freshFolder("trash-moves");
    const fs::path trash = root / "share" / "Trash";
    EXPECT_EQ(os_trash::homeTrashFolder(root / "share"), trash);
    // An empty data folder gives an empty path, not a relative "Trash".
    EXPECT_EQ(os_trash::homeTrashFolder({}), fs::path());
    std::vector<std::string> given;
    // Three files of one name from different folders force clashes: the first keeps its name, the
    // next two get .2 and .3 before the extension.
    for (const char* folder : {"a", "b", "c"}) {
        const fs::path file = root / folder / "Dusk 50%.hpreset";
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the move.
        std::ofstream(file) << folder;
        const std::optional<std::string> name = os_trash::moveToTrash(file, trash);
        // ASSERT rather than EXPECT, because the name is dereferenced below.
        ASSERT_TRUE(name) << folder;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(readAll(trash / "files" / *name), folder);
        const std::string info = readAll(trash / "info" / (*name + ".trashinfo"));
        // rfind from position 0 is a prefix test; the date's value varies by run and is left out.
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + os_trash::trashInfoPathText(file) + "\nDeletionDate=", 0), 0u) << info;
        given.push_back(*name);
    }
    EXPECT_EQ(given, (std::vector<std::string>{"Dusk 50%.hpreset", "Dusk 50%.2.hpreset", "Dusk 50%.3.hpreset"}));
    // Slashes stay, while the space, the percent sign and each byte of é are escaped.
    EXPECT_EQ(os_trash::trashInfoPathText("/x/Dusk 50%\xC3\xA9.hpreset"), "/x/Dusk%2050%25%C3%A9.hpreset");
}

TEST(Trash, AFileThatCannotBeMovedStaysAndLeavesNoInfo) {
    const fs::path root = test_support::freshFolder("trash-refused");
    const fs::path file = root / "Keep.hpreset";
    std::ofstream(file) << "keep";
    // A plain file stands where the trash folder should be, so no subfolder can be made under it.
    std::ofstream(root / "NotAFolder") << "x";
    EXPECT_FALSE(os_trash::moveToTrash(file, root / "NotAFolder"));
    EXPECT_FALSE(os_trash::moveToTrash(root / "Missing.hpreset", root / "Trash"));
    EXPECT_FALSE(os_trash::moveToTrash(root, root / "Trash")) << "a folder is not a file";
    EXPECT_EQ(readAll(file), "keep");
    EXPECT_FALSE(fs::exists(root / "Trash" / "info"));
}
