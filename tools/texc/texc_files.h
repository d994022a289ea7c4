#pragma once
// The file helpers every mode of k4texc uses: reads that come back whole or throw, the
// CRC-32 of a byte range, positioned writes of a file being built, and the final
// replacement of an output by one rename.

#include "scene/texture_bc_cache.h"
#include "storage/pending_output.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace texc {

using ReadHandle = texture_bc::FileHandle;

// Largest single read of a file (positioned reads), and of standard input.
inline constexpr std::uint64_t kMaxFileRead = 64ull << 20;
inline constexpr std::uint64_t kMaxStreamRead = 16ull << 20;

// Opens an existing file for reading with the sequential-scan hint, or throws
// "Cannot open <path>". Readers never block writers here, so the flag only documents intent.
ReadHandle openForRead(const std::filesystem::path& path, bool allowSharedWrite = false);
// Exactly `count` bytes at `offset`, in reads of at most kMaxFileRead, or throws "Short read".
void readAt(const ReadHandle& file, std::uint64_t offset, void* buffer, std::uint64_t count);
// Exactly `count` bytes from the descriptor's position, in reads of at most kMaxStreamRead;
// false when it fails or ends first. Partial reads are continued.
bool readAll(int fd, void* buffer, std::uint64_t count);
// Size and last-write time (a FILETIME count) of an open file; throws "Short read".
std::uint64_t fileSizeOf(const ReadHandle& file);
std::uint64_t fileTimeOf(const ReadHandle& file);

// The CRC-32 of zlib and PNG over [offset, offset + count) of a file (0 for no bytes).
std::uint32_t fileRangeCrc32(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t count);

// A path as the narrow text messages carry.
inline std::string narrow(const std::filesystem::path& path) { return path.string(); }
// `path` with a suffix appended to its last component.
std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix);

// A file written at positions (from any thread, to distinct ranges), with a sticky
// failure flag that is checked once the file is complete.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens for writing, created when missing and emptied; false when it cannot be opened.
    bool open(const std::filesystem::path& path);
    void write(std::uint64_t offset, const void* data, std::uint64_t count);
    void writeZeros(std::uint64_t offset, std::uint64_t count);
    bool failed() const { return failed_; }
    // Closes the file; false when a write or the close failed.
    bool close();

private:
    int fd_ = -1;
    bool failed_ = false;
};

// A file built under "<target>.partial" that replaces the target by one rename when it is
// complete. Destroyed before commit(), it removes the partial file and the target keeps its
// old content.
class PartialOutput : public OutputFile {
public:
    // Creates (or empties) "<target>.partial"; throws "Cannot write <partial path>".
    explicit PartialOutput(const std::filesystem::path& target);

    const std::filesystem::path& path() const { return pending_->temporaryPath(); }
    const std::filesystem::path& target() const { return pending_->targetPath(); }

    // Closes (throws `failureText` when anything failed), syncs and renames the partial file
    // over the target in one step: readers see the old file or the new one, never none. A
    // failed rename throws a file-system error "rename" with both paths.
    void commit(const std::string& failureText);

private:
    std::unique_ptr<PendingOutput> pending_;
};

}  // namespace texc
