/*
 * Checks item paths and opens files beneath a root one folder at a time. Both open functions
 * validate the text, split it into steps, walk to the parent folder and open the last step
 * relative to that folder's descriptor. Failures are reported through errno, so it is saved around
 * each close().
 */
#include "package/item_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace k4pkg {
namespace {

// Splits at either separator and keeps empty steps: "a//b" gives "a", "", "b". The result has at
// least one element, so back() is valid on it.
std::vector<std::string> steps(std::string_view itemPath) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : itemPath) {
        if (c == '/' || c == '\\') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Returns a descriptor of the folder holding the last step, which the caller must close. The root
// itself may be a link; the steps below it may not.
int walkToParent(const std::filesystem::path& root, const std::vector<std::string>& parts, bool create) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // EEXIST is accepted because the openat() below still refuses anything that is not a real
        // folder.
        if (create && ::mkdirat(dir, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
            int err = errno;
            ::close(dir);
            errno = err;
            return -1;
        }
        int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        struct stat step {};
        // With O_DIRECTORY a link can fail as ENOTDIR, so the step is examined itself to tell a
        // link from a plain file.
        if (next < 0 && err == ENOTDIR && ::fstatat(dir, parts[i].c_str(), &step, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(step.st_mode)) {
            err = ELOOP;  // a linked folder is a link, whatever it points at
        }
        ::close(dir);
        if (next < 0) {
            errno = err;
            return -1;
        }
        dir = next;
    }
    return dir;
}

}  // namespace

bool isSafeRelativePath(std::string_view itemPath) {
    if (itemPath.empty() || itemPath.size() > kSafePathMaxBytes) return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fail the control
    // byte test.
    for (unsigned char c : itemPath) {
        if (c < 0x20 || c == ':' || c == '\\') return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = itemPath.find('/', start);
        const std::string_view step = itemPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The empty step also catches a leading slash, a trailing slash and "a//b".
        if (step.empty() || step == "." || step == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Performs no check of its own: a ".." step stays in the result.
std::filesystem::path itemRelativePath(std::string_view itemPath) {
    std::filesystem::path path;
    for (const std::string& step : steps(itemPath)) path /= step;
    return path;
}

int openItemForReading(const std::filesystem::path& root, std::string_view itemPath) {
    if (!isSafeRelativePath(itemPath)) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts = steps(itemPath);
    int dir = walkToParent(root, parts, false);
    if (dir < 0) return -1;
    int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(dir);
    errno = err;
    return fd;
}

int createItemForWriting(const std::filesystem::path& root, std::string_view itemPath) {
    if (!isSafeRelativePath(itemPath)) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts = steps(itemPath);
    int dir = walkToParent(root, parts, true);
    if (dir < 0) return -1;
    // O_NOFOLLOW makes a link in the last step fail instead of truncating the file it points at.
    int fd = ::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    int err = errno;
    ::close(dir);
    errno = err;
    return fd;
}

}  // namespace k4pkg
