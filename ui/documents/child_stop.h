#pragma once
// Stopping a child of the studio that watches a cancel file: the file is written, and a
// child that has not ended a grace time later is ended with its whole process group.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace documents {

inline constexpr std::uint64_t kCancelGraceMs = 3000;

// Writes the (empty) cancel file, waits for the child, ends its group once `graceMs` have
// passed, and answers its exit code once it has been reaped. `whileWaiting` runs between
// looks (reading the child's output, for one).
int stopChildThroughCancelFile(int pid, const std::filesystem::path& cancelFile, std::uint64_t graceMs,
                               const std::function<void()>& whileWaiting = {});

}  // namespace documents
