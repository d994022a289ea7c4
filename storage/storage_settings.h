#pragma once
// storage.ini, section [storage]: the cache folder and the size cap as the user chose
// them. The file is UTF-16LE with a byte-order mark once the program has written it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace storage {

// The roaming data folder joined with "storage.ini"; empty when there is none.
std::filesystem::path storageSettingsPath();

struct StorageSettings {
    std::string cacheFolder;   // as stored (untrimmed); empty: the default cache root
    std::uint32_t capGB = 0;   // 0: the default cap
};
// Missing file, section or keys give the defaults.
StorageSettings readStorageSettings(const std::filesystem::path& file);

// Writes cacheFolder and cacheCapGB (0 as an empty value). True when both were written.
bool writeStorageSettings(const std::filesystem::path& folder, std::uint64_t capGB);

// Converts `file` to UTF-16LE with a byte-order mark (UTF-8 with or without a mark,
// or the ANSI code page, decoded first); a missing file becomes one holding only the
// mark. The conversion replaces the file through a synced temporary and a rename.
bool ensureUnicodeIni(const std::filesystem::path& file);

}  // namespace storage
