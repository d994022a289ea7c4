/*
 * Moves a file into a trash folder in two steps: an info file first claims a name, then the file
 * itself is moved under that name. moveToTrash drives the loop over candidate names,
 * writeInfoExclusive makes the claim and moveAcross does the move. The order matters, because the
 * exclusive creation of the info file is what keeps two movers off the same name. When the move
 * fails, the claim is withdrawn before another name is tried or the call gives up.
 */
#include "platform/os/trash.h"

#include "platform/os/fd_write.h"
#include "platform/os/known_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace os_trash {
namespace fs = std::filesystem;

namespace {

// Keeps an unset variable (none) apart from one that is set but empty.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Creates the info file only when the name is free (O_EXCL), so two movers never share one.
bool writeInfoExclusive(const fs::path& info, const std::string& content) {
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool whole = os_files::writeAllBytes(fd, content);
    // A delayed write error may only show up on close, so a failed close also counts as an
    // incomplete file, and the info file is removed.
    if (::close(fd) != 0) whole = false;
    if (!whole) {
        std::error_code ignored;
        fs::remove(info, ignored);
    }
    return whole;
}

bool moveAcross(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Only a move between file systems is retried as a copy; any other rename error is final.
    if (ec != std::errc::cross_device_link) return false;
    if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return false;
    }
    // If the original cannot be removed, the copy is taken back, so the file does not end up in
    // both places.
    if (!fs::remove(from, ec) || ec) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return false;
    }
    return true;
}

}  // namespace

fs::path homeTrashFolder(const fs::path& dataHome) { return dataHome.empty() ? fs::path() : dataHome / "Trash"; }

fs::path currentHomeTrashFolder() {
    return homeTrashFolder(os_folders::xdgBaseFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME"), ".local/share"));
}

// Works on bytes, not characters: "/a b" becomes "/a%20b", and a two-byte UTF-8 letter becomes two
// %XX groups.
std::string trashInfoPathText(const fs::path& absolute) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : absolute.string()) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '_' || b == '.' || b == '~' || b == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::optional<std::string> moveToTrash(const fs::path& path, const fs::path& trash) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused even when it points to a
    // regular file.
    if (trash.empty() || !fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path files = trash / "files", infos = trash / "info";
    fs::create_directories(files, ec);
    fs::create_directories(infos, ec);
    // The results of create_directories are not looked at; what counts is whether both folders
    // exist now.
    if (!fs::is_directory(files, ec) || !fs::is_directory(infos, ec)) return std::nullopt;
    const std::string content =
        "[Trash Info]\nPath=" + trashInfoPathText(absolute) + "\nDeletionDate=" + deletionDate() + "\n";
    const std::string stem = absolute.stem().string(), extension = absolute.extension().string();
    // For report.txt the names tried are report.txt, report.2.txt, report.3.txt and so on; the
    // limit makes the search end.
    for (int n = 1; n <= 10000; ++n) {
        const std::string name = n == 1 ? absolute.filename().string() : stem + "." + std::to_string(n) + extension;
        // The files folder is checked as well, since it may hold an entry that has no info file.
        if (fs::exists(fs::symlink_status(files / name, ec))) continue;
        const fs::path info = infos / (name + ".trashinfo");
        if (!writeInfoExclusive(info, content)) {
            if (fs::exists(fs::symlink_status(info, ec))) continue;  // taken meanwhile
            return std::nullopt;
        }
        // Looks again, because the name in files/ may have been taken since the first check.
        if (!fs::exists(fs::symlink_status(files / name, ec)) && moveAcross(absolute, files / name)) return name;
        fs::remove(info, ec);
        // If the name is now occupied, the next number may work; otherwise the move failed for a
        // reason that a new name would not cure.
        if (fs::exists(fs::symlink_status(files / name, ec))) continue;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace os_trash
