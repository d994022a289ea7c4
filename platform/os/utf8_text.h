#pragma once
// UTF-8 and UTF-16 primitives shared by every part of the program: strict decoding,
// encoding, validity, repair, conversion both ways, and measuring, cutting and ordering
// UTF-8 text by its UTF-16 code units. Strict means no overlong forms, no surrogates and
// nothing past U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8_text {

inline constexpr char32_t kReplacement = 0xFFFD;

// How invalid bytes are replaced by U+FFFD: one for every byte that does not start a
// valid sequence, or one for every maximal part of a sequence that could have begun a
// valid one (at least one byte).
enum class Repair { eachByte, eachSequence };

// Decodes one strictly valid sequence at `pos`: its length, or 0 when the bytes there do
// not form one (`cp` is then unchanged).
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp);

// Decodes one character at `pos`, giving U+FFFD for an invalid sequence: the number of
// bytes consumed, at least one.
std::size_t decodeOrReplace(std::string_view text, std::size_t pos, char32_t& cp, Repair repair);

void appendUtf8(std::string& out, char32_t cp);
void appendUtf16(std::u16string& out, char32_t cp);

bool isValid(std::string_view text);

// The text as valid UTF-8, invalid bytes replaced as `repair` says.
std::string repair(std::string_view text, Repair repair);

std::u16string toUtf16(std::string_view utf8, Repair repair);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view utf16);

// Number of UTF-16 code units of the text once repaired.
std::size_t utf16Length(std::string_view utf8, Repair repair);

// The longest prefix of at most `units` UTF-16 units (an invalid byte counts as one). A
// character outside the basic plane that would be split in half is left out whole.
std::string cutUtf16(std::string_view utf8, std::size_t units);

// Ordinal comparison of the UTF-16 code units of the repaired texts (shorter first on a
// common prefix): negative, zero or positive.
int compareUtf16(std::string_view a, std::string_view b, Repair repair);

}  // namespace utf8_text
