/*
 * Wraps POSIX descriptors into whole-or-fail reads and into outputs that replace their target only
 * when complete. Reads loop over bounded chunks, positioned for files and sequential for streams,
 * and fileRangeCrc32 builds on openForRead and readAt. OutputFile does not throw on a failed
 * write: it records the failure, skips later writes and reports it from close(). PartialOutput
 * relies on this, since its commit() closes first and renames only if nothing failed.
 */
#include "tools/texc/texc_files.h"

#include "platform/os/file_replace.h"
#include "platform/os/file_time.h"
#include "platform/os/crc32.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace texc {
namespace {

[[noreturn]] void shortRead() { throw std::runtime_error("Short read"); }

}  // namespace

ReadHandle openForRead(const std::filesystem::path& path, bool) {
    int fd;
    do {
        // A signal can interrupt open before it does anything, so EINTR means try again, not
        // failure.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::runtime_error("Cannot open " + narrow(path));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return ReadHandle(fd);
}

void readAt(const ReadHandle& file, std::uint64_t offset, void* buffer, std::uint64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        // With the 64 MiB limit, a read of 150 MiB is done as 64, 64 and 22 MiB.
        const auto ask = static_cast<std::size_t>(std::min(count, kMaxFileRead));
        // off_t is signed, so the end of the chunk must stay within INT64_MAX. Subtracting `ask`
        // from the limit avoids the wraparound that offset + ask could have.
        if (offset > static_cast<std::uint64_t>(INT64_MAX) - ask) shortRead();
        ssize_t got;
        do {
            got = ::pread(file.fd(), out, ask, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // A positioned read that returns less than asked counts as a failure and is not continued;
        // a range reaching past the end of the file therefore throws.
        if (got < 0 || static_cast<std::size_t>(got) != ask) shortRead();
        out += ask;
        offset += ask;
        count -= ask;
    }
}

bool readAll(int fd, void* buffer, std::uint64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const auto ask = static_cast<std::size_t>(std::min(count, kMaxStreamRead));
        const ssize_t got = ::read(fd, out, ask);
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the stream. The buffer may by then hold the first part of the data, so
        // its content means nothing after false.
        if (got <= 0) return false;
        // Pipes deliver data in small pieces, so the loop advances by what arrived, not by what
        // was asked.
        out += got;
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

std::uint64_t fileSizeOf(const ReadHandle& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) shortRead();
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t fileTimeOf(const ReadHandle& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) shortRead();
    return os_time::fileTimeFromUnix(static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
}

std::uint32_t fileRangeCrc32(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t count) {
    // Returns before the open, so an empty range gives 0 even when the path does not exist.
    if (count == 0) return 0;
    const ReadHandle file = openForRead(path);
    // The tables behind crc32_ieee are built once, under the language's one-time initialisation.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kMaxFileRead)));
    std::uint32_t crc = 0;
    while (count > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(count, buffer.size());
        readAt(file, offset, buffer.data(), n);
        // The running value is fed back in, which makes the result independent of the chunk size.
        crc = crc32_ieee::update(crc, buffer.data(), static_cast<std::size_t>(n));
        offset += n;
        count -= n;
    }
    return crc;
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    // Appends to the native string because the path operator `/` would start a new component:
    // `a/m.k4bc` becomes `a/m.k4bc.partial`.
    return std::filesystem::path(path.native() + suffix);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open(const std::filesystem::path& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Assigned, not only set, so a successful reopen clears a failure left from the previous file.
    failed_ = fd_ < 0;
    return fd_ >= 0;
}

void OutputFile::write(std::uint64_t offset, const void* data, std::uint64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0 && !failed_) {
        // pwrite carries its own offset and leaves the descriptor's position alone, so writers of
        // distinct ranges do not disturb each other's position. A short write continues with the
        // remainder.
        const ssize_t done = ::pwrite(fd_, p, static_cast<std::size_t>(std::min(count, kMaxFileRead)),
                                      static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            failed_ = true;
            return;
        }
        p += done;
        offset += static_cast<std::uint64_t>(done);
        count -= static_cast<std::uint64_t>(done);
    }
}

void OutputFile::writeZeros(std::uint64_t offset, std::uint64_t count) {
    // One shared 1 MiB block serves every call; 2.5 MiB of zeros go out as 1, 1 and 0.5 MiB.
    static const std::vector<std::uint8_t> zeros(1u << 20, 0);
    while (count > 0 && !failed_) {
        const std::uint64_t n = std::min<std::uint64_t>(count, zeros.size());
        write(offset, zeros.data(), n);
        offset += n;
        count -= n;
    }
}

bool OutputFile::close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) failed_ = true;
        // Cleared even when the close failed, so neither the destructor nor a second call closes
        // the same number again; a second call just repeats the recorded result.
        fd_ = -1;
    }
    return !failed_;
}

PartialOutput::PartialOutput(const std::filesystem::path& target) {
    const std::filesystem::path partial = withSuffix(target, ".partial");
    try {
        // pending_ is set up before the file is opened, so that it already exists to clean up if
        // the open below throws.
        pending_ = std::make_unique<PendingOutput>(target, true, PendingOutput::FixedTemporary{partial});
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot write " + narrow(partial));
    }
    if (!open(partial)) throw std::runtime_error("Cannot write " + narrow(partial));
}

void PartialOutput::commit(const std::string& failureText) {
    // Closing comes before the rename because a write error may surface only at close; throwing
    // here leaves the target untouched.
    if (!close()) throw std::runtime_error(failureText);
    pending_->commit([](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw std::filesystem::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
    });
    // The rename is a change to the folder, so the folder itself is synced to make it last through
    // a crash. A bare file name has an empty parent path, which stands for the current folder.
    const std::filesystem::path folder = target().parent_path();
    os_files::syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace texc
