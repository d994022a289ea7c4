#pragma once
// Text and path helpers. Inside the program text is UTF-8; these functions handle the
// places where UTF-16 is counted, cut or stored, and the Windows path forms found in
// stored data (drive letters, backslashes, the "\\?\" and "\\?\UNC\" long-path prefixes),
// as pure text functions that keep their Windows meaning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text_helpers {

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD (EF BF BD); empty gives empty.
std::string toUtf8(std::u16string_view wide);

// UTF-8 to UTF-16. Each invalid byte becomes U+FFFD (see bytesToWide, lenient pass).
std::u16string utf8ToWide(std::string_view utf8);

// Bytes of unknown encoding to UTF-16: strict UTF-8 when it decodes, else the given
// Windows code page (1252, 437, 932 …) when it decodes strictly, else UTF-8 decoded
// leniently with U+FFFD for every byte that does not start a valid sequence.
std::u16string bytesToWide(std::string_view bytes, unsigned codePage);

// Each UTF-16 unit below 128 as that byte, every other unit as "?".
std::string toAsciiLossy(std::u16string_view wide);

// Exact prefix test (no case folding); an empty prefix always matches.
bool startsWith(std::u16string_view textValue, const char16_t* prefix);

// "\\?\UNC\server\share" -> "\\server\share"; "\\?\C:\x" -> "C:\x"; others unchanged.
std::u16string stripLongPathPrefix(const std::u16string& path);

// Paths of 200 or more units get the long-path prefix ("\\?\UNC\" for "\\server\…").
std::u16string addLongPathPrefix(const std::u16string& path);

// True for UNC forms ("\\server\share", "//server/share"), also behind a long-path
// prefix ("\\?\UNC\…"). A long local path ("\\?\C:\x") is not a network path. Drive
// letters never name a network drive here: Linux has no mapped drives, so a stored
// "X:\…" path is treated as local.
bool isNetworkPath(const std::u16string& path);

// The system text of a Windows error code without its final full stop, followed by
// " (error N)". Known Windows codes come from a table of the texts the program prints;
// other codes are read as errno values (strerror); unknown ones give "Windows error".
std::u16string windowsErrorText(std::uint32_t code);

// The Windows error code that stands for an errno value (ENOENT -> 2, EACCES -> 5 …);
// values without a Windows counterpart are returned unchanged.
std::uint32_t windowsErrorFromErrno(int errnoValue);

// Removes spaces, tabs, carriage returns and line feeds from both ends.
std::u16string trimWhitespace(const std::u16string& value);

}  // namespace text_helpers
