/*
 * Picks the runtime folder from the environment, then creates and checks it before giving out its
 * path. runtimeFolder makes the choice with absoluteFromEnv and passes the result to
 * ensurePrivateFolder, which throws at the first failed check, so a caller gets a path only after
 * every check has passed.
 */
#include "platform/os/runtime_folder.h"

#include "platform/os/known_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace os_paths {
namespace {

// Unset, empty and relative values all come back as an empty path, so callers have one case to
// test; a relative one would change meaning with the working directory.
std::filesystem::path absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    std::filesystem::path p(value);
    return p.is_absolute() ? p : std::filesystem::path();
}

void ensurePrivateFolder(const std::filesystem::path& folder) {
    // An existing folder is accepted here, which is why the checks below run whether or not this
    // call made it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot create the runtime folder " + folder.string() + ": " + std::strerror(errno) + ".");
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and describe its target.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw std::runtime_error("The runtime folder " + folder.string() + " is a link, not a folder of its own.");
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("The runtime folder " + folder.string() + " is not a folder.");
    if (st.st_uid != ::geteuid())
        throw std::runtime_error("The runtime folder " + folder.string() + " belongs to another user.");
    // Mode 0750 leaves 050 under the mask and is reset to 0700; 0700 leaves 0 and needs no chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw std::runtime_error("The runtime folder " + folder.string() + " cannot be closed to other users.");
}

}  // namespace

std::filesystem::path runtimeFolder() {
    std::filesystem::path base = absoluteFromEnv("XDG_RUNTIME_DIR");
    // The user's temp folder, shared by every process: HALCYTE_USER_TEMP keeps it once a
    // process has pointed its own TMPDIR into a private folder of its own.
    std::filesystem::path temp = absoluteFromEnv("HALCYTE_USER_TEMP");
    if (temp.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        temp = os_folders::systemTempFolder(tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt);
    }
    // The temp folder may serve several users, so the name there carries the uid, as in
    // halcyte-1000.
    std::filesystem::path folder = base.empty() ? temp / ("halcyte-" + std::to_string(::geteuid()))
                                                : base / "halcyte";
    ensurePrivateFolder(folder);
    return folder;
}

}  // namespace os_paths
