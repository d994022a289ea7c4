#pragma once
// Per-user data locations: user temp root, this process's temp folder and the cache root.

#include <filesystem>
#include <string_view>
#include <vector>

// The start-up step of every mode. `who` names the caller in the log; the logs folder
// is added to `folders`, which the data sweep prunes.
void setUpDataLocations(std::string_view who, std::vector<std::filesystem::path>& folders);
