#pragma once
// Comparing and searching names without regard to letter case, for every script: each character is taken
// to its upper case under the C.UTF-8 locale, whatever locale the process runs in. Camera
// groups, and any other name the user may type in another case, compare through this.

#include <string>
#include <string_view>

namespace text_case {

// Upper case of one code point under C.UTF-8 (the code point itself when it has none).
char32_t toUpper(char32_t cp);

// Lower case of one code point under C.UTF-8 (the code point itself when it has none).
char32_t toLower(char32_t cp);
// The text with every code point lower-cased (invalid bytes become U+FFFD).
std::string lowerCase(std::string_view text);

// True when both texts have the same characters once each is upper-cased. Invalid UTF-8
// bytes count as U+FFFD each, so two different invalid bytes compare alike.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace text_case
