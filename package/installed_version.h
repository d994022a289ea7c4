#pragma once
// The installed product version, as the installer recorded it.

#include <filesystem>
#include <string>

// The "version" value (1 to 64 characters, no quotation marks) of
// "install-manifest.json" in the folder above the program's folder, or
// "development build" when the file or the value is missing. Never fails.
std::string installedVersionText();

// The same rule on a given manifest file.
std::string installedVersionFrom(const std::filesystem::path& manifest);
