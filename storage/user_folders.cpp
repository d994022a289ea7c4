/*
 * Builds the program's folders from environment variables. Each lookup goes through
 * environmentValue, and the four XDG folders share productFolderIn, which adds the product name.
 * An empty path means that no base could be found and is passed on unchanged.
 */
#include "storage/user_folders.h"

#include "app/process/switches.h"
#include "platform/os/known_folders.h"

namespace storage {
namespace {

constexpr size_t kEnvironmentTextLimit = 32767;
constexpr const char* kProductFolder = "halcyte";

// An overlong value counts as unset, so folder lookups take their fallback instead of a cut path.
std::optional<std::string> environmentValue(std::string_view name) {
    auto v = switches::text(name);
    if (v && v->size() > kEnvironmentTextLimit) return std::nullopt;
    return v;
}

std::filesystem::path productFolderIn(const char* xdgName, std::string_view homeRelative) {
    std::filesystem::path base = os_folders::xdgBaseFolder(environmentValue(xdgName), environmentValue("HOME"), homeRelative);
    // Joining an empty base would give the relative path "halcyte", which would depend on the
    // working directory; the empty path is kept instead.
    return base.empty() ? base : base / kProductFolder;
}

}  // namespace

std::string getEnvironmentText(std::string_view name) { return environmentValue(name).value_or(std::string()); }

std::filesystem::path roamingDataFolder() { return productFolderIn("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path localDataFolder() { return productFolderIn("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path defaultCacheHome() { return productFolderIn("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path logsFolder() {
    std::filesystem::path state = productFolderIn("XDG_STATE_HOME", ".local/state");
    return state.empty() ? state : state / "logs";
}

std::filesystem::path picturesFolder() {
    // This is the bare configuration folder without "halcyte", because user-dirs.dirs belongs to
    // the desktop and not to this program.
    std::filesystem::path config =
        os_folders::xdgBaseFolder(environmentValue("XDG_CONFIG_HOME"), environmentValue("HOME"), ".config");
    return os_folders::userFolder(config, environmentValue("HOME"), "XDG_PICTURES_DIR", "Pictures");
}

std::filesystem::path documentsFolder() {
    std::filesystem::path config =
        os_folders::xdgBaseFolder(environmentValue("XDG_CONFIG_HOME"), environmentValue("HOME"), ".config");
    return os_folders::userFolder(config, environmentValue("HOME"), "XDG_DOCUMENTS_DIR", "Documents");
}

std::filesystem::path systemTempPath() { return os_folders::systemTempFolder(environmentValue("TMPDIR")); }

std::string systemDriveRoot() { return "/"; }

}  // namespace storage
