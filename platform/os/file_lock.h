#pragma once
// Files held open with an exclusive flock to say "in use" for as long as the holder
// lives. Others probe with a non-blocking lock and never delete first; the kernel
// drops the lock when the holder ends, however it ends, so a reused process id never
// looks like a live holder.

#include <filesystem>
#include <string_view>

namespace os_lock {

// An open descriptor with LOCK_EX held; closing it releases the lock.
class HeldFile {
public:
    HeldFile() = default;
    explicit HeldFile(int fd) : fd_(fd) {}
    HeldFile(HeldFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { release(); }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void release();

private:
    int fd_ = -1;
};

// Creates `path` with `contents` and the lock already held: the file is written and
// locked under a temporary sibling name and then renamed into place, so no one can
// find it unlocked. `error` receives errno on failure (an invalid result).
HeldFile createLockedFile(const std::filesystem::path& path, std::string_view contents, int& error);

enum class Probe {
    Acquired,  // the file exists and no one held it: the lock is now ours
    Busy,      // another open file holds the lock
    Missing,   // there is no such file
    Failed     // it exists but cannot be opened or locked (see `error`)
};

struct ProbeResult {
    Probe probe = Probe::Failed;
    HeldFile file;  // valid when Acquired
    int error = 0;
};

// Opens an existing file and tries LOCK_EX without waiting.
ProbeResult tryLockExisting(const std::filesystem::path& path);

}  // namespace os_lock
