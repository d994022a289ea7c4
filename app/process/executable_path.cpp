/*
 * Finds the running program through its /proc link, using the error code form so that a failed
 * read gives an empty path instead of an exception.
 */
#include "app/process/executable_path.h"

#include <system_error>

std::filesystem::path executableFile() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::filesystem::path executablePath(const std::string& firstArgument) {
    std::filesystem::path self = executableFile();
    if (!self.empty()) return self;
    return std::filesystem::absolute(firstArgument);
}

std::filesystem::path executableFolder() { return executableFile().parent_path(); }
