/*
 * Publishes a file that is already locked, and probes existing files for such a lock. Both paths
 * put the descriptor into a HeldFile at once, so each early return closes it and a success moves
 * it to the caller.
 */
#include "platform/os/file_lock.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace os_lock {
namespace {

// Keeps sibling names apart between threads of one process; the pid does so between processes.
std::atomic<unsigned> siblingCounter{0};

bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void HeldFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

HeldFile createLockedFile(const std::filesystem::path& path, std::string_view contents, int& error) {
    std::filesystem::path temp = path;
    temp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(siblingCounter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return {};
    }
    HeldFile held(fd);
    // The lock belongs to the open file, not to its name, so it survives the rename.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, contents) || ::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, since the close and unlink below may change errno.
        error = errno;
        held.release();
        ::unlink(temp.c_str());
        return {};
    }
    error = 0;
    return held;
}

ProbeResult tryLockExisting(const std::filesystem::path& path) {
    ProbeResult result;
    // A symbolic link as the last path component is not followed; the open fails and the result is
    // Failed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        result.error = errno;
        result.probe = errno == ENOENT ? Probe::Missing : Probe::Failed;
        return result;
    }
    HeldFile file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.error = errno;
        result.probe = errno == EWOULDBLOCK ? Probe::Busy : Probe::Failed;
        return result;
    }
    result.probe = Probe::Acquired;
    result.file = std::move(file);
    return result;
}

}  // namespace os_lock
