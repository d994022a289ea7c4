/*
 * Turns version texts into numbers and pre-release identifiers, and puts two such texts in order.
 * compareVersions parses both texts, then decides at the first difference: validity, numbers,
 * presence of a pre-release, identifiers, and last the count of identifiers. The views used while
 * parsing point into the caller's text, while the identifiers returned are copies.
 */
#include "services/update/version_text.h"

#include <algorithm>

namespace halcyte_update {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives at least one part and keeps empty ones: "1..2" gives "1", "" and "2", which lets
// parseVersion reject doubled, leading or trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Compares two runs of decimal digits as unsigned numbers of any length.
int compareDigitRuns(std::string_view a, std::string_view b) {
    // In a run of zeros the search gives npos, and min then cuts the whole run, so "000" and "0"
    // both become empty and equal. Without leading zeros the longer run is the larger number, so
    // nothing has to be converted and nothing can overflow.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

size_t digitRunStart(std::string_view text) {
    size_t start = text.size();
    while (start > 0 && isDigit(text[start - 1])) --start;
    return start;
}

// Identifiers of digits alone rank below the others. Two that share the text before a trailing
// digit run compare by that number: "rc9" is below "rc10", where plain text order would put "rc10"
// first.
int compareIdentifiers(std::string_view a, std::string_view b) {
    bool numericA = allDigits(a), numericB = allDigits(b);
    if (numericA && numericB) return compareDigitRuns(a, b);
    if (numericA != numericB) return numericA ? -1 : 1;
    size_t runA = digitRunStart(a), runB = digitRunStart(b);
    if (runA < a.size() && runB < b.size() && a.substr(0, runA) == b.substr(0, runB))
        return compareDigitRuns(a.substr(runA), b.substr(runB));
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

VersionParts parseVersion(std::string_view text) {
    VersionParts invalid;
    text = trim(text);
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // The build part is cut off before the search for a dash, since it may hold one itself:
    // "1.0+a-b" has no pre-release.
    text = text.substr(0, text.find('+'));
    std::string_view core = text, prerelease;
    bool hasPrerelease = false;
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        prerelease = text.substr(dash + 1);
        hasPrerelease = true;
        if (prerelease.empty()) return invalid;
    }
    if (core.empty()) return invalid;
    VersionParts parts;
    for (std::string_view component : split(core, '.')) {
        // Eighteen digits stay below 2^64, so stoull cannot overflow and throw.
        if (component.empty() || component.size() > 18 || !allDigits(component)) return invalid;
        parts.numbers.push_back(std::stoull(std::string(component)));
    }
    if (parts.numbers.size() > 4) return invalid;
    while (parts.numbers.size() < 3) parts.numbers.push_back(0);
    if (hasPrerelease) {
        for (std::string_view identifier : split(prerelease, '.')) {
            if (identifier.empty()) return invalid;
            for (char c : identifier)
                if (!isDigit(c) && !isLetter(c) && c != '-') return invalid;
            parts.prerelease.emplace_back(identifier);
        }
    }
    parts.valid = true;
    return parts;
}

int compareVersions(std::string_view a, std::string_view b) {
    VersionParts left = parseVersion(a), right = parseVersion(b);
    if (!left.valid || !right.valid) return left.valid == right.valid ? 0 : left.valid ? 1 : -1;
    size_t count = std::max(left.numbers.size(), right.numbers.size());
    for (size_t i = 0; i < count; ++i) {
        std::uint64_t x = i < left.numbers.size() ? left.numbers[i] : 0;
        std::uint64_t y = i < right.numbers.size() ? right.numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal numbers a release is above its pre-releases: "1.5.0" is higher than "1.5.0-rc".
    if (left.prerelease.empty() || right.prerelease.empty()) {
        if (left.prerelease.empty() == right.prerelease.empty()) return 0;
        return left.prerelease.empty() ? 1 : -1;
    }
    size_t shared = std::min(left.prerelease.size(), right.prerelease.size());
    for (size_t i = 0; i < shared; ++i)
        if (int order = compareIdentifiers(left.prerelease[i], right.prerelease[i])) return order;
    // When all shared identifiers are equal the longer list wins: "1.0.0-rc" is below
    // "1.0.0-rc.1".
    if (left.prerelease.size() == right.prerelease.size()) return 0;
    return left.prerelease.size() < right.prerelease.size() ? -1 : 1;
}

}  // namespace halcyte_update
