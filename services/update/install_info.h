#pragma once
// Where the updater works and whether automatic updates are allowed: derived once from
// where the program runs and from the installer's `install-manifest.json`.

#include <filesystem>
#include <optional>
#include <string>

namespace halcyte_update {

// The client's word in addresses, manifests and log lines, and its display name.
inline constexpr const char* productWord = "studio";
inline constexpr const char* productDisplayName = "Halcyte";

struct InstallInfo {
    int kind = 0;  // 0: the studio
    std::string installedVersion;
    std::string executablePath;
    std::string dataFolder;
    std::string downloadFolder;
    std::string installRoot;
    std::string registryRoot;
    std::optional<std::string> shortcutDir;
    bool hostIntegrations = true;
    bool enableBlender = true;
    bool desktopIcon = false;
    bool fileAssociations = true;
    std::string blenderRoot;
    std::string maxRoot;
    std::string appPluginsRoot;
    bool enabled = false;
    std::string disabledReason;

    // Stores both folders (each emptied when not absolute) and applies HALCYTE_NO_UPDATE.
    void setFolders(const std::filesystem::path& data, const std::filesystem::path& download);
};

enum class AppDataKind { Roaming, Local };

// The per-user base folder: roaming is $XDG_CONFIG_HOME (else ~/.config), local is
// $XDG_DATA_HOME (else ~/.local/share); relative values are ignored; empty when none is usable.
std::filesystem::path appDataFolder(AppDataKind kind);

// The gate. `executablePath` is the running program (the install folder is its parent's
// parent). Problems show only in `enabled` and `disabledReason`; the only error that leaves
// is a filesystem error of "absolute" for the executable path.
InstallInfo loadInstallInfo(const std::filesystem::path& executablePath);

}  // namespace halcyte_update
