#pragma once
// The start-up step of every mode that sets up the per-user data locations: the user temp
// root, this process's temp folder, the cache root and the data sweep.

#include <filesystem>
#include <string_view>
#include <vector>

// `who` names the caller in the log; the logs folder is added to `folders`, which the
// data sweep prunes.
void setUpDataLocations(std::string_view who, std::vector<std::filesystem::path>& folders);
