/*
 * Writes one output file so that its target name is replaced only once the contents are complete
 * and synced: bytes go to a sibling name, commit renames it, and destruction without a commit
 * deletes it. Appended bytes are hashed and counted first, then small pieces gather in a buffer
 * while large ones go straight to the chunked write loop. The calling thread's writer flags set
 * the chunk size there and let a waiting reader lift the thread out of background mode between
 * chunks.
 */
#include "scene/partial_file.h"

#include "platform/os/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace session_writer {
namespace {

constexpr std::size_t kBufferBytes = 4194304;
constexpr std::size_t kDirectBytes = 1048576;
constexpr std::size_t kBackgroundChunk = 8388608;
constexpr std::size_t kChunk = 67108864;

// Held per thread, so one writer's mode does not affect another's. The pointers are borrowed: the
// atomics must outlive their use here.
thread_local WriterFlags currentFlags;

// I/O priority classes of ioprio_set.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;

bool setIoPriority(int value) {
    return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(::gettid()), value) == 0;
}

bool inBackground() { return currentFlags.background && currentFlags.background->load() != 0; }

}  // namespace

void setThreadWriterFlags(WriterFlags flags) { currentFlags = flags; }
WriterFlags threadWriterFlags() { return currentFlags; }

bool enterBackgroundMode() {
    const bool io = setIoPriority(kIoprioClassIdle << kIoprioClassShift);
    const bool cpu = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) == 0;
    return io && cpu;
}

void leaveBackgroundMode() {
    // The level sits below the class bits: (2 << 13) | 4 = 16388, best effort at level 4.
    setIoPriority((kIoprioClassBestEffort << kIoprioClassShift) | 4);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0);
}

void setBelowNormalPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5); }

PartialFile::PartialFile(const std::filesystem::path& target, bool hash) : target_(target), partial_(target) {
    partial_ += ".partial";
    if (hash) hasher_ = std::make_unique<Sha256>();
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // Decided once at open: a file opened in background keeps its synchronous writes even after
    // the thread leaves that mode.
    if (inBackground()) flags |= O_DSYNC;
    fd_ = ::open(partial_.c_str(), flags, 0644);
    if (fd_ < 0)
        throw std::runtime_error(partial_.string() + " cannot be created (error " + std::to_string(errno) + ")");
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    buffer_.reserve(kBufferBytes);
}

PartialFile::~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(partial_.c_str());
}

void PartialFile::append(const void* data, std::size_t size) {
    if (size == 0) return;
    if (hasher_) hasher_->update(data, size);
    total_ += size;
    // With 4,000,000 bytes buffered, a piece of 300,000 would pass 4,194,304, so the buffer is
    // written first to keep the byte order and the piece then goes out directly, small as it is.
    if (size < kDirectBytes && buffer_.size() + size <= kBufferBytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
        return;
    }
    if (!buffer_.empty()) {
        writeRaw(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    writeRaw(data, size);
}

void PartialFile::writeRaw(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    writeSizes_.push_back(size);
    while (size > 0) {
        // Tested before each chunk, so the switch waits for at most one 8 MiB background chunk.
        // Clearing the flag below also selects the larger chunk from here on.
        if (currentFlags.hurry && currentFlags.hurry->load() && inBackground()) {
            leaveBackgroundMode();
            setBelowNormalPriority();
            currentFlags.background->store(0);
        }
        const std::size_t chunk = std::min(size, inBackground() ? kBackgroundChunk : kChunk);
        std::size_t done = 0;
        while (done < chunk) {
            ssize_t n = ::write(fd_, p + done, chunk - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A return of 0 sets no errno, so it is reported as a full disk rather than with a
                // stale code.
                const int code = n < 0 ? errno : ENOSPC;
                throw std::runtime_error(partial_.string() + " could not be written (error " + std::to_string(code) +
                                         ": the disk may be full)");
            }
            done += static_cast<std::size_t>(n);
        }
        p += chunk;
        size -= chunk;
    }
}

std::string PartialFile::commit() {
    if (!buffer_.empty()) {
        writeRaw(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    // The data must be on disk before the rename makes it the target.
    int code = 0;
    if (::fsync(fd_) != 0) code = errno;
    // The descriptor is closed even after a failed sync, and the first error is the one reported.
    if (::close(fd_) != 0 && code == 0) code = errno;
    fd_ = -1;
    if (code != 0)
        throw std::runtime_error(partial_.string() + " could not be written (error " + std::to_string(code) +
                                 ": the disk may be full)");
    if (::rename(partial_.c_str(), target_.c_str()) != 0)
        throw std::runtime_error(target_.string() + " cannot be put in place (error " + std::to_string(errno) + ")");
    committed_ = true;
    os_files::syncFolder(target_.parent_path());
    return hasher_ ? hasher_->finishHex() : std::string();
}

}  // namespace session_writer
