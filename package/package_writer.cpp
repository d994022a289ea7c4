/*
 * Writes a zip archive front to back into one file. Entries are stored uncompressed, each behind a
 * local header, and a record of each is kept until `finish` turns the records into the central
 * directory. The writer owns the descriptor and the file: adding comes first, then one `finish`,
 * and a writer destroyed without a successful one deletes the file. offset_ follows the write
 * position and supplies the header offsets, the choice of ZIP64 fields and the pacing of the disk
 * writes. Contents in memory have their checksum before the header is written; copied files get it
 * patched in afterwards.
 */
#include "package/package_writer.h"

#include "package/file_header.h"
#include "package/item_path.h"
#include "package/package_error.h"
#include "package/sha256.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <future>
#include <unistd.h>
#include <utility>

namespace k4pkg {
namespace {

// From this size on, addBytes computes the digest on a second thread.
constexpr std::size_t kParallelDigestBytes = 1u << 20;
// Upper bound of one read from a source file, and the length of the zero buffer that stands in for
// holes.
constexpr std::size_t kFilePieceBytes = 8u << 20;
// Bytes are written in pieces of this size; each piece is sent to the disk as soon as it is
// written and leaves the page cache once the disk has it.
constexpr std::size_t kWritebackWindow = 8u << 20;
// The zip version a reader needs, times ten: 2.0 for plain entries, 4.5 for ZIP64 ones.
constexpr std::uint16_t kVersionStored = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// Counts in steps of 100 nanoseconds: 1 second and 500 ns past 1970 add 10,000,000 + 5 to the
// epoch constant. The sum is signed so that early times go below zero and are caught, not wrapped.
FileTime fileTimeOf(const timespec& time) {
    // Times before 1601 (or before 1970 on odd file systems) stay after 0, which means "now".
    const std::int64_t ticks = static_cast<std::int64_t>(kUnixEpochAsFileTime) + static_cast<std::int64_t>(time.tv_sec) * 10000000 +
                               static_cast<std::int64_t>(time.tv_nsec) / 100;
    return ticks > 0 ? static_cast<FileTime>(ticks) : 1;
}

}  // namespace

// Takes over `fd`; the caller must not close it.
PackageWriter::PackageWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

// The source is left with no descriptor and marked finished, so its destructor neither closes nor
// deletes the file that now belongs to the new writer.
PackageWriter::PackageWriter(PackageWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      offset_(other.offset_),
      startedTo_(other.startedTo_),
      written_(std::move(other.written_)),
      names_(std::move(other.names_)),
      finished_(std::exchange(other.finished_, true)) {}

PackageWriter::~PackageWriter() {
    if (fd_ >= 0) ::close(fd_);
    // Also runs when an exception ends the writing, so a half-written package does not stay on
    // disk.
    if (!finished_ && !path_.empty()) ::unlink(path_.c_str());
}

// A large package streams to the disk behind the writer: it neither floods the page cache
// (whose fresh pages cost more than the copy) nor leaves one long flush for `finish`.
void PackageWriter::writeBack() {
    // Loops because skipZeros can pass several windows at once. With windows of 8 MiB, reaching 24
    // MiB starts the write of 16 to 24, then waits for 8 to 16 and drops it from the cache. So
    // about two windows stay cached. Results are ignored, as these calls only affect pacing.
    while (offset_ - startedTo_ >= kWritebackWindow) {
        (void)::sync_file_range(fd_, static_cast<off_t>(startedTo_), kWritebackWindow, SYNC_FILE_RANGE_WRITE);
        startedTo_ += kWritebackWindow;
        // The first window has no older one to wait for.
        if (startedTo_ < 2 * kWritebackWindow) continue;
        const auto older = static_cast<off_t>(startedTo_ - 2 * kWritebackWindow);
        (void)::sync_file_range(fd_, older, kWritebackWindow,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        (void)::posix_fadvise(fd_, older, kWritebackWindow, POSIX_FADV_DONTNEED);
    }
}

void PackageWriter::writeAll(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Pieces end on window borders: 10 MiB written from offset 5 MiB go out as 3 and then 7,
        // so writeBack can start each window as soon as it is full.
        const std::size_t piece = std::min(bytes.size() - done, kWritebackWindow - (offset_ % kWritebackWindow));
        ssize_t n = ::write(fd_, bytes.data() + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A used-up quota is reported as a full disk too.
            if (errno == ENOSPC || errno == EDQUOT) {
                throw PackageError(ErrorCode::DiskFull, "Disk full while writing " + path_.string());
            }
            throw PackageError(ErrorCode::Io, withSystemError("Cannot write package", path_.string(), errno));
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        done += static_cast<size_t>(n);
        offset_ += static_cast<std::uint64_t>(n);
        writeBack();
    }
}

// Seeking forward leaves a hole but does not lengthen the file by itself. The length comes with
// the next write, at the latest the directory in `finish`. offset_ must move along, or later
// header offsets would be wrong.
void PackageWriter::skipZeros(std::uint64_t bytes) {
    if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_CUR) < 0)
        throw PackageError(ErrorCode::Io, withSystemError("Cannot write package", path_.string(), errno));
    offset_ += bytes;
    writeBack();
}

// An ordinary entry, so its name is taken for later ones; the 0 stands for the current time.
void PackageWriter::writeFileHeader(std::string_view kind, std::string_view appVersion) {
    addBytes("halcyte-header.json", fileHeaderJson(std::string(kind), std::string(appVersion)), 0);
}

// Checks the writer's state and the name, then records where the entry starts. Nothing has been
// written yet, so a refused name leaves the file as it was.
PackageWriter::Written PackageWriter::beginEntry(std::string_view name, std::uint64_t size, FileTime writeTime) {
    if (fd_ < 0 || finished_) throw PackageError(ErrorCode::Io, "Cannot write package: " + path_.string() + " (it is already finished)");
    if (!isSafeRelativePath(name)) throw PackageError(ErrorCode::BadManifest, "Unsafe entry name " + std::string(name));
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // ASCII letters only
    }
    // "Docs/A.png" and "docs/a.png" count as the same entry, because they would collide where file
    // names ignore case. Other letters are compared byte for byte.
    if (!names_.insert(folded).second) throw PackageError(ErrorCode::BadManifest, "Duplicate entry " + std::string(name));
    Written entry;
    entry.name = std::string(name);
    entry.size = size;
    // Start of the local header, needed for the directory and for patching the checksum.
    entry.offset = offset_;
    entry.when = dosDateTime(writeTime ? writeTime : fileTimeNow());
    return entry;
}

