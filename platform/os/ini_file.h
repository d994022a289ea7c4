#pragma once
// Private-profile INI files (`storage.ini`, `viewer.ini`, `account.ini`) with the
// read and write behaviour of the Windows profile functions:
// - section and key names match without regard to letter case;
// - blanks around names and values are dropped, and one pair of matching quotes
//   around a value is removed;
// - files are read as UTF-16 (either byte order, with a byte-order mark), UTF-8
//   (with or without a mark) or, failing that, Windows-1252;
// - a write keeps the file's encoding; a new file is UTF-16LE with a byte-order
//   mark; every write replaces the file through a temporary sibling and a rename.
// Values are UTF-8 in the program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini_file {

enum class Encoding { Utf16Le, Utf16Be, Utf8Bom, Ansi };

// The value of [section] key, or `fallback` when the file, section or key is missing.
// When `maxChars` is not 0 the result is cut to at most maxChars - 1 UTF-16 units, as
// a profile read into a buffer of that many characters would be.
std::string readString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view fallback, size_t maxChars = 0);

// The value as an integer the way the profile functions read one: optional minus sign
// and leading decimal digits (or "0x" hexadecimal); no digits gives 0; a missing key
// gives `fallback`.
long long readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  long long fallback);

// Key names of a section, in file order.
std::vector<std::string> readKeys(const std::filesystem::path& file, std::string_view section);

// Sets [section] key=value (creating the file, section or key as needed); a value of
// none removes the key. Returns false when the file cannot be written.
bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value);

// Removes a whole section. Returns false when the file cannot be written.
bool deleteSection(const std::filesystem::path& file, std::string_view section);

// Encoding detection and conversion of a whole file's bytes.
Encoding detectEncoding(std::string_view bytes);
std::string decodeToUtf8(std::string_view bytes);
std::string encodeFromUtf8(std::string_view utf8, Encoding encoding);

}  // namespace ini_file
