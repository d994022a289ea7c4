/*
 * Writes a text to a pending output's temporary and commits it after the last byte is written and
 * the descriptor closed. A throw before the commit leaves the target as it was.
 */
#include "storage/text_output.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "storage/pending_output.h"

namespace storage {

void writeTextFile(const std::filesystem::path& path, std::string_view text) {
    PendingOutput out(path, true);
    // Without O_CREAT this open needs the temporary to exist already.
    const int fd = ::open(out.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot write " + path.string());
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Some write errors are reported first by close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (!ok) throw std::runtime_error("Cannot write " + path.string());
    out.commit();
}

}  // namespace storage
