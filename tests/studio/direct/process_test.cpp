// The real program's start-up: the Direct stream opener is installed on Live Link for the
// levels that stream, and never for an offline studio.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "support/live_process.h"
#include "support/process_driver.h"
#include "support/loopback_port.h"

using namespace test_support;

namespace {

// Asks for a free port at each call, so every online row starts its studio on a port picked for
// it.
std::string freePortArgument() {
    return "--live-port=" + std::to_string(test_support::freeLoopbackPort());
}

}  // namespace

TEST(DirectProcess, TheStartUpInstallsTheStreamOpenerForTheStreamingLevels) {
    // A null value leaves the variable unset and a null line expects no LIVE DIRECT line. Unset
    // and empty both give level 3, "1" gives level 1, while "0", "7" and "on" give no line. The
    // last row has a streaming level, so --offline alone accounts for its silence.
    struct Row { const char* value; bool offline; const char* line; };
    const Row rows[] = {
        {nullptr, false, "LIVE DIRECT level=3 (hello feature ingest1)"},
        {"", false, "LIVE DIRECT level=3 (hello feature ingest1)"},
        {"1", false, "LIVE DIRECT level=1 (hello feature ingest1)"},
        {"0", false, nullptr},
        {"7", false, nullptr},
        {"on", false, nullptr},
        {"2", true, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        ProcessOptions options;
        isolateUserFolders(options, freshFolder("direct-start"));
        options.unsetEnv.push_back("DISPLAY");
        // The unset row removes the variable explicitly, so a value in the environment of the test
        // run cannot reach the studio.
        if (r.value)
            options.setEnv["HALCYTE_LIVE_DIRECT"] = r.value;
        else
            options.unsetEnv.push_back("HALCYTE_LIVE_DIRECT");
        LiveProcess studio(halcyteBinary(), {r.offline ? std::string("--offline") : freePortArgument()}, options);
        // The lines are read only once the studio reports ready, so a missing line means start-up
        // went by without it.
        ASSERT_TRUE(studio.waitForLine("EMPTY READY ", std::chrono::seconds(60))) << ::testing::PrintToString(studio.lines());
        std::vector<std::string> direct;
        for (const std::string& line : studio.lines())
            if (line.rfind("LIVE DIRECT", 0) == 0) direct.push_back(line);
        // Compares the whole list, so a line printed twice fails as well as a wrong one.
        EXPECT_EQ(direct, r.line ? std::vector<std::string>{r.line} : std::vector<std::string>{});
        EXPECT_EQ(studio.finish(SIGTERM), 0);
    }
}
