#pragma once
// Finds an outside program (a test peer such as python3 or unzip) on PATH.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

// The full path of `name` found on PATH, or `name` itself when it is not found.
inline std::string programPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        std::error_code ec;
        if (end > start && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        start = end + 1;
    }
    return name;
}

}  // namespace test_support
