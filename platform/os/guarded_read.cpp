#include "platform/os/guarded_read.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace os_memory {

int readGuarded(void* destination, const void* source, std::size_t length) noexcept {
    if (length == 0) return 0;
    iovec local{destination, length};
    iovec remote{const_cast<void*>(source), length};
    ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied < 0) return errno;
    // A fault part way through ends the copy early.
    return static_cast<std::size_t>(copied) == length ? 0 : EFAULT;
}

std::size_t readGuardedStrided(void* destination, const void* first, std::size_t stride, std::size_t length,
                               std::size_t count) noexcept {
    if (length == 0) return count;
    constexpr std::size_t kPiecesPerCall = IOV_MAX;
    iovec remote[kPiecesPerCall];
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(first);
    for (std::size_t done = 0; done < count;) {
        std::size_t n = std::min(kPiecesPerCall, count - done);
        for (std::size_t i = 0; i < n; ++i) remote[i] = {const_cast<unsigned char*>(in + (done + i) * stride), length};
        iovec local{out + done * length, n * length};
        ssize_t copied = process_vm_readv(getpid(), &local, 1, remote, n, 0);
        // Pieces are copied in order and the copy stops at the first fault.
        std::size_t whole = copied < 0 ? 0 : static_cast<std::size_t>(copied) / length;
        if (whole < n) return done + whole;
        done += n;
    }
    return count;
}

}  // namespace os_memory
