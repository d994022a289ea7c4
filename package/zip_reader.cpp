/*
 * Reads a ZIP or ZIP64 archive through a file descriptor it owns and serves entries stored without
 * compression. Construction parses the central directory once into a list of entries and a name
 * index; later reads go back to the file at explicit offsets. An entry's bytes take one path: the
 * local header gives the data position, then each piece is read, added to a running CRC-32 and
 * handed to a callback. Reading into a string and extracting to disk are both callbacks on that
 * path, so the CRC verdict comes after the last piece was delivered.
 */
#include "package/zip_reader.h"

#include "package/package_error.h"
#include "package/sha256.h"
#include "package/zip_format.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace k4pkg {
namespace {

constexpr std::uint64_t kDirectoryByteLimit = 256ull << 20;
constexpr std::uint64_t kDirectoryEntryLimit = 1000000;

const char* const kEndsEarly = "The file ends early: it was not downloaded or copied completely.";

// Fills the whole buffer or returns false: pread may deliver fewer bytes than asked, so the loop
// advances until size is zero. A result of 0 means end of file and counts as failure just like an
// error, so callers can't tell the two apart.
bool readAt(int fd, void* buffer, size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

[[noreturn]] void endsEarly() { throw PackageError(ErrorCode::CorruptFile, kEndsEarly); }
[[noreturn]] void damaged(const char* what) { throw PackageError(ErrorCode::NotAPackage, what); }

}  // namespace

// Owns fd from the start, so both failure paths close it here: the destructor doesn't run for an
// object whose constructor threw. errno is saved first because close may overwrite it.
ZipReader::ZipReader(int fd, std::string displayPath) : fd_(fd), displayPath_(std::move(displayPath)) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw PackageError(ErrorCode::Io, withSystemError("Cannot read", displayPath_, err));
    }
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
    try {
        readDirectory();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

ZipReader::~ZipReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Moving the vector hands over its storage without relocating the entries, so the string_view keys
// in byName_ still point at live names. The source keeps fd -1, which its destructor skips.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      displayPath_(std::move(other.displayPath_)),
      fileSize_(other.fileSize_),
      entries_(std::move(other.entries_)),
      byName_(std::move(other.byName_)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        displayPath_ = std::move(other.displayPath_);
        fileSize_ = other.fileSize_;
        entries_ = std::move(other.entries_);
        byName_ = std::move(other.byName_);
    }
    return *this;
}

