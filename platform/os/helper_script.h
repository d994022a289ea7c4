#pragma once
// Where a Python helper script runs: the interpreter that ships under the install root
// (runtime/python/python3) with the script in app/kel4096, else the script directly in the
// install root with a python3 found on the absolute entries of PATH. The current folder and
// relative PATH entries are never searched.

#include <filesystem>
#include <string_view>

namespace os_process {

struct HelperScript {
    std::filesystem::path interpreter;
    std::filesystem::path script;
    bool found = false;  // when false the two paths are not used
};

// The install root is the parent of the folder that holds the running program.
std::filesystem::path installRoot();
HelperScript locateHelperScript(const std::filesystem::path& installRoot, std::string_view scriptName);
HelperScript locateHelperScript(std::string_view scriptName);
// The first absolute PATH entry holding an executable `program`, or empty.
std::filesystem::path searchAbsolutePath(std::string_view program);

}  // namespace os_process
