#pragma once
// Texture cache files (".hbc", magic "HBC1", version 1): one encoded mip chain per
// file, named after its key, written atomically and read through a read-only mapping.
// Every operation reports through its result and a short lower-case message; none
// throws for a bad file.

#include "image/texture_formats.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace texsvc {

inline constexpr std::size_t kCacheHeaderBytes = 128;
inline constexpr std::uint32_t kCacheVersion = 1;

// The texture cache folder the texture service is created with.
std::filesystem::path defaultCacheFolder();

// folder / key[0..1] / key.hbc
std::filesystem::path cacheFilePath(const std::filesystem::path& folder, const std::string& key);

// The whole file: header, level table, levels at 16-byte boundaries, zero padding.
std::vector<std::uint8_t> buildCacheFile(const MipSet& set);

// Validates a file held in memory; on success `out` describes it and points into it.
// Messages: "short header", "bad magic", "unknown version", "unknown format", "bad
// size", "bad fields", "short table", "other encoder", "bad mip table".
bool parseCacheFile(const std::uint8_t* data, std::uint64_t length, MipSet& out, std::string& error);

// Maps and validates the file and checks that it answers `request`. False with an
// empty message: no such file (a plain miss). False with a message ("cannot map",
// "key mismatch" or a validation message): the file was unusable, and is deleted when
// `deleteOnFailure` is set.
bool mapCacheFile(const std::filesystem::path& path, const EncodeRequest& request, MipSet& out, std::string& error,
                  bool deleteOnFailure);

// Writes through "<target>.<pid>.<tid>.partial" and a replacing rename (20 tries,
// waiting 10 × i ms after the i-th failure). Messages: "cannot create <path>",
// "write failed", "replace refused".
bool writeCacheFile(const std::filesystem::path& target, const MipSet& set, std::string& error);

// Sets the file's modification time to now; silent on failure.
void touchCacheFile(const std::filesystem::path& path);

// Replaces the wait between rename tries (tests count the waits instead of sleeping).
void setCacheRetryWaitForTests(std::function<void(int milliseconds)> wait);

}  // namespace texsvc
