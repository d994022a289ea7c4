#pragma once
// A named gate shared by processes: every holder keeps a shared flock on one lock
// file, so the gate exists while any holder lives (a crashed holder releases it with
// its descriptors). Others only probe it and never delete the file.

#include <filesystem>

namespace os_locks {

// One process's hold of a gate; releases it when destroyed.
class GateHold {
public:
    GateHold() = default;
    ~GateHold() { release(); }
    GateHold(GateHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    GateHold& operator=(GateHold&& other) noexcept;
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

    // Takes a shared hold on the lock file (created 0600 when missing); false on failure.
    bool take(const std::filesystem::path& lockFile);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// True while any process (this one included) holds the gate.
bool isGateHeld(const std::filesystem::path& lockFile);

}  // namespace os_locks
