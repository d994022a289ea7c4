#pragma once
// Version texts ("1.4.2", "V2.0", "1.5.0-rc-2+build.77") and their order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

struct VersionParts {
    std::vector<std::uint64_t> numbers;   // 3 or 4 entries when valid
    std::vector<std::string> prerelease;  // identifiers after the "-"
    bool valid = false;
};

// Never throws: a text that breaks a rule gives an invalid value.
VersionParts parseVersion(std::string_view text);

// -1 when a is lower, 0 when equal, 1 when a is higher. An invalid version is lower than
// every valid one, and two invalid versions are equal.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace halcyte_update
