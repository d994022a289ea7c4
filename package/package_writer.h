#pragma once
// Writes a package: a ZIP archive of stored entries (ZIP64 records where sizes, offsets
// or the entry count need them), removed again unless it was finished.

#include "package/zip_format.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace k4pkg {

// (bytes done, bytes in all) of one entry being copied.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class PackageWriter {
public:
    PackageWriter(int fd, std::filesystem::path path);
    // Closes and removes the file unless `finish` completed.
    ~PackageWriter();
    PackageWriter(PackageWriter&& other) noexcept;
    PackageWriter& operator=(PackageWriter&&) = delete;
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Adds the first entry "halcyte-header.json" naming the format, version, kind and
    // application version.
    void writeFileHeader(std::string_view kind, std::string_view appVersion);
    // Adds a stored entry written at `writeTime` (0: now); returns the bytes' SHA-256.
    std::string addBytes(std::string_view name, std::string_view bytes, FileTime writeTime = 0);
    std::string addBuffer(std::string_view name, std::string_view bytes, FileTime writeTime = 0) {
        return addBytes(name, bytes, writeTime);
    }
    // Adds a stored entry with the bytes of the regular file `source`, read in pieces (the
    // holes of a sparse source are neither read nor written: they stay holes) and stamped
    // `writeTime` (0: the source's own last-write time); returns their SHA-256.
    // `progress` gets (bytes copied so far, the source's size) after every piece. A source
    // that cannot be opened fails with "Cannot read: " + its path, one that cannot be read
    // whole with "Short read: " + its path.
    std::string addFile(std::string_view name, const std::filesystem::path& source, FileTime writeTime = 0,
                        const CopyProgress& progress = {});
    std::string addFile(std::string_view name, const std::filesystem::path& source, const CopyProgress& progress) {
        return addFile(name, source, 0, progress);
    }
    // Writes the central directory, syncs and closes the file; it then stays.
    void finish();

private:
    struct Written {
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        std::uint32_t crc = 0;
        DosDateTime when;
    };
    Written beginEntry(std::string_view name, std::uint64_t size, FileTime writeTime);
    void writeLocalHeader(const Written& entry);
    void writeAll(std::string_view bytes);
    // Leaves `bytes` zero bytes as a hole, which the next bytes written extend the file over.
    void skipZeros(std::uint64_t bytes);
    void writeBack();

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t offset_ = 0;
    std::uint64_t startedTo_ = 0;  // bytes already sent to the disk
    std::vector<Written> written_;
    std::set<std::string> names_;
    bool finished_ = false;
};

// Creates (or overwrites) the package file; failure: "Cannot create package: " + path and
// the system's error number.
PackageWriter createPackageFile(const std::filesystem::path& path);

}  // namespace k4pkg
