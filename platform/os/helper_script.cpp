#include "platform/os/helper_script.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace os_process {
namespace {

// Anything that answers a status counts as present; a status error counts as missing.
bool present(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path installRoot() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return {};
    return program.parent_path().parent_path();
}

std::filesystem::path searchAbsolutePath(std::string_view program) {
    const char* value = std::getenv("PATH");
    const std::string list = value ? value : "";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        // An empty or relative entry would let the current folder choose the program.
        const std::filesystem::path folder = list.substr(start, end - start);
        start = end + 1;
        if (!folder.is_absolute()) continue;
        const std::filesystem::path candidate = folder / program;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

HelperScript locateHelperScript(const std::filesystem::path& root, std::string_view scriptName) {
    HelperScript result;
    const std::filesystem::path interpreter = root / "runtime" / "python" / "python3";
    const std::filesystem::path script = root / "app" / "kel4096" / scriptName;
    if (present(interpreter) && present(script)) {
        result.interpreter = interpreter;
        result.script = script;
        result.found = true;
        return result;
    }
    const std::filesystem::path beside = root / scriptName;
    if (!present(beside)) return result;
    const std::filesystem::path python = searchAbsolutePath("python3");
    if (python.empty()) return result;
    result.interpreter = python;
    result.script = beside;
    result.found = true;
    return result;
}

HelperScript locateHelperScript(std::string_view scriptName) { return locateHelperScript(installRoot(), scriptName); }

}  // namespace os_process
