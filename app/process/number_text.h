#pragma once
// Numbers read from and written to option texts, always in the C locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace number_text {

// The whole text as one floating-point number in C library syntax (leading blanks,
// sign, exponent, "inf", "nan" as strtod reads them); none for an empty text or
// trailing characters.
std::optional<double> wholeDouble(std::string_view textValue);

// The whole text as an unsigned decimal number of digits only, without overflow.
std::optional<std::uint64_t> wholeDigits(std::string_view textValue);

// Leading integer the way atoi reads one: blanks, an optional sign, then digits;
// anything after them is ignored, no digits give 0; clamped to the 32-bit range.
std::int32_t leadingInteger(std::string_view textValue);

// printf "%.<digits>g" in the C locale.
std::string formatGeneral(double value, int significantDigits);

}  // namespace number_text
