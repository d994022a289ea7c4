#pragma once
// The structure of a Live Link line read without the object model: where its strings end
// and where a top-level member's value is written. Large host answers are mostly one long
// string, so the strings are skipped a block at a time.

#include <cstddef>
#include <optional>
#include <string_view>

// The offset of the quote that closes the JSON string whose opening quote is at `open`, or
// the line's size when the string does not end.
std::size_t jsonStringEnd(std::string_view line, std::size_t open);

// The text of the value of the top-level member `key` (a name without escapes) of a line
// that holds one JSON object, exactly as written (without the white space around it). None
// when the member is missing or written more than once, or when any top-level name is
// written with escapes (the object model may then read another member under that name).
std::optional<std::string_view> topLevelMemberText(std::string_view line, std::string_view key);
