#pragma once
// Golden bytes of a kernel block from the Python `struct` writer (frame_golden.py), which
// knows the layout tables and nothing of the program's headers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/peer_tools.h"

namespace golden {

inline std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string script() { return std::string(HALCYTE_SOURCE_DIR) + "/tests/kernels/frame_golden.py"; }

inline std::vector<std::uint8_t> python(const std::string& block, const nlohmann::json& fields) {
    return fromHex(test_support::runProcess(peers::resolve("python3"), {script(), block, fields.dump()}).out);
}

// Several blocks from one run of the writer, in order.
inline std::vector<std::vector<std::uint8_t>> pythonBatch(const std::vector<std::pair<std::string, nlohmann::json>>& blocks) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [block, fields] : blocks) list.push_back({block, fields});
    const test_support::ProcessResult run = test_support::runProcess(peers::resolve("python3"), {script(), "batch", list.dump()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string& out = run.out;
    std::vector<std::vector<std::uint8_t>> result;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(fromHex(out.substr(start, end - start)));
    return result;
}

template <typename T>
std::vector<std::uint8_t> bytesOf(const T& value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Floats as JSON numbers that read back to the same single-precision value.
inline nlohmann::json floats(const float* v, std::size_t n) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(static_cast<double>(v[i]));
    return list;
}

}  // namespace golden
