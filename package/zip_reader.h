#pragma once
// Reads a stored (uncompressed) ZIP or ZIP64 archive: its central directory, and the
// bytes of one entry with its size, bounds and CRC-32 checked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace k4pkg {

struct ZipEntry {
    std::string name;  // UTF-8, as stored
    std::uint64_t headerOffset = 0;  // of the local header
    std::uint64_t size = 0;          // uncompressed; a stored entry's data has the same size
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
};

// Bytes read from an entry at most at a time: small enough for a piece to stay in the
// processor's cache while it is checked, hashed and written.
constexpr size_t kReadPieceBytes = 1u << 20;

class ZipReader {
public:
    // Takes ownership of `fd` (open for reading) and reads the central directory.
    // Throws PackageError ("not-a-package", "corrupt-file") for a file that is not a
    // ZIP archive or whose directory is short or damaged.
    ZipReader(int fd, std::string displayPath);
    ~ZipReader();
    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&& other) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The entry whose name equals `name` byte for byte, or null.
    const ZipEntry* find(std::string_view name) const;
    // The whole entry; see the header of this file for the checks.
    std::string read(const ZipEntry& entry, std::uint64_t limit) const;
    // Hands the entry's bytes to `sink` in pieces of at most kReadPieceBytes, checking
    // bounds and the CRC-32 at the end.
    void readInPieces(const ZipEntry& entry, const std::function<void(const char*, size_t)>& sink) const;
    // The same, reading the pieces into `pieces[0]`, `pieces[1]`, … in turn (each grown as
    // needed): a sink may go on using a piece until it returns from the call that hands over
    // the piece `pieceCount - 1` later, and the caller's buffers outlive this call.
    void readInPieces(const ZipEntry& entry, std::string* pieces, size_t pieceCount,
                      const std::function<void(const char*, size_t)>& sink) const;
    // Writes the entry's bytes to the file `target` (its folders created, an existing file
    // truncated) and returns their SHA-256. `progress` gets (bytes written, entry size)
    // after every piece. A failure leaves the partial file: callers unpack into a folder
    // of their own.
    std::string extract(const ZipEntry& entry, const std::filesystem::path& target,
                        const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {}) const;
    std::uint64_t fileSize() const { return fileSize_; }

private:
    void readDirectory();
    std::uint64_t dataOffset(const ZipEntry& entry) const;

    int fd_ = -1;
    std::string displayPath_;
    std::uint64_t fileSize_ = 0;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string_view, size_t> byName_;  // first entry of each name
};

// Opens a package file for reading with its directory read. A missing file throws
// "not-found" with "Package not found: " + path; other open failures "Cannot open package: " +
// path and the system's error number.
ZipReader openPackageFile(const std::filesystem::path& path);

}  // namespace k4pkg
