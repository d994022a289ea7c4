// The service configuration's consents as account.ini gives them.

#include "platform/os/ini_file.h"
#include "services/service_config.h"
#include "services/support_address.h"
#include "storage/storage_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceConfig, TheConsentsAreOnUnlessAccountIniTurnsThemOff) {
    storage_test::UserFolders user("service_config_consents");
    storage_test::ScopedEnvironment env(user.env);
    const std::filesystem::path ini = user.base / "data" / "halcyte" / "account" / "account.ini";
    EXPECT_EQ(accountIniPath(), ini);
    ServiceConfig missing = loadServiceConfig("studio");
    EXPECT_TRUE(missing.usageStatistics && missing.automaticReports) << "no file: both on";
    EXPECT_EQ(missing.client, "studio");
    const struct {
        const char* usage;
        const char* reports;
        bool usageOn, reportsOn;
    } rows[] = {
        {"OFF", "False", false, false},
        {"0", "no", false, true},
        {"1", "0", true, false},
        {"", "  off  ", true, false},  // an empty value is on; blanks around a value do not count
        {"falsey", "yes", true, true},
    };
    std::filesystem::create_directories(ini.parent_path());
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.usage) + "/" + r.reports);
        ASSERT_TRUE(ini_file::writeString(ini, "account", "usageStats", r.usage));
        ASSERT_TRUE(ini_file::writeString(ini, "account", "autoReports", r.reports));
        ServiceConfig c = loadServiceConfig("batch");
        EXPECT_EQ(c.usageStatistics, r.usageOn);
        EXPECT_EQ(c.automaticReports, r.reportsOn);
    }
}

// Without a home no account folder is named: nothing is read from or written to a shared
// temp folder, and the consents keep their defaults.
TEST(ServiceConfig, WithoutAHomeThereIsNoAccountFile) {
    storage_test::UserFolders user("service_config_no_home");
    storage_test::ScopedEnvironment env({{"TMPDIR", (user.base / "tmp").string()}});
    EXPECT_TRUE(accountIniPath().empty());
    ServiceConfig c = loadServiceConfig("studio");
    EXPECT_TRUE(c.usageStatistics && c.automaticReports);
}

}  // namespace

namespace {

// Only a plain address names the support mailbox: nothing that would add a header, another
// recipient or a query to the mailto link.
TEST(SupportAddress, OnlyAPlainAddressIsTaken) {
    EXPECT_TRUE(isPlainMailAddress(kDefaultSupportAddress));
    const std::pair<const char*, bool> cases[] = {
        {"help@studio.example", true},
        {"first.last+halcyte@mail-1.example", true},
        {"a@b", true},
        {"", false},
        {"@example", false},
        {"help@", false},
        {"help@example?cc=x@y", false},
        {"help@example&body=x", false},
        {"a@b@c", false},
        {"help me@example", false},
        {"help@exa_mple", false},
        {"help%40x@example", false},
        {"help@example\r\nBcc:x", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(isPlainMailAddress(text), ok) << text;
    EXPECT_FALSE(isPlainMailAddress(std::string(250, 'a') + "@b.cd"));
}

}  // namespace
