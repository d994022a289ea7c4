/*
 * Connects a test to a separate producer process. open starts a server and gives the pipe path,
 * produce launches the script on that path in the background, and replies turns its output into
 * JSON once the future is ready. The Opened value must outlive the run, as it owns the server.
 */
#pragma once
// Runs the Python producer peer against an ingest server's socket.

#include "live/ingest/scene_ingest.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace ingest_test {

inline std::string producerScript() { return std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py"; }

// Runs on its own thread, so several producers can overlap. The arguments are copied into the
// task, which may outlast the caller's variables.
inline std::future<test_support::ProcessResult> produce(const std::string& pipe, const std::string& folder,
                                                 std::vector<std::string> args) {
    std::vector<std::string> argv = {producerScript(), "stream", pipe, "s1", folder};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::async(std::launch::async, [argv] { return test_support::runProcess(peers::resolve("python3"), argv); });
}

// Expects one JSON value per line; a line that is not JSON throws.
inline std::vector<nlohmann::json> replies(const test_support::ProcessResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

// Polls for about 60 seconds and returns false on timeout, so callers assert the result.
inline bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Opened {
    std::unique_ptr<scene_ingest::Ingest> ingest;
    std::string pipe;
};

inline Opened open(const std::string& stream = "s1", std::uint32_t connections = 2) {
    Opened o;
    std::string error;
    o.ingest = scene_ingest::startServer({stream, connections, 2}, o.pipe, error);
    EXPECT_TRUE(o.ingest) << error;
    return o;
}

}  // namespace ingest_test