void PackageWriter::writeLocalHeader(const Written& entry) {
    // A size equal to the marker needs ZIP64 as well, since that value in the 32-bit field tells
    // readers to look in the extra field.
    const bool zip64 = entry.size >= kZip64Marker32;
    std::string header;
    putU32(header, kLocalHeaderSignature);
    putU16(header, zip64 ? kVersionZip64 : kVersionStored);
    putU16(header, kUtf8NameFlag);  // names are always UTF-8
    putU16(header, 0);  // stored
    putU16(header, entry.when.time);
    putU16(header, entry.when.date);
    putU32(header, entry.crc);
    // Stored data has the same compressed and uncompressed size, hence the same value twice.
    putU32(header, zip64 ? kZip64Marker32 : static_cast<std::uint32_t>(entry.size));
    putU32(header, zip64 ? kZip64Marker32 : static_cast<std::uint32_t>(entry.size));
    putU16(header, static_cast<std::uint16_t>(entry.name.size()));
    // 2 bytes of tag, 2 of length and two 8-byte sizes make 20.
    putU16(header, zip64 ? 20 : 0);
    header += entry.name;
    if (zip64) {
        putU16(header, kZip64ExtraTag);
        putU16(header, 16);
        putU64(header, entry.size);
        putU64(header, entry.size);
    }
    writeAll(header);
}

std::string PackageWriter::addBytes(std::string_view name, std::string_view bytes, FileTime writeTime) {
    Written entry = beginEntry(name, bytes.size(), writeTime);
    // A large entry's digest is taken beside its checksum and writing.
    std::future<std::string> digest;
    // The thread reads the caller's bytes without a copy. If writing throws, the future's
    // destructor waits for the thread, so it does not outlast the call.
    if (bytes.size() >= kParallelDigestBytes) digest = std::async(std::launch::async, [bytes] { return sha256Hex(bytes); });
    entry.crc = crc32(bytes);
    writeLocalHeader(entry);
    writeAll(bytes);
    // Recorded only after the contents are written, so the directory does not list an entry that
    // failed halfway.
    written_.push_back(std::move(entry));
    return digest.valid() ? digest.get() : sha256Hex(bytes);
}

