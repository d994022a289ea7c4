/*
 * Wraps the file calls of the report code so that a failure comes back as false, is skipped or is
 * ignored.
 */
#include "services/report/private_files.h"

#include "platform/os/fd_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace problem_report {
bool makePrivateFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    // Checked without following links, so a link to a folder gives false.
    return std::filesystem::is_directory(std::filesystem::symlink_status(folder, error));
}

bool writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = os_files::writeAllBytes(fd, bytes);
    // The close stands first so that it also runs after a failed write; its own error counts as a
    // failure too.
    return ::close(fd) == 0 && written;
}

void appendPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    os_files::writeAllBytes(fd, bytes);
    ::close(fd);
}

bool removeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that does not exist is no error, so the result is true.
    std::filesystem::remove_all(folder, error);
    return !error;
}

std::int64_t folderFileBytes(const std::filesystem::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        // is_regular_file follows links, so links need their own test to stay out of the sum.
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const auto size = it->file_size(entryError);
        if (!entryError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

void writeErrorLine(std::string_view line) {
    // Text and LF are joined first so that they go out in one write.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace problem_report
