/*
 * Moves the view past the bytes each write took, so an empty view succeeds without any system
 * call.
 */
#include "platform/os/fd_write.h"

#include <cerrno>
#include <unistd.h>

namespace os_files {

bool writeAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace os_files
