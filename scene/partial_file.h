#pragma once
// One file of the session writer: written under "<target>.partial", optionally hashed
// on the way, gathered in a 4 MiB buffer, synced and put in place with one rename.

#include "scene/scene_key.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace session_writer {

// The flags a running writer thread shares with readers that wait for its files.
struct WriterFlags {
    std::atomic<std::uint8_t>* hurry = nullptr;       // a reader waits: leave background mode
    std::atomic<std::uint8_t>* background = nullptr;  // the thread is in background mode
};

// Points this thread's writer flags at a pair (or clears them with an empty pair).
void setThreadWriterFlags(WriterFlags flags);
WriterFlags threadWriterFlags();

// Background processing mode of the calling thread: lowest I/O class and CPU priority.
bool enterBackgroundMode();
void leaveBackgroundMode();
void setBelowNormalPriority();

class PartialFile {
public:
    PartialFile(const std::filesystem::path& target, bool hash);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void append(const void* data, std::size_t size);
    void writeRaw(const void* data, std::size_t size);
    // Writes what is buffered, syncs, closes and renames; the SHA-256 when hashing.
    std::string commit();

    std::uint64_t total() const { return total_; }
    // Byte counts of the writes that reached the file, for tests of the buffering.
    const std::vector<std::size_t>& writeSizes() const { return writeSizes_; }

private:
    std::filesystem::path target_;
    std::filesystem::path partial_;
    int fd_ = -1;
    std::unique_ptr<Sha256> hasher_;
    std::vector<unsigned char> buffer_;
    std::uint64_t total_ = 0;
    bool committed_ = false;
    std::vector<std::size_t> writeSizes_;
};

}  // namespace session_writer
