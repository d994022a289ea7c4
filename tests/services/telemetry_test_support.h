/*
 * Sets up a user in one of two ways and reads back what was queued for it. `TelemetryUser` changes
 * the environment of the test process itself until it is destroyed, and hands the same values to
 * child processes; `userOf` leaves this process alone and only fills the options of a program to
 * be started. `runQueueChild` joins the first way to a second process by running the test binary
 * again with the user's values.
 */
#pragma once
// A user with an account folder for the usage statistics tests, the child process that
// queues events into it.

#include "platform/os/ini_file.h"
#include "services/service_config.h"
#include "services/service_peer.h"
#include "services/standard_error.h"
#include "services/telemetry/outbox.h"
#include "storage/storage_test_support.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace telemetry_test {

using services_test::standardErrorOf;

// A user whose account.ini names `api` (when given) and whose requests reach the stand-ins
// by the test routes.
struct TelemetryUser {
    // Declared before `env`, since the values are built from these folders and members are
    // destroyed in reverse order.
    storage_test::UserFolders user;
    // The one source for both this process's environment and that of the children.
    std::map<std::string, std::string> values;
    std::unique_ptr<storage_test::ScopedEnvironment> env;

    // The values must be complete before the environment is set from them, and the account is
    // written last, because `accountIniPath()` is given no folder and must find this user's by
    // itself.
    explicit TelemetryUser(const std::string& name, const std::string& route = "", const std::string& api = "")
        : user(name) {
        values = user.env;
        values["HALCYTE_USER_TEMP"] = (user.base / "tmp").string();
        values["XDG_RUNTIME_DIR"] = (user.base / "run").string();
        std::filesystem::create_directories(user.base / "run");
        ::chmod((user.base / "run").c_str(), 0700);
        // Without a route neither the redirection nor the extra certificate authority is set.
        if (!route.empty()) {
            values["HALCYTE_NET_CONNECT_TO"] = route;
            values["HALCYTE_NET_EXTRA_CA"] = service_test::trustedAuthority().caPem.string();
        }
        env = std::make_unique<storage_test::ScopedEnvironment>(values);
        if (!api.empty()) setAccount("api", api);
    }
    // Takes the environment down by hand before the folders go, and resets the switches last, when
    // the variables are already gone.
    ~TelemetryUser() {
        env.reset();
        for (const char* name : {"HALCYTE_NET_CONNECT_TO", "HALCYTE_NET_EXTRA_CA", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
        switches::resetForTests();
    }
    void setAccount(const std::string& key, const std::string& value) const {
        std::filesystem::create_directories(accountIniPath().parent_path());
        ini_file::writeString(accountIniPath(), "account", key, value);
    }
    std::filesystem::path outbox() const { return telemetry::outboxFile(loadServiceConfig("studio")); }
    // An outbox that doesn't exist yet gives an empty list, as the failed stream ends the loop at
    // once. The lines are returned unparsed.
    std::vector<std::string> outboxLines() const {
        std::vector<std::string> lines;
        std::ifstream in(outbox(), std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Runs this test binary's child test, which queues `count` "render" events as `client`.
    test_support::ProcessOptions childOptions(int count, const std::string& client) const {
        test_support::ProcessOptions options;
        options.setEnv = values;
        options.setEnv["HALCYTE_TEST_QUEUE_COUNT"] = std::to_string(count);
        options.setEnv["HALCYTE_TEST_QUEUE_CLIENT"] = client;
        return options;
    }
};

// The options of a program run as a user whose account.ini names the stand-in, reached
// through the test routes; no display.
inline test_support::ProcessOptions userOf(const service_test::ServicePeer& peer, const std::string& name,
                                           const std::string& usageStats) {
    const std::string home = test_support::freshFolder(name);
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, home);
    options.unsetEnv.push_back("DISPLAY");
    const std::string host = "service.halcyte.example:" + std::to_string(peer.port());
    options.setEnv["HALCYTE_NET_CONNECT_TO"] = host + ":127.0.0.1:" + std::to_string(peer.port());
    options.setEnv["HALCYTE_NET_EXTRA_CA"] = service_test::trustedAuthority().caPem.string();
    std::filesystem::create_directories(home + "/data/halcyte/account");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a program can be started with these options.
    std::ofstream(home + "/data/halcyte/account/account.ini")
        << "[account]\napi=https://" << host << "\nusageStats=" << usageStats << "\n";
    return options;
}

// The child test has a DISABLED_ name so that an ordinary run skips it; both flags are needed, one
// to allow it and one to run nothing else.
inline test_support::ProcessResult runQueueChild(const TelemetryUser& user, int count, const std::string& client) {
    return test_support::runProcess(std::filesystem::read_symlink("/proc/self/exe").string(),
                                    {"--gtest_also_run_disabled_tests", "--gtest_filter=TelemetryChild.DISABLED_QueuesEvents"},
                                    user.childOptions(count, client));
}

}  // namespace telemetry_test
