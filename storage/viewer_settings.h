#pragma once
// The studio's per-user preferences: `viewer.ini` in the settings folder, one section
// "viewer", every value a text. Nothing is held in memory: a feature reads its key
// when it needs it and writes it the moment the user changes it. Without a settings
// folder every read gives its default and every write is dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// The settings folder (the roaming folder), created when missing. The first time it is
// created, the old settings folder beside it ("K4 Pentrax") is copied in once: plain
// folders and regular files only, never through a link, skipping files that exist.
// Errors are ignored; empty when no roaming folder can be named.
std::filesystem::path settingsFolder();
// settingsFolder() / "viewer.ini"; empty when the folder is empty.
std::filesystem::path viewerIniPath();
// Where viewer.ini would be, without creating or copying anything (the start-up read).
std::filesystem::path viewerIniLocation();

// The value of the key, cut to 2047 UTF-16 units; `fallback` when the key, the file or
// the path is missing.
std::string readViewerSetting(std::string_view key, std::string_view fallback);
// Writes the key; failures are not reported.
void writeViewerSetting(std::string_view key, std::string_view value);
// The key as a strict integer inside [minimum, maximum], else `fallback`.
int readViewerInt(std::string_view key, int fallback, int minimum, int maximum);

// The readings the features use.
// On unless the text is exactly "0".
bool flagOnUnlessZero(std::string_view text);
// On only when the text is exactly "1".
bool flagOnlyIfOne(std::string_view text);
// Optional sign and decimal digits; none when no digit was read; the rest is ignored.
std::optional<long long> strictInteger(std::string_view text);
// The leading decimal integer, 0 when there is none.
long long leadingInteger(std::string_view text);
// The leading decimal floating-point number (blanks first, then an optional sign);
// none when nothing was read.
std::optional<double> leadingNumber(std::string_view text);

}  // namespace storage
