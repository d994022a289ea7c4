#pragma once
// The save discipline of documents: checks before writing (free space, replaceability)
// and the replace itself, which keeps the old content as a backup. The temporary file
// beside the target is a PendingOutput's; a document writer commits it through
// replaceFileSafely.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace storage {

// Margin every save must leave free on its volume, beyond its own bytes.
constexpr std::uint64_t kFreeSpaceMarginBytes = 64ull << 20;

// target + ".bak".
std::filesystem::path backupPath(const std::filesystem::path& target);
// The first of target + ".scene.bak", ".scene-2.bak", ".scene-3.bak" … that does not
// exist: a backup that no later save overwrites.
std::filesystem::path uniqueBackupPath(const std::filesystem::path& target);
// UTC now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcTimestamp();
std::string utcTimestampOf(std::int64_t unixSeconds);

// Throws "Not enough free disk space to save: …" when the target's volume has fewer
// than `bytes` plus the margin free to this user. A failed query skips the check.
void ensureFreeDiskSpace(const std::filesystem::path& target, std::uint64_t bytes);
// The check itself, for a known number of free bytes in `folder`.
void checkFreeDiskSpace(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t freeBytes);

// Throws when an existing target cannot be replaced: open (locked) in another program,
// or read-only / not permitted.
void ensureReplaceable(const std::filesystem::path& target);

// Moves `temporary` onto `target`. An existing target's old content stays in `backup`
// (default: backupPath(target)); a new target is never overwritten by a file that
// appeared meanwhile. Throws and leaves the target unchanged on failure; the temporary
// stays for its PendingOutput to remove.
//   out.commit([&](const auto& temporary, const auto& target) { replaceFileSafely(temporary, target); });
void replaceFileSafely(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       const std::optional<std::filesystem::path>& backup = std::nullopt);

}  // namespace storage
