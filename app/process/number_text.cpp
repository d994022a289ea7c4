/*
 * Turns option texts into numbers and numbers into text, whatever locale the program has set. The
 * two whole-text readers answer none for a text they cannot use to its end. leadingInteger gives a
 * number for any text, so its caller cannot tell "0" from a text without digits.
 */
#include "app/process/number_text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace number_text {
namespace {

// Created on first use and kept until the process ends.
locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::optional<double> wholeDouble(std::string_view textValue) {
    if (textValue.empty()) return std::nullopt;
    // strtod_l needs a terminating zero, which a string_view does not promise.
    std::string copy(textValue);
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    if (end == copy.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::optional<std::uint64_t> wholeDigits(std::string_view textValue) {
    if (textValue.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : textValue) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value never wraps: 18446744073709551615 is accepted and
        // 18446744073709551616 gives none.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::int32_t leadingInteger(std::string_view textValue) {
    std::size_t i = 0;
    while (i < textValue.size() && (textValue[i] == ' ' || (textValue[i] >= '\t' && textValue[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < textValue.size() && (textValue[i] == '+' || textValue[i] == '-')) negative = textValue[i++] == '-';
    long long value = 0;
    for (; i < textValue.size() && textValue[i] >= '0' && textValue[i] <= '9'; ++i) {
        // Digits past this bound are skipped, which keeps the value far from overflow yet beyond
        // the 32-bit range, so the clamp below still applies.
        if (value < (1LL << 40)) value = value * 10 + (textValue[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::string formatGeneral(double value, int significantDigits) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
    return std::string(buffer, result.ptr);
}

}  // namespace number_text
