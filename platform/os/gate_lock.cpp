#include "platform/os/gate_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace os_locks {

GateHold& GateHold::operator=(GateHold&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool GateHold::take(const std::filesystem::path& lockFile) {
    if (fd_ >= 0) return true;
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // Blocking: a prober holds the exclusive lock only for an instant.
    int rc;
    do rc = ::flock(fd, LOCK_SH);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void GateHold::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
}

bool isGateHeld(const std::filesystem::path& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // never created: nobody holds it
    // Probers take turns through a side lock: one prober's instant exclusive lock must not make
    // another prober (another thread or process) see the gate held.
    std::filesystem::path turnFile = lockFile;
    turnFile += ".probe";
    const int turn = ::open(turnFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (turn >= 0) {
        int rc;
        do rc = ::flock(turn, LOCK_EX);
        while (rc != 0 && errno == EINTR);
    }
    bool held = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
    ::close(fd);
    if (turn >= 0) ::close(turn);
    return held;
}

}  // namespace os_locks