// Copies a regular file and returns the SHA-256 of its contents. The size goes into the header
// before the copy, so a source that grows or shrinks meanwhile makes the call fail.
std::string PackageWriter::addFile(std::string_view name, const std::filesystem::path& source, FileTime writeTime,
                                   const CopyProgress& progress) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot read", source.string(), errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot read", source.string(), errno));
    // No system call failed here, so errno has nothing to report and EISDIR is passed for whatever
    // is not a regular file.
    if (!S_ISREG(info.st_mode)) throw PackageError(ErrorCode::Io, withSystemError("Cannot read", source.string(), EISDIR));
    // fileTimeOf does not return 0, so beginEntry keeps this time and does not put the current one
    // in its place.
    if (writeTime == 0) writeTime = fileTimeOf(info.st_mtim);
    Written entry = beginEntry(name, static_cast<std::uint64_t>(info.st_size), writeTime);
    // The checksum is known only at the end: the local header gets it written back.
    writeLocalHeader(entry);
    Sha256 hash;
    std::string piece(kFilePieceBytes, '\0');
    std::string zeros;
    std::uint64_t done = 0;
    for (;;) {
        // A hole of a sparse source reads as zeros: they stay a hole in the package, neither read
        // nor written; the checksum continues over them in one step, the hash from memory.
        const off_t data = ::lseek(fd, static_cast<off_t>(done), SEEK_DATA);
        // A position at `done` means data starts right here. ENXIO means no data follows, so the
        // rest is a hole. Another error, as where holes are not supported, counts as no hole and
        // the bytes are read normally.
        const std::uint64_t holeEnd = data >= 0 ? static_cast<std::uint64_t>(data) : errno == ENXIO ? entry.size : done;
        // With data up to 1 MiB and again from 9 MiB, `done` = 1 MiB finds a hole of 8 MiB. An end
        // past the recorded size is not skipped but left to the read below, which notices the
        // growth.
        if (holeEnd > done && holeEnd <= entry.size) {
            if (zeros.empty()) zeros.assign(kFilePieceBytes, '\0');
            entry.crc = crc32UpdateZeros(entry.crc, holeEnd - done);
            // The hash has to see each zero byte: a 20 MiB hole is fed as 8, 8 and 4.
            for (std::uint64_t at = done; at < holeEnd;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), holeEnd - at));
                hash.update(zeros.data(), n);
                at += n;
                if (progress) progress(at, entry.size);
            }
            skipZeros(holeEnd - done);
            done = holeEnd;
            continue;
        }
        // The bytes up to the next hole (the end of the file is one), a piece at most.
        const off_t hole = ::lseek(fd, static_cast<off_t>(done), SEEK_HOLE);
        std::size_t want = piece.size();
        // Stops at the next hole so that its zeros are not read. If the search fails, `hole` is
        // negative and a full piece is asked for.
        if (hole > static_cast<off_t>(done)) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, static_cast<std::uint64_t>(hole) - done));
        // Reads at an explicit position, because the searches above move the descriptor's own one.
        const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PackageError(ErrorCode::Io, withSystemError("Short read", source.string(), errno));
        if (n == 0) break;
        const std::string_view bytes(piece.data(), static_cast<size_t>(n));
        done += bytes.size();
        // The source has grown: stop before writing more than the header announced. The comparison
        // after the loop then throws.
        if (done > entry.size) break;
        entry.crc = crc32Update(entry.crc, bytes.data(), bytes.size());
        hash.update(bytes.data(), bytes.size());
        writeAll(bytes);
        if (progress) progress(done, entry.size);
    }
    if (done != entry.size) throw PackageError(ErrorCode::Io, "Short read: " + source.string() + " (it changed while it was stored)");
    // Zip fields are little-endian: 0x12345678 is stored as 78 56 34 12.
    unsigned char crc[4] = {static_cast<unsigned char>(entry.crc), static_cast<unsigned char>(entry.crc >> 8),
                            static_cast<unsigned char>(entry.crc >> 16), static_cast<unsigned char>(entry.crc >> 24)};
    // 14 bytes precede the checksum: the 4-byte signature and five 2-byte fields, so a new field
    // order in writeLocalHeader must change this number. pwrite leaves the write position at the
    // end, where the next entry goes.
    if (::pwrite(fd_, crc, sizeof crc, static_cast<off_t>(entry.offset + 14)) != sizeof crc) {
        throw PackageError(ErrorCode::Io, withSystemError("Cannot patch package", path_.string(), errno));
    }
    written_.push_back(std::move(entry));
    return hash.finishHex();
}

