// A test process's per-user folders are its own, under the build tree: never the home of whoever
// runs the tests, and never another test process's.

#include "storage/user_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>

namespace {

TEST(TestUserFolders, EveryPerUserFolderIsTheProcessesOwnUnderTheBuildTree) {
    const std::string own = std::string(HALCYTE_TEST_BINARY_DIR) + "/user-folders/" + std::to_string(::getpid()) + "/";
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"settings", storage::roamingDataFolder()}, {"data", storage::localDataFolder()},
        {"cache", storage::defaultCacheHome()},     {"logs", storage::logsFolder()},
        {"pictures", storage::picturesFolder()},    {"documents", storage::documentsFolder()},
    };
    for (const auto& [what, folder] : cases) EXPECT_EQ(folder.string().rfind(own, 0), 0u) << what << ": " << folder;
}

}  // namespace
