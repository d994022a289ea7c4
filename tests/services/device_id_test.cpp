// The device identifier in device.id: read leniently, replaced when invalid, created once
// even when two processes ask at the same moment, and never stored without a home.

#include "services/device_id.h"
#include "services/service_config.h"
#include "storage/storage_test_support.h"
#include "support/live_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool isIdentifier(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// What an existing device.id gives, and whether the file is left as it was.
TEST(DeviceId, AnExistingFileIsReadLenientlyAndOnlyAnInvalidOneIsReplaced) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const struct {
        std::string bytes;
        bool kept;  // read as `id` and left untouched; else replaced by a new identifier
    } rows[] = {
        {id + "\n", true},
        {"\xEF\xBB\xBF" "0123456789ABCDEF0123456789ABCDEF\r\n", true},
        {std::string("\0 \t", 3) + id + std::string("\r\n\0", 3), true},
        {"0123456789abcdef0123456789abcde\n", false},
        {id + "0\n", false},
        {"0123456789abcdef0123456789abcdeg\n", false},
        {"0123456789abcdef 0123456789abcdef\n", false},
        {"", false},
    };
    storage_test::UserFolders user("device_id_existing");
    storage_test::ScopedEnvironment env(user.env);
    const ServiceConfig config = loadServiceConfig("studio");
    const fs::path file = config.accountFolder / "device.id";
    fs::create_directories(file.parent_path());
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << r.bytes;
        const std::string got = service::deviceId(config);
        ASSERT_TRUE(isIdentifier(got)) << got;
        if (r.kept) {
            EXPECT_EQ(got, id);
            EXPECT_EQ(storage_test::readText(file), r.bytes);
        } else {
            EXPECT_NE(got, id);
            EXPECT_EQ(storage_test::readText(file), got + "\n");
            EXPECT_EQ(service::deviceId(config), got) << "the replacement is kept";
        }
    }
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().extension(), ".id") << "no temporary file is left: " << entry.path();
}

// A new identifier is private to the user: 0600 in a 0700 folder. Without a home each call
// makes its own and nothing is written anywhere, not even to the shared temp folder.
TEST(DeviceId, ANewFileIsPrivateAndWithoutAHomeNothingIsStored) {
    storage_test::UserFolders user("device_id_new");
    {
        storage_test::ScopedEnvironment env(user.env);
        const ServiceConfig config = loadServiceConfig("studio");
        const std::string id = service::deviceId(config);
        EXPECT_TRUE(isIdentifier(id));
        EXPECT_EQ(service::deviceId(config), id);
        EXPECT_EQ(modeOf(config.accountFolder / "device.id"), 0600u);
        EXPECT_EQ(modeOf(config.accountFolder), 0700u);
    }
    storage_test::ScopedEnvironment env({{"TMPDIR", (user.base / "tmp").string()}});
    const ServiceConfig homeless = loadServiceConfig("studio");
    EXPECT_TRUE(homeless.accountFolder.empty());
    const std::string a = service::deviceId(homeless), b = service::deviceId(homeless);
    EXPECT_TRUE(isIdentifier(a) && isIdentifier(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_empty(user.base / "tmp"));
}

// Run by the next test in two child processes: waits for the go file, then asks.
TEST(DeviceId, DISABLED_ChildAsksForTheIdentifier) {
    const char* go = std::getenv("DEVICE_ID_GO");
    ASSERT_NE(go, nullptr);
    std::printf("CHILD READY\n");
    std::fflush(stdout);
    while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("CHILD ID %s\n", service::deviceId(loadServiceConfig("studio")).c_str());
    std::fflush(stdout);
}

TEST(DeviceId, TwoProcessesAskingAtOnceEndWithTheSameIdentifier) {
    storage_test::UserFolders user("device_id_race");
    test_support::ProcessOptions options;
    options.setEnv = user.env;
    options.setEnv["DEVICE_ID_GO"] = (user.base / "go").string();
    const std::vector<std::string> args{"--gtest_also_run_disabled_tests",
                                        "--gtest_filter=DeviceId.DISABLED_ChildAsksForTheIdentifier"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(user.base / "data");
        fs::remove(user.base / "go");
        test_support::LiveProcess first(test_support::selfBinary(), args, options);
        test_support::LiveProcess second(test_support::selfBinary(), args, options);
        ASSERT_TRUE(first.waitForLine("CHILD READY") && second.waitForLine("CHILD READY"));
        std::ofstream(user.base / "go").close();
        const auto a = first.waitForLine("CHILD ID "), b = second.waitForLine("CHILD ID ");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
        EXPECT_EQ(storage_test::readText(user.base / "data/halcyte/account/device.id"), a->substr(9) + "\n");
        EXPECT_EQ(first.finish(), 0);
        EXPECT_EQ(second.finish(), 0);
    }
}

}  // namespace
