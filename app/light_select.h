#pragma once
// Light select groups: which light sources each light select image collects, and the
// compact text form users type ("Key=sun,l0|Fill=l1,l2|Rest=env,emissive,lights,user").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LightSelectGroup {
    std::string name;  // 1 to 32 of A-Z a-z 0-9 _ -
    bool sun = false;
    bool environment = false;
    bool emissive = false;
    bool lights = false;        // the scene's lights as a whole
    bool viewerLights = false;  // the studio's own lights as a whole
    std::vector<std::int32_t> lightNumbers;
    std::vector<std::int32_t> viewerLightNumbers;

    bool operator==(const LightSelectGroup&) const = default;
};

// Parses a light select text ("auto", "each" or groups); throws std::invalid_argument
// with one sentence on the first fault.
std::vector<LightSelectGroup> parseLightSelectGroups(std::string_view textValue);

// The canonical text of a list; a lone group named exactly "each" is written "each".
std::string formatLightSelectGroups(const std::vector<LightSelectGroup>& groups);

// Marks a whole-member word as claimed, or throws "Light select member in two groups: "
// with the member when it already was.
void claimLightSelectMember(std::string_view member, bool& claimed);
