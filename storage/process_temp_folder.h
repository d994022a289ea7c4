#pragma once
// Private temp folders: each process works in "<pid>-<ms since boot, hex>" under the
// cache root's "temp" folder (else under {user temp}/Halcyte-temp), holding the
// folder's ".owner" file locked for its whole life. A sweep removes the folders whose
// owner file no one holds any more, and owner-less ones once they are old enough.

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace storage {

// An owner-less temp folder is swept only this long after its last write.
inline constexpr std::chrono::seconds kOwnerlessTempFolderAge{600};
inline constexpr const char* kOwnerFileName = ".owner";

// This process's temp folder, created (with its locked owner file) on the first call.
// Falls back to the user temp root itself, unowned, when no root can hold one.
std::filesystem::path createProcessTempFolder();

// At exit: deletes this process's temp folder and gives up its owner file, once. A
// process that fell back to the user temp root deletes nothing.
void releaseProcessTempFolder();

// Removes the stale temp folders directly under `root`; answers the bytes they held.
// Throws std::filesystem::filesystem_error when listing `root` fails midway.
std::uint64_t sweepStaleTempFolders(const std::filesystem::path& root);

}  // namespace storage
