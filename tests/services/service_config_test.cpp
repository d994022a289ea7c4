// The service configuration's consents as account.ini gives them.

#include "platform/os/ini_file.h"
#include "services/service_address.h"
#include "services/service_config.h"
#include "services/support_address.h"
#include "services/standard_error.h"
#include "storage/storage_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

using services_test::standardErrorOf;

TEST(ServiceConfig, TheConsentsAreOnUnlessAccountIniTurnsThemOff) {
    storage_test::UserFolders user("service_config_consents");
    storage_test::ScopedEnvironment env(user.env);
    const std::filesystem::path ini = user.base / "data" / "halcyte" / "account" / "account.ini";
    EXPECT_EQ(accountIniPath(), ini);
    ServiceConfig missing;
    EXPECT_EQ(standardErrorOf([&] { missing = loadServiceConfig("studio"); }), "");
    EXPECT_TRUE(missing.usageStats && missing.autoReports) << "no file: both on";
    EXPECT_EQ(missing.apiBase, "https://service.halcyte.example");
    EXPECT_EQ(missing.appVersion, "0.8.0-beta.1.1");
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
        EXPECT_EQ(c.usageStats, r.usageOn);
        EXPECT_EQ(c.autoReports, r.reportsOn);
    }
}

// The service address written into account.ini: accepted in its normalised form, or refused
// with one line on standard error (credentials never shown) and the built-in address used.
TEST(ServiceConfig, TheServiceAddressIsCheckedAndNormalised) {
    const std::string domains = "The account server must be on halcyte.example / maker.example.";
    const std::string https = "The account server must use https:// (only localhost may use http).";
    const std::string builtIn = "https://service.halcyte.example";
    const struct {
        const char* written;
        std::string apiBase;  // what the configuration ends with
        std::string refusal;  // empty: accepted
        const char* logged;   // the address as the refusal line shows it
    } rows[] = {
        {"", builtIn, "", ""},
        {"HTTPS://EU.Service.HALCYTE.example/base///", "https://eu.service.halcyte.example/base", "", ""},
        {"https://updates.maker.example:8443", "https://updates.maker.example:8443", "", ""},
        {"https://halcyte.example", "https://halcyte.example", "", ""},
        {"https://user:secret@service.halcyte.example", builtIn,
         "The account server address must not contain credentials.", "https://***@service.halcyte.example"},
        {"https://user:pa/ss@service.halcyte.example", builtIn, domains, "https://***@service.halcyte.example"},
        {"http://service.halcyte.example", builtIn, https, "http://service.halcyte.example"},
        {"https://localhost", builtIn, domains, "https://localhost"},
        {"https://localhost:8443", builtIn, domains, "https://localhost:8443"},
        {"https://127.0.0.1", builtIn, domains, "https://127.0.0.1"},
        {"http://localhost:8080", builtIn, domains, "http://localhost:8080"},
        {"https://evilhalcyte.example", builtIn, domains, "https://evilhalcyte.example"},
        {"https://halcyte.example.evil.example", builtIn, domains, "https://halcyte.example.evil.example"},
        {"service.halcyte.example", builtIn, "The account server address is not a URL.", "service.halcyte.example"},
    };
    storage_test::UserFolders user("service_config_address");
    storage_test::ScopedEnvironment env(user.env);
    const std::filesystem::path ini = accountIniPath();
    std::filesystem::create_directories(ini.parent_path());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.written);
        std::string normalised;
        EXPECT_EQ(service::validateServiceAddress(*r.written ? r.written : builtIn, &normalised), r.refusal);
        ASSERT_TRUE(ini_file::writeString(ini, "account", "api", r.written));
        ServiceConfig config;
        const std::string err = standardErrorOf([&] { config = loadServiceConfig("studio"); });
        EXPECT_EQ(config.apiBase, r.apiBase);
        EXPECT_EQ(err, r.refusal.empty() ? "" : std::string("ACCOUNT ignoring server address ") + r.logged + ": " + r.refusal + "\n");
    }
}

// Without a home no account folder is named: nothing is read from or written to a shared
// temp folder, and the consents keep their defaults.
TEST(ServiceConfig, WithoutAHomeThereIsNoAccountFile) {
    storage_test::UserFolders user("service_config_no_home");
    storage_test::ScopedEnvironment env({{"TMPDIR", (user.base / "tmp").string()}});
    EXPECT_TRUE(accountIniPath().empty());
    ServiceConfig c = loadServiceConfig("studio");
    EXPECT_TRUE(c.usageStats && c.autoReports);
    EXPECT_TRUE(c.accountFolder.empty());
    EXPECT_EQ(c.apiBase, "https://service.halcyte.example");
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
