/*
 * Turns a light select text into a list of groups, and a list back into its canonical text.
 * Parsing settles the two whole-text keywords first, then cuts at '|' into groups, at the first
 * '=' into name and members, and at ',' into single members. One set of claims lives through the
 * whole parse, so a member taken by one group is refused to the next. Every parse error is thrown,
 * so a caller never receives a partial list. Formatting checks nothing and writes one fixed
 * spelling per member.
 */
#include "app/records/light_select.h"
#include "platform/os/ascii_text.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>

namespace {

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Keeps empty pieces: "a||b" gives three and an empty text gives one, so callers skip the blanks
// themselves. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        // After a trailing separator this equals the text's length, where substr still gives an
        // empty view instead of throwing.
        start = end + 1;
    }
    return pieces;
}

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isValidGroupName(std::string_view name) {
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), isNameCharacter);
}

// Each whole member gets a group of its own, so the list obeys the same one-claim rule as a typed
// text.
std::vector<LightSelectGroup> autoGroups() {
    std::vector<LightSelectGroup> groups(5);
    groups[0].name = "Sun";
    groups[0].sun = true;
    groups[1].name = "Environment";
    groups[1].environment = true;
    groups[2].name = "Emissive";
    groups[2].emissive = true;
    groups[3].name = "Lights";
    groups[3].lights = true;
    groups[4].name = "ViewerLights";
    groups[4].viewerLights = true;
    return groups;
}

[[noreturn]] void fail(std::string message) { throw std::invalid_argument(message); }

// Claims of one text: the five whole members and the numbers used per letter.
struct Claims {
    bool sun = false;
    bool environment = false;
    bool emissive = false;
    bool lights = false;
    bool viewerLights = false;
    // Scene and viewer numbers are kept apart, so l0 and u0 do not collide. Whole members are not
    // checked against single numbers: "A=lights|B=l0" passes.
    std::set<std::int32_t> lightNumbers;
    std::set<std::int32_t> viewerLightNumbers;
};

// Expects the member trimmed and lower-cased, because it compares exact lower-case spellings.
// Synonyms share one flag, so "A=env|B=sky" fails.
void addMember(const std::string& member, LightSelectGroup& group, Claims& claims) {
    if (member == "sun") {
        claimLightSelectMember(member, claims.sun);
        group.sun = true;
    } else if (member == "env" || member == "environment" || member == "sky") {
        claimLightSelectMember(member, claims.environment);
        group.environment = true;
    } else if (member == "emissive" || member == "selfillum") {
        claimLightSelectMember(member, claims.emissive);
        group.emissive = true;
    } else if (member == "lights") {
        claimLightSelectMember(member, claims.lights);
        group.lights = true;
    } else if (member == "user") {
        claimLightSelectMember(member, claims.viewerLights);
        group.viewerLights = true;
    } else {
        // One letter plus one to six digits: "l" and "l1234567" both fail. The word "lights" also
        // starts with 'l' but is matched above.
        const bool digitsOnly = member.size() >= 2 && member.size() <= 7 &&
                                std::all_of(member.begin() + 1, member.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digitsOnly || (member[0] != 'l' && member[0] != 'u')) fail("Unknown light select member: " + member);
        std::int32_t number = 0;
        std::from_chars(member.data() + 1, member.data() + member.size(), number);  // at most 6 digits: fits
        const bool scene = member[0] == 'l';
        std::set<std::int32_t>& used = scene ? claims.lightNumbers : claims.viewerLightNumbers;
        // Compares the number and not its spelling, so l7 and l007 collide, even inside a single
        // group.
        if (!used.insert(number).second) fail("Light select member in two groups: " + member);
        (scene ? group.lightNumbers : group.viewerLightNumbers).push_back(number);
    }
}

}  // namespace

void claimLightSelectMember(std::string_view member, bool& claimed) {
    if (claimed) fail("Light select member in two groups: " + std::string(member));
    claimed = true;
}

std::vector<LightSelectGroup> parseLightSelectGroups(std::string_view text) {
    const std::string lowered = ascii_text::toLower(text);
    // The keywords are compared untrimmed: " auto" goes on to the group parser and fails there for
    // want of '='.
    if (lowered == "auto") return autoGroups();
    if (lowered == "each") {
        LightSelectGroup each;
        each.name = "each";
        return {each};
    }

    std::vector<LightSelectGroup> groups;
    Claims claims;
    std::set<std::string> namesSeen;  // lower-cased
    for (std::string_view rawPiece : split(text, '|')) {
        const std::string_view piece = trimSpaces(rawPiece);
        // Blank pieces are dropped, so a doubled or trailing '|' does no harm.
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) fail("Light select group without '=': " + std::string(piece));

        LightSelectGroup group;
        group.name = std::string(piece.substr(0, equals));
        // Only the outer ends of the piece were trimmed, so "Key =sun" keeps a space in its name
        // and fails here.
        if (!isValidGroupName(group.name)) fail("Invalid light select group name: " + group.name);
        // Names differing only in case count as duplicates, though the group keeps the name as
        // typed.
        if (!namesSeen.insert(ascii_text::toLower(group.name)).second) fail("Duplicate light select group: " + group.name);

        for (std::string_view rawMember : split(piece.substr(equals + 1), ',')) {
            const std::string_view trimmed = trimSpaces(rawMember);
            // A group may end up without members: "Key=" is accepted.
            if (trimmed.empty()) continue;
            addMember(ascii_text::toLower(trimmed), group, claims);
        }
        groups.push_back(std::move(group));
    }
    // Reached when the text is empty or holds only spaces and '|'.
    if (groups.empty()) fail("Light select needs at least one group");
    if (groups.size() > kMaxLightSelectGroups) fail("Light select has more than 64 groups");
    return groups;
}

// Whole members come first in a fixed order, then the numbers in stored order: "Key=l0,sky,sun" is
// written back as "Key=sun,env,L0".
std::string formatLightSelectGroups(const std::vector<LightSelectGroup>& groups) {
    if (groups.size() == 1 && groups[0].name == "each") return "each";
    std::string text;
    for (const LightSelectGroup& group : groups) {
        if (!text.empty()) text += '|';
        text += group.name;
        text += '=';
        std::vector<std::string> members;
        if (group.sun) members.emplace_back("sun");
        if (group.environment) members.emplace_back("env");
        if (group.emissive) members.emplace_back("emissive");
        if (group.lights) members.emplace_back("lights");
        if (group.viewerLights) members.emplace_back("user");
        for (std::int32_t n : group.lightNumbers) members.push_back("L" + std::to_string(n));
        for (std::int32_t n : group.viewerLightNumbers) members.push_back("U" + std::to_string(n));
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) text += ',';
            text += members[i];
        }
    }
    return text;
}
