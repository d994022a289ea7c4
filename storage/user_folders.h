#pragma once
// The per-user folders of the program, from the environment by the XDG rules:
// roaming settings in $XDG_CONFIG_HOME/halcyte, local data in $XDG_DATA_HOME/halcyte,
// the default cache root in $XDG_CACHE_HOME/halcyte, logs in $XDG_STATE_HOME/halcyte/logs.
// Every variable is read once per process through the switch helpers.

#include <filesystem>
#include <string>
#include <string_view>

namespace storage {

// The variable's text; empty when it is unset or longer than 32767 characters.
std::string getEnvironmentText(std::string_view name);

// Roaming settings ($XDG_CONFIG_HOME/halcyte, else ~/.config/halcyte); empty without a home.
std::filesystem::path roamingDataFolder();
// Local data ($XDG_DATA_HOME/halcyte, else ~/.local/share/halcyte); empty without a home.
std::filesystem::path localDataFolder();
// The default cache root ($XDG_CACHE_HOME/halcyte, else ~/.cache/halcyte); empty without a home.
std::filesystem::path defaultCacheHome();
// The logs folder ($XDG_STATE_HOME/halcyte/logs, else ~/.local/state/halcyte/logs); empty without a home.
std::filesystem::path logsFolder();
// The user's pictures folder (user-dirs.dirs, else ~/Pictures); empty without a home.
std::filesystem::path picturesFolder();
// The user's documents folder (user-dirs.dirs, else ~/Documents); empty without a home.
std::filesystem::path documentsFolder();
// $TMPDIR when absolute, else /tmp.
std::filesystem::path systemTempPath();

// The root of the system's file system. Where a Windows system names its system
// drive ("C:"), the system volume here is the file system mounted at "/".
std::string systemDriveRoot();

}  // namespace storage
