#include "app/process/executable_path.h"

#include <system_error>

std::filesystem::path executablePath(const std::string& firstArgument) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !self.empty()) return self;
    return std::filesystem::absolute(firstArgument);
}

std::filesystem::path executableFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}