void ZipReader::readDirectory() {
    // Find the end-of-directory record: it sits in the last 22 bytes plus a comment of
    // at most 65535 bytes.
    if (fileSize_ < kEndOfDirectorySize) throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte package (file too small)");
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize_, kEndOfDirectorySize + 0xFFFF);
    std::string tail(tailSize, '\0');
    if (tailSize && !readAt(fd_, tail.data(), tailSize, fileSize_ - tailSize)) endsEarly();
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::int64_t found = -1;
    // Starts at the last position where a record still fits and walks back. A match counts only if
    // its comment length also stays inside the file, which weeds out some chance signatures; bytes
    // after the comment are tolerated.
    for (std::int64_t i = static_cast<std::int64_t>(tailSize) - static_cast<std::int64_t>(kEndOfDirectorySize); i >= 0; --i) {
        if (readU32(t + i) == kEndOfDirectorySignature &&
            static_cast<std::uint64_t>(i) + kEndOfDirectorySize + readU16(t + i + 20) <= tailSize) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        // Without a directory the first four bytes choose the error: a local header signature
        // there means a ZIP whose end is gone, reported as corrupt and not as a foreign file.
        unsigned char head[4] = {};
        if (fileSize_ >= 4 && readAt(fd_, head, 4, 0) && readU32(head) == kLocalHeaderSignature) endsEarly();
        throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte package (no ZIP directory)");
    }
    const unsigned char* e = t + found;
    // Turns the index in the tail into a file offset: in a 100000-byte file without a comment the
    // tail starts at 34443 and the record is found at 65535, giving 99978.
    const std::uint64_t endOffset = fileSize_ - tailSize + static_cast<std::uint64_t>(found);
    std::uint64_t count = readU16(e + 10);
    std::uint64_t directorySize = readU32(e + 12);
    std::uint64_t directoryOffset = readU32(e + 16);
    std::uint64_t directoryLimit = endOffset;
    if (readU16(e + 4) != 0 && readU16(e + 4) != kZip64Marker16) {
        throw PackageError(ErrorCode::Unsupported, "Split packages are not supported");
    }

    // One marker is enough to switch to ZIP64, and all three values are then taken from the 64-bit
    // record. The locator must sit directly before the ordinary end record and holds the 64-bit
    // record's offset.
    if (count == kZip64Marker16 || directorySize == kZip64Marker32 || directoryOffset == kZip64Marker32) {
        if (endOffset < kZip64LocatorSize) damaged("Damaged ZIP64 directory");
        unsigned char locator[kZip64LocatorSize];
        if (!readAt(fd_, locator, sizeof locator, endOffset - kZip64LocatorSize) ||
            readU32(locator) != kZip64LocatorSignature) {
            damaged("Damaged ZIP64 locator");
        }
        std::uint64_t zip64EndOffset = readU64(locator + 8);
        if (zip64EndOffset > endOffset - kZip64LocatorSize ||
            endOffset - kZip64LocatorSize - zip64EndOffset < kZip64EndSize) {
            damaged("Damaged ZIP64 record");
        }
        unsigned char end64[kZip64EndSize];
        if (!readAt(fd_, end64, sizeof end64, zip64EndOffset) || readU32(end64) != kZip64EndSignature) {
            damaged("Damaged ZIP64 record");
        }
        count = readU64(end64 + 32);
        directorySize = readU64(end64 + 40);
        directoryOffset = readU64(end64 + 48);
        directoryLimit = zip64EndOffset;
    }
    // A directory is held whole while it is parsed: one claiming more than these, or more
    // than the archive holds, is refused before anything is allocated.
    if (directorySize > kDirectoryByteLimit || count > kDirectoryEntryLimit || directoryOffset > directoryLimit ||
        directorySize > directoryLimit - directoryOffset) {
        unsigned char head[4] = {};
        const bool zipLike = fileSize_ >= 4 && readAt(fd_, head, 4, 0) && readU32(head) == kLocalHeaderSignature;
        throw PackageError(zipLike ? ErrorCode::CorruptFile : ErrorCode::NotAPackage, "Damaged ZIP directory");
    }
    // Each entry takes at least one fixed header of 46 bytes, so a 460-byte directory can't hold
    // more than 10. This keeps the reserve below in proportion to bytes that exist.
    if (count > directorySize / kCentralHeaderSize) damaged("Damaged ZIP entry");

    std::string directory(directorySize, '\0');
    if (directorySize && !readAt(fd_, directory.data(), directorySize, directoryOffset)) endsEarly();
    const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
    std::uint64_t pos = 0;
    entries_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directorySize - pos < kCentralHeaderSize || readU32(d + pos) != kCentralHeaderSignature) damaged("Damaged ZIP entry");
        const unsigned char* h = d + pos;
        ZipEntry entry;
        entry.flags = readU16(h + 8);
        entry.method = readU16(h + 10);
        entry.crc32 = readU32(h + 16);
        std::uint64_t compressedSize = readU32(h + 20);
        entry.size = readU32(h + 24);
        const std::uint64_t nameLength = readU16(h + 28);
        const std::uint64_t extraLength = readU16(h + 30);
        const std::uint64_t commentLength = readU16(h + 32);
        entry.headerOffset = readU32(h + 42);
        if (directorySize - pos - kCentralHeaderSize < nameLength + extraLength + commentLength) damaged("Damaged ZIP entry");
        entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);

        // The ZIP64 extra field holds, in order, only the values whose 32-bit field is the marker.
        const unsigned char* extra = h + kCentralHeaderSize + nameLength;
        std::uint64_t at = 0;
        while (at + 4 <= extraLength) {
            std::uint16_t tag = readU16(extra + at);
            std::uint16_t size = readU16(extra + at + 2);
            if (at + 4 + size > extraLength) damaged("Damaged ZIP entry");
            if (tag == kZip64ExtraTag) {
                const unsigned char* z = extra + at + 4;
                std::uint64_t left = size;
                // Consumes eight bytes only when the 32-bit value was the marker, so the calls
                // below must keep their order. With both sizes marked and a header offset of 1000,
                // the sizes use 16 bytes and the offset stays 1000.
                auto take = [&](std::uint64_t& value) {
                    if (value != kZip64Marker32) return;
                    if (left < 8) damaged("Damaged ZIP entry");
                    value = readU64(z);
                    z += 8;
                    left -= 8;
                };
                take(entry.size);
                take(compressedSize);
                take(entry.headerOffset);
            }
            at += 4 + size;
        }
        // The whole local header must end at or before the directory: with the directory at 1000,
        // the highest accepted header offset is 970.
        if (entry.headerOffset > directoryOffset || directoryOffset - entry.headerOffset < kLocalHeaderSize) {
            damaged("Damaged ZIP entry");
        }
        // Compressed entries pass here and are listed; the reading methods refuse them, so one
        // such entry doesn't stop the package from opening.
        if (entry.method == 0 && compressedSize != entry.size) {
            throw PackageError(ErrorCode::NotAPackage, "Damaged ZIP entry sizes: " + entry.name);
        }
        entries_.push_back(std::move(entry));
        pos += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    // Names point into entries_, which no longer grows.
    byName_.reserve(entries_.size());
    // emplace leaves an existing key alone, so of two entries with the same name find() returns
    // the earlier one while entries() lists both.
    for (size_t i = 0; i < entries_.size(); ++i) byName_.emplace(entries_[i].name, i);
}

