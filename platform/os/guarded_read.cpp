#include "platform/os/guarded_read.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace os_memory
