#pragma once
// Whole JSON files that the studio reads at start-up (settings, recent lists).

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

// Reads the file and parses it as a JSON object. A missing file, one larger than
// `sizeLimit` bytes, unparsable text or a value other than an object gives an empty
// (null) result; nothing is thrown for those. The last 8 files read are kept: a file of
// the same size and write time is answered from memory (a ninth file empties the cache); a
// file written in the last two seconds is not kept, since a rewrite within the file system's
// timestamp step keeps both.
nlohmann::json readJsonFile(const std::filesystem::path& path, std::uintmax_t sizeLimit);

// Files the cache holds now, and forgetting them (tests).
std::size_t cachedJsonFileCount();
// How many times a file was read from disk since the start (tests).
std::uint64_t jsonFileDiskReads();
void clearJsonFileCache();
