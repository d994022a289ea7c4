// Every test process, and every child it starts, has user folders of its own under the build
// tree: HOME and the XDG folders, never those of whoever runs the suite. So what a child
// writes there (a failed render's problem report in the outbox, settings, caches, logs) stays
// out of the runner's home.

#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(OwnUserFolders, ChildrenRunWithTheirOwnHomeAndXdgFolders) {
    const char* mark = std::getenv("HALCYTE_TEST_USER_FOLDERS");
    ASSERT_NE(mark, nullptr);
    const fs::path root = mark;
    EXPECT_EQ(root.parent_path(), fs::path(HALCYTE_TEST_BINARY_DIR) / "user-folders");
    const test_support::ProcessResult env = test_support::runProcess("/usr/bin/env", {});
    ASSERT_EQ(env.exitCode, 0) << env.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(env.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        SCOPED_TRACE(name);
        const std::string value = values[name];
        EXPECT_EQ(value.rfind(root.string() + "/", 0), 0u) << value;
        EXPECT_TRUE(fs::is_directory(value)) << value;
    }
}

}  // namespace
