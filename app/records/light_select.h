#pragma once
// Light select groups: the beauty split into one image per group of light
// sources. The groups are written as a short text ("Key=sun,l0|Fill=l1,l2"),
// held in the output options and typed by users.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LightSelectGroup {
    std::string name;  // 1 to 32 characters from A-Z, a-z, 0-9, "_" and "-"
    bool sun = false;
    bool environment = false;
    bool emissive = false;
    bool lights = false;        // the scene's lights as a whole
    bool viewerLights = false;  // the lights added in the studio as a whole
    std::vector<std::int32_t> lightNumbers;        // single scene lights, zero-based
    std::vector<std::int32_t> viewerLightNumbers;  // single viewer lights, zero-based

    friend bool operator==(const LightSelectGroup&, const LightSelectGroup&) = default;
};

inline constexpr std::size_t kMaxLightSelectGroups = 64;

// Parses a light select text. "auto" (any case) gives the five default groups,
// "each" (any case) the single group "each". Fails with std::invalid_argument
// carrying one English sentence.
std::vector<LightSelectGroup> parseLightSelectGroups(std::string_view text);

// The canonical text of a list; a lone group named exactly "each" is "each".
std::string formatLightSelectGroups(const std::vector<LightSelectGroup>& groups);

// Claims a member that only one group of a text may hold: fails with
// "Light select member in two groups: " and the member when already claimed.
void claimLightSelectMember(std::string_view member, bool& claimed);
