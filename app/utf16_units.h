#pragma once
// Text is kept as UTF-8, but some limits and orders are defined on UTF-16 code
// units (name lengths, cuts, ordinal sorting). These helpers measure, cut and
// compare UTF-8 text by its UTF-16 units without converting it. A byte that does
// not start a valid UTF-8 sequence counts as one unit (it would become U+FFFD).

#include <cstddef>
#include <string>
#include <string_view>

namespace utf16_units {

// Number of UTF-16 code units of the text.
std::size_t length(std::string_view utf8);

// The longest prefix of at most `units` UTF-16 units. A character outside the
// basic plane that would be split in half is left out whole.
std::string cut(std::string_view utf8, std::size_t units);

// Ordinal comparison of the UTF-16 code units (shorter first on a common
// prefix): negative, zero or positive.
int compare(std::string_view a, std::string_view b);

}  // namespace utf16_units
