#pragma once
// The structure of a Live Link line read without the object model: where its strings end
// and where a top-level member's value is written. Large host answers are mostly one long
// string, so the strings are skipped a block at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The offset of the quote that closes the JSON string whose opening quote is at `open`, or
// the line's size when the string does not end.
std::size_t jsonStringEnd(std::string_view line, std::size_t open);

// The text of the value of the top-level member `key` (a name without escapes) of a line
// that holds one JSON object, exactly as written (without the white space around it). None
// when the member is missing or written more than once, or when any top-level name is
// written with escapes (the object model may then read another member under that name).
std::optional<std::string_view> topLevelMemberText(std::string_view line, std::string_view key);

// The line with the text of every string value longer than `longest` bytes below the top
// level left out (the value becomes ""), for reading the rest with the object model (the
// members of the line's object stay whole). Only a string without
// backslashes and control characters is left out: what the object model would refuse in a
// string stays for it to refuse (the line's UTF-8 is checked before). None when no string
// was left out.
std::optional<std::string> withoutLongStrings(std::string_view line, std::size_t longest);