void PackageWriter::finish() {
    if (fd_ < 0 || finished_) throw PackageError(ErrorCode::Io, "Cannot flush package: " + path_.string() + " (it is already finished)");
    // The directory starts where the last entry ends.
    const std::uint64_t directoryOffset = offset_;
    std::string directory;
    for (const Written& entry : written_) {
        const bool bigSize = entry.size >= kZip64Marker32;
        const bool bigOffset = entry.offset >= kZip64Marker32;
        std::string extra;
        // The extra field holds only the values whose 32-bit field carries the marker, sizes
        // before offset. A 5 GiB entry at offset 0 needs 16 bytes; a small one at 6 GiB needs 8.
        if (bigSize || bigOffset) {
            std::string values;
            if (bigSize) {
                putU64(values, entry.size);
                putU64(values, entry.size);
            }
            if (bigOffset) putU64(values, entry.offset);
            putU16(extra, kZip64ExtraTag);
            putU16(extra, static_cast<std::uint16_t>(values.size()));
            extra += values;
        }
        const std::uint16_t version = (bigSize || bigOffset) ? kVersionZip64 : kVersionStored;
        putU32(directory, kCentralHeaderSignature);
        putU16(directory, kVersionZip64);  // made by: MS-DOS attributes, ZIP64-aware
        putU16(directory, version);
        putU16(directory, kUtf8NameFlag);
        putU16(directory, 0);
        putU16(directory, entry.when.time);
        putU16(directory, entry.when.date);
        putU32(directory, entry.crc);
        putU32(directory, bigSize ? kZip64Marker32 : static_cast<std::uint32_t>(entry.size));
        putU32(directory, bigSize ? kZip64Marker32 : static_cast<std::uint32_t>(entry.size));
        putU16(directory, static_cast<std::uint16_t>(entry.name.size()));
        putU16(directory, static_cast<std::uint16_t>(extra.size()));
        putU16(directory, 0);  // comment
        putU16(directory, 0);  // disk
        putU16(directory, 0);  // internal attributes
        putU32(directory, 0);  // external attributes
        putU32(directory, bigOffset ? kZip64Marker32 : static_cast<std::uint32_t>(entry.offset));
        directory += entry.name;
        directory += extra;
    }
    const std::uint64_t count = written_.size();
    // Taken before the end records are appended to the same string, as they do not belong to the
    // directory's size.
    const std::uint64_t directorySize = directory.size();
    // One value that does not fit is enough. 65,535 entries already count, because that number is
    // the 16-bit marker.
    const bool zip64End = count >= kZip64Marker16 || directoryOffset >= kZip64Marker32 || directorySize >= kZip64Marker32;
    if (zip64End) {
        const std::uint64_t endOffset = directoryOffset + directorySize;
        putU32(directory, kZip64EndSignature);
        // The record's size field leaves out the signature and itself, 4 + 8 = 12 bytes.
        putU64(directory, kZip64EndSize - 12);
        putU16(directory, kVersionZip64);
        putU16(directory, kVersionZip64);
        putU32(directory, 0);
        putU32(directory, 0);
        putU64(directory, count);
        putU64(directory, count);
        putU64(directory, directorySize);
        putU64(directory, directoryOffset);
        putU32(directory, kZip64LocatorSignature);
        putU32(directory, 0);
        // The locator leads readers from the end of the file back to the 64-bit record, which
        // follows the directory directly.
        putU64(directory, endOffset);
        putU32(directory, 1);
    }
    putU32(directory, kEndOfDirectorySignature);
    putU16(directory, 0);
    putU16(directory, 0);
    // With a 64-bit record all four values carry markers, even those that would fit.
    putU16(directory, zip64End ? kZip64Marker16 : static_cast<std::uint16_t>(count));
    putU16(directory, zip64End ? kZip64Marker16 : static_cast<std::uint16_t>(count));
    putU32(directory, zip64End ? kZip64Marker32 : static_cast<std::uint32_t>(directorySize));
    putU32(directory, zip64End ? kZip64Marker32 : static_cast<std::uint32_t>(directoryOffset));
    putU16(directory, 0);
    writeAll(directory);
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        const int err = errno;
        fd_ = -1;
        throw PackageError(ErrorCode::Io, withSystemError("Cannot flush package", path_.string(), err));
    }
    fd_ = -1;
    // Reached only when the data is on disk and the file closed; until then the destructor would
    // delete it.
    finished_ = true;
}

// An existing file at `path` is emptied at once, and it is gone if the writer does not finish. The
// mode is narrowed by the process's umask.
PackageWriter createPackageFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot create package", path.string(), errno));
    return PackageWriter(fd, path);
}

}  // namespace k4pkg
