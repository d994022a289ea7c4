#pragma once
// Runs the real k4texc and prepares session folders for it. Every run gets a private
// runtime folder (so the start gate of another process never holds it back) and an
// environment without the encoder switches, unless a test sets them.

#include "app/process/log_stream.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/texture_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace texc_test {

namespace fs = std::filesystem;
using test_support::ProcessResult;

inline const fs::path& runtimeFolder() {
    static const fs::path folder = [] {
        fs::path p = test_support::freshFolder("texc-runtime");
        ::chmod(p.c_str(), 0700);
        return p;
    }();
    return folder;
}

inline ProcessResult k4texc(const std::vector<std::string>& args, const std::string& input = {},
                            const std::map<std::string, std::string>& env = {}) {
    test_support::ProcessOptions o;
    o.input = input;
    o.unsetEnv = {"HALCYTE_BC_GPU", "HALCYTE_GPU", "HALCYTE_START_GATE_S", "HALCYTE_SGPU_ADAPTERS",
                  "HALCYTE_PREPARE_QOS", "HALCYTE_SGPU_FAULTS"};
    o.setEnv["XDG_RUNTIME_DIR"] = runtimeFolder().string();
    for (const auto& [k, v] : env) o.setEnv[k] = v;
    return test_support::runProcess(K4TEXC_BIN, args, o);
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline fs::path withHash(const fs::path& cache) { return fs::path(cache.string() + ".hash"); }

inline std::string peerScript() { return std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/k4bc_peer.py"; }

// Runs the independent cache reader; its summary, or the test fails with its reason.
inline std::string checkCacheWithPeer(const fs::path& cache, const fs::path& session, double floor = 30) {
    const ProcessResult r = test_support::runProcess(
        peers::resolve("python3"), {peerScript(), "cache", cache.string(), session.string(), std::to_string(floor)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The standard sessions of real pictures, made once per test binary.
inline const texture_session::Session& standardSession(std::uint32_t side) {
    static std::map<std::uint32_t, texture_session::Session> sessions;
    auto it = sessions.find(side);
    if (it == sessions.end()) it = sessions.emplace(side, texture_session::standardSession(side)).first;
    return it->second;
}

inline fs::path writeStandardSession(const std::string& name, std::uint32_t side, bool payloadFree = false) {
    const fs::path folder = test_support::freshFolder(name);
    texture_session::writeSession(folder, standardSession(side), payloadFree);
    return folder;
}

// Collects the log lines written while it lives.
class LogLines {
public:
    LogLines() {
        log_stream::setTee([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += std::string(line) + "\n";
        });
    }
    ~LogLines() { log_stream::setTee({}); }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// The value of a numeric member of the run report ("name": value).
inline std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t end = json.find_first_of(",}\n", start);
    return json.substr(start, end - start);
}

}  // namespace texc_test