const ZipEntry* ZipReader::find(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &entries_[it->second];
}

// The local header has its own name and extra lengths, which may differ from the directory's, so
// the data position must be worked out from it: a header at 100 with a name of 9 and an extra of 4
// gives 100 + 30 + 9 + 4 = 143. The entry's size is then held against what the file has left.
std::uint64_t ZipReader::dataOffset(const ZipEntry& entry) const {
    unsigned char header[kLocalHeaderSize];
    if (!readAt(fd_, header, sizeof header, entry.headerOffset)) {
        throw PackageError(ErrorCode::CorruptFile, "Package is truncated or unreadable");
    }
    if (readU32(header) != kLocalHeaderSignature) throw PackageError(ErrorCode::CorruptFile, "Damaged local header: " + entry.name);
    std::uint64_t offset = entry.headerOffset + kLocalHeaderSize + readU16(header + 26) + readU16(header + 28);
    if (offset > fileSize_ || entry.size > fileSize_ - offset) {
        throw PackageError(ErrorCode::CorruptFile, "Package is truncated: " + entry.name);
    }
    return offset;
}

void ZipReader::readInPieces(const ZipEntry& entry, const std::function<void(const char*, size_t)>& sink) const {
    std::string piece;
    readInPieces(entry, &piece, 1, sink);
}

void ZipReader::readInPieces(const ZipEntry& entry, std::string* pieces, size_t pieceCount,
                             const std::function<void(const char*, size_t)>& sink) const {
    if (entry.method != 0) {
        throw PackageError(ErrorCode::Unsupported, "Compressed package entry (publish again with Halcyte): " + entry.name);
    }
    std::uint64_t offset = dataOffset(entry);
    std::uint64_t left = entry.size;
    std::uint32_t crc = 0;
    for (size_t turn = 0; left > 0; turn = (turn + 1) % pieceCount) {
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, kReadPieceBytes));
        std::string& piece = pieces[turn];
        if (piece.size() < n) piece.resize(n);
        if (!readAt(fd_, piece.data(), n, offset)) {
            throw PackageError(ErrorCode::CorruptFile, "Package is truncated or unreadable");
        }
        crc = crc32Update(crc, piece.data(), n);
        sink(piece.data(), n);
        offset += n;
        left -= n;
    }
    if (crc != entry.crc32) throw PackageError(ErrorCode::CorruptFile, "Package entry is damaged: " + entry.name);
}

std::string ZipReader::read(const ZipEntry& entry, std::uint64_t limit) const {
    if (entry.method != 0) {
        throw PackageError(ErrorCode::Unsupported, "Compressed package entry (publish again with Halcyte): " + entry.name);
    }
    // Checked before reserve, so the caller's limit also bounds the memory asked for.
    if (entry.size > limit) throw PackageError(ErrorCode::CorruptFile, "Entry too large: " + entry.name);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(entry.size));
    readInPieces(entry, [&](const char* data, size_t size) { bytes.append(data, size); });
    return bytes;
}

std::string ZipReader::extract(const ZipEntry& entry, const std::filesystem::path& target,
                               const std::function<void(std::uint64_t, std::uint64_t)>& progress) const {
    if (entry.method != 0) {
        throw PackageError(ErrorCode::Unsupported, "Compressed package entry (publish again with Halcyte): " + entry.name);
    }
    (void)dataOffset(entry);  // a cut package fails before the target is created
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so the file
    // behind such a link isn't truncated.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot create", target.string(), errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Sha256 hash;
    std::uint64_t done = 0;
    readInPieces(entry, [&](const char* data, size_t size) {
        // Hashed before the write loop, which moves data and shrinks size after each partial
        // write.
        hash.update(data, size);
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
                throw PackageError(ErrorCode::DiskFull, "Disk full while extracting the package");
            }
            if (n < 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot write", target.string(), errno));
            data += n;
            size -= static_cast<size_t>(n);
            done += static_cast<std::uint64_t>(n);
        }
        if (progress) progress(done, entry.size);
    });
    // Reached only when the CRC matched, since readInPieces throws otherwise.
    return hash.finishHex();
}

ZipReader openPackageFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw PackageError(ErrorCode::NotFound, "Package not found: " + path.string());
        throw PackageError(ErrorCode::Io, withSystemError("Cannot open package", path.string(), err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw PackageError(ErrorCode::Io, withSystemError("Cannot open package", path.string(), EISDIR));
    }
    // The reader now owns fd and closes it if parsing throws, so there is no close here.
    return ZipReader(fd, path.string());
}

}  // namespace k4pkg
