#pragma once
// The running program's own file and folder, read from /proc/self/exe.

#include <filesystem>
#include <string>

// The running program's file; empty when that cannot be read.
std::filesystem::path executableFile();

// The running program's file; when that cannot be read, the absolute form of `firstArgument`.
std::filesystem::path executablePath(const std::string& firstArgument);

// The folder of the running program's file; empty when that cannot be read.
std::filesystem::path executableFolder();
