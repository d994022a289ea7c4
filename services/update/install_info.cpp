/*
 * Decides whether automatic updates may run and gathers the folders and install options they work
 * with. loadInstallInfo first derives the data and download folders from the environment, then
 * reads the manifest in the install folder and finally checks the installed version. An obstacle
 * clears enabled and leaves a sentence in disabledReason, while the fields found so far stay
 * filled in.
 */
#include "services/update/install_info.h"

#include "app/process/switches.h"
#include "platform/os/known_folders.h"
#include "services/service_text.h"
#include "services/update/update_json.h"
#include "services/update/version_text.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace halcyte_update {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kInstallManifestLimit = 8388608;

bool isAbsolute(const std::string& path) { return !path.empty() && fs::path(path).is_absolute(); }

std::string absoluteOrEmpty(const fs::path& path) { return path.is_absolute() ? path.string() : std::string(); }

// Compares the folders on disk, so a link or another spelling of the same folder matches; a
// filesystem error counts as different.
bool sameDirectory(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::is_directory(a, error) && fs::equivalent(a, b, error) && !error;
}

// The version is stored as written; loadInstallInfo judges it afterwards. An exception on the way
// leaves the fields set before it in place.
void readInstallManifest(InstallInfo& info, const nlohmann::json& manifest, const fs::path& installFolder) {
    info.installedVersion = jsonString(manifest, "version", "");
    info.installRoot = installFolder.string();
    if (manifest.contains("installRoot") && manifest["installRoot"].is_string()) {
        std::string written = manifest["installRoot"].get<std::string>();
        // The written root is used only when it names the folder the program runs from, which
        // keeps its spelling. After a move to another folder the derived path stands.
        if (!written.empty() && sameDirectory(written, installFolder)) info.installRoot = written;
    }
    if (manifest.contains("registryRoot") && manifest["registryRoot"].is_string()) {
        std::string written = manifest["registryRoot"].get<std::string>();
        // The usual root, in any letter case, leaves registryRoot empty, so a filled field means a
        // different root was written.
        if (service::toLower(written) != "hkcu:\\software") info.registryRoot = written;
    }
    // Three outcomes: without the key the optional stays unset, a value that is not a string
    // becomes an empty string, and a string is kept as it is.
    if (manifest.contains("shortcutDir"))
        info.shortcutDir = manifest["shortcutDir"].is_string() ? manifest["shortcutDir"].get<std::string>() : "";
    // Only whether a desktop folder was recorded matters here; the path itself is not kept.
    info.desktopIcon = manifest.contains("desktopDir") && manifest["desktopDir"].is_string() &&
                       !manifest["desktopDir"].get<std::string>().empty();
    if (manifest.contains("options") && manifest["options"].is_object()) {
        const nlohmann::json& options = manifest["options"];
        info.hostIntegrations = jsonBool(options, "hostIntegrations", true);
        info.enableBlender = jsonBool(options, "enableBlender", true);
        info.blenderRoot = options.contains("blenderRoot") && options["blenderRoot"].is_string()
                               ? options["blenderRoot"].get<std::string>() : "";
        info.maxRoot = options.contains("maxRoot") && options["maxRoot"].is_string()
                           ? options["maxRoot"].get<std::string>() : "";
        info.appPluginsRoot = options.contains("appPluginsRoot") && options["appPluginsRoot"].is_string()
                                  ? options["appPluginsRoot"].get<std::string>() : "";
        info.fileAssociations = jsonBool(options, "fileAssociations", true);
    } else {
        // A manifest without options is judged by the presence of this file. The remaining options
        // keep the defaults of InstallInfo, such as enableBlender being true.
        std::error_code error;
        info.hostIntegrations = fs::exists(installFolder / "host-integrations.json", error);
    }
}

}  // namespace

void InstallInfo::setFolders(const fs::path& data, const fs::path& download) {
    dataFolder = absoluteOrEmpty(data);
    downloadFolder = absoluteOrEmpty(download);
    // Comparing optionals means that an unset variable, or a value other than exactly "1", leaves
    // enabled untouched.
    if (switches::text("HALCYTE_NO_UPDATE") == std::optional<std::string>("1")) {
        enabled = false;
        disabledReason = "Updates are turned off (HALCYTE_NO_UPDATE=1).";
    }
}

fs::path appDataFolder(AppDataKind kind) {
    return kind == AppDataKind::Roaming
               ? os_folders::xdgBaseFolder(switches::text("XDG_CONFIG_HOME"), switches::text("HOME"), ".config")
               : os_folders::xdgBaseFolder(switches::text("XDG_DATA_HOME"), switches::text("HOME"), ".local/share");
}

InstallInfo loadInstallInfo(const fs::path& executablePath) {
    InstallInfo info;
    const fs::path executable = fs::absolute(executablePath);
    info.executablePath = executable.string();
    // For /opt/halcyte/bin/studio this gives /opt/halcyte.
    const fs::path installFolder = executable.parent_path().parent_path();

    const fs::path roaming = appDataFolder(AppDataKind::Roaming);
    const fs::path local = appDataFolder(AppDataKind::Local);
    // Must come before setFolders, which can only switch updates off; set afterwards, it would
    // undo HALCYTE_NO_UPDATE.
    info.enabled = true;
    info.setFolders(roaming.is_absolute() ? roaming / "halcyte" : fs::path(),
                    local.is_absolute() ? local / "halcyte" / "updates" / productWord : fs::path());
    // Both folders are required, so one missing folder clears the other too, and this reason
    // replaces one set by setFolders.
    if (!isAbsolute(info.dataFolder) || !isAbsolute(info.downloadFolder)) {
        info.dataFolder.clear();
        info.downloadFolder.clear();
        info.enabled = false;
        info.disabledReason = "No user application-data folder (APPDATA / LOCALAPPDATA): automatic updates are off.";
    }

    const std::string bytes = readSmallFile(installFolder / "install-manifest.json", kInstallManifestLimit);
    if (bytes.empty()) {
        info.enabled = false;
        // An earlier reason is kept, for example that updates were turned off by the environment.
        if (info.disabledReason.empty())
            info.disabledReason =
                "This is a development build (no install-manifest.json next to bin/): automatic updates are off.";
        info.installRoot = installFolder.string();
        return info;
    }
    // The manifest is read even when updates are already off, so the version and options are still
    // known.
    try {
        readInstallManifest(info, parseJsonObject(bytes, "install-manifest.json"), installFolder);
    } catch (const std::exception& error) {
        info.enabled = false;
        info.disabledReason = std::string("install-manifest.json could not be read: ") + error.what();
    }
    // Checked only while updates are still enabled, so that an earlier and more telling reason is
    // not overwritten.
    if (info.enabled && !parseVersion(info.installedVersion).valid) {
        info.enabled = false;
        info.disabledReason = "The installed version '" + info.installedVersion + "' is not a valid version.";
    }
    return info;
}

}  // namespace halcyte_update
