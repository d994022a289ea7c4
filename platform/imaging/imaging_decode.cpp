/*
 * Chooses an image decoder by the leading bytes of the data, never by a file name, and writes
 * finished image bytes to disk. System errors met while writing are turned into the program's
 * result codes, so callers handle them as the same error type.
 */
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace imaging {

std::uint32_t codeFromErrno(int error) {
    switch (error) {
    case ENOENT: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kAccessDenied;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case ENOMEM: return kOutOfMemory;
    case EIO: return kWriteFault;
    // Other errors keep their number in the low 16 bits: EINVAL, 22 on Linux, becomes 0x80070016.
    default: return 0x80070000u | static_cast<std::uint32_t>(error & 0xFFFF);
    }
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error(codeFromErrno(errno), "cannot create the image file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in; the value is saved before close
            // can change it.
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            throw Error(codeFromErrno(e), "cannot write the image file");
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was delayed until now.
    if (::close(fd) != 0) throw Error(codeFromErrno(errno), "cannot write the image file");
}

DecodedImage decode(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    // Lengths are passed explicitly because some signatures contain a zero byte; size is tested
    // before memory is compared.
    auto starts = [&](const char* magic, std::size_t n, std::size_t at = 0) {
        return size >= at + n && std::memcmp(data + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return detail::decodePng(data, size, limits);
    if (starts("\xFF\xD8\xFF", 3)) return detail::decodeJpeg(data, size, limits);
    if (starts("BM", 2)) return detail::decodeBmp(data, size, limits);
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return detail::decodeTiff(data, size, limits);
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return detail::decodeWebp(data, size, limits);
#if HALCYTE_HAS_GIF
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return detail::decodeGif(data, size, limits);
#endif
    throw Error(kUnknownFormat, "no decoder recognises the image");
}

}  // namespace imaging
