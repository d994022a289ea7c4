/*
 * Checks an image record before it is written, and moves whole files between disk and memory with
 * POSIX calls. The reader sizes its buffer from the file's reported length and the writer starts
 * from an emptied file. Both loop, because one call may transfer fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "image/float_image.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

void FloatImage::validate(std::initializer_list<std::uint32_t> allowedChannels) const {
    if (width < 1 || width > 65535 || height < 1 || height > 65535) throw std::runtime_error("Image size out of range");
    if (std::find(allowedChannels.begin(), allowedChannels.end(), channels) == allowedChannels.end())
        throw std::runtime_error("Unsupported channel count for this format");
    // Widened to 64 bits because the product can pass 32: 65535 × 65535 × 4 is about 1.7e10.
    if (static_cast<std::uint64_t>(pixels.size()) != static_cast<std::uint64_t>(width) * height * channels)
        throw std::runtime_error("Image buffer has the wrong size");
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open image");
    struct stat st {};
    // st_size gives the content length for regular files, so a directory, pipe or device is
    // refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("Cannot open image");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file that shrank while it was read ends where reading ended.
    bytes.resize(done);
    return bytes;
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("Cannot open image output");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may change errno; a write that returns 0 sets none, so EIO
            // is reported.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Image write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only here.
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "Image write failed");
}
