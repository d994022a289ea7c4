#pragma once
// Small helpers of the package tests: files, a Python peer and expected failures.

#include "package/package_error.h"
#include "support/process_driver.h"
#include "support/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace package_test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline test_support::ProcessResult python(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::programPath("python3"), all);
}

// Runs `action` and expects a PackageError with this code word and message.
inline void expectPackageError(const std::function<void()>& action, const std::string& word, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << word << ": " << message;
    } catch (const k4pkg::PackageError& error) {
        EXPECT_EQ(error.codeWord(), word) << error.what();
        EXPECT_EQ(error.what(), message);
    }
}

}  // namespace package_test
