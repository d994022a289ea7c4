#pragma once
// UTF-16 views of UTF-8 text for the animation formats: their text limits count
// UTF-16 code units and host camera tracks sort in UTF-16 code-unit order.

#include <string>
#include <string_view>

namespace anim {

// True when the text is valid UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view text);
// The text as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string repairUtf8(std::string_view text);
std::u16string toUtf16(std::string_view utf8);
// Number of UTF-16 code units of the (repaired) text.
std::size_t utf16Length(std::string_view utf8);
// Negative, zero or positive as a sorts before, with or after b in UTF-16 code-unit order.
int compareUtf16(std::string_view a, std::string_view b);

}  // namespace anim
