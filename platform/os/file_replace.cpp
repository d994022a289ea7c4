/*
 * Replaces a file by writing a temporary sibling, syncing it and renaming it over the target, so a
 * reader opening the target finds either the old contents or the new. The sibling shares the
 * target's folder because rename cannot cross file systems. Errors before the rename remove the
 * sibling and throw.
 */
#include "platform/os/file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace os_files {
namespace {

std::atomic<unsigned long long> tempCounter{0};

std::runtime_error failure(const char* what, const std::filesystem::path& path, int err) {
    return std::runtime_error(std::string("Cannot ") + what + " " + path.string() + ": " + std::strerror(err) + ".");
}

}  // namespace

void syncFolder(const std::filesystem::path& folder) {
    // A bare name such as "a.txt" has an empty parent path, which stands for the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void replaceFileContents(const std::filesystem::path& target, std::string_view bytes, unsigned newFileMode) {
    unsigned mode = newFileMode;
    struct stat st {};
    // An existing target keeps its permission bits; `newFileMode` counts only when stat fails.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target;
        temp += "." + std::to_string(::getpid()) + "." + std::to_string(tempCounter.fetch_add(1)) + ".tmp";
        // O_EXCL refuses a name already taken, for instance by a leftover file, and the next
        // attempt uses a new counter value.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) throw failure("create a temporary file beside", target, errno);
    }
    if (fd < 0) throw failure("create a temporary file beside", target, EEXIST);
    ::fchmod(fd, mode);  // the umask must not narrow the target's bits

    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw failure("write", target, err);
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw failure("write", target, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw failure("replace", target, err);
    }
    syncFolder(target.parent_path());
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream need not set errno, so ENOENT stands in when it is zero.
    if (!in) throw failure("open", path, errno ? errno : ENOENT);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw failure("read", path, errno);
    return bytes;
}

}  // namespace os_files
