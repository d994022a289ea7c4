#include "storage/package_verification.h"

#include "package/item_path.h"
#include "package/package_error.h"
#include "package/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {
namespace {

std::string readDescriptorCapped(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) return {};
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::string readFileCapped(const std::filesystem::path& path, std::uint64_t limit) {
    // The size comes from the file system first, so an oversize file is never read.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > limit) return {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string bytes = readDescriptorCapped(fd, limit);
    ::close(fd);
    return bytes;
}

std::string readVerifiedEntry(const PackageEntrySource& source, const k4pkg::PackageEntry& item) {
    std::string bytes;
    if (source.isFolder) {
        // Beneath the folder only, never through a link.
        int fd = k4pkg::openItemForReading(source.documentPath, item.path);
        if (fd >= 0) {
            bytes = readDescriptorCapped(fd, kVerifiedEntryCap);
            ::close(fd);
        }
    } else {
        const k4pkg::ZipEntry* entry = source.reader->find(item.path);
        if (!entry) {
            throw k4pkg::PackageError(k4pkg::ErrorCode::MissingFile, "The file is incomplete: " + item.path + " is missing.");
        }
        bytes = source.reader->read(*entry, kVerifiedEntryCap);
    }
    if (bytes.size() != item.bytes || k4pkg::sha256Hex(bytes) != item.sha256) {
        throw k4pkg::PackageError(k4pkg::ErrorCode::CorruptFile,
                                  "The file is damaged: " + item.path + " does not match its SHA-256.");
    }
    return bytes;
}

std::string verifyPackageFiles(const k4pkg::OpenedPackage& package) {
    std::vector<char> buffer(kVerifyBufferBytes);  // one buffer for the whole check
    for (const k4pkg::PackageEntry& item : package.manifest.files) {
        int fd = k4pkg::openItemForReading(package.folder, item.path);
        if (fd < 0) return item.path + " is missing";
        k4pkg::Sha256 hash;
        std::uint64_t count = 0;
        bool failed = false;
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), kVerifyBufferBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            hash.update(buffer.data(), static_cast<size_t>(n));
            count += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        if (failed || count != item.bytes || hash.finishHex() != item.sha256) {
            return item.path + " does not match its SHA-256";
        }
    }
    return {};
}

}  // namespace storage
