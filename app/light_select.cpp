/*
 * Converts light select text to groups and back. Parsing first checks for the two whole-text
 * words, then cuts the text at '|', each piece at its first '=' and the remainder at ','. One
 * Claims record lasts for the whole parse, so a light source taken by one group is refused if it
 * is named again. Any fault throws std::invalid_argument and no partial list is returned.
 * Formatting writes members in a fixed order, whatever order they were typed in.
 */
#include "app/light_select.h"

#include <stdexcept>

namespace {

constexpr std::size_t kMaxGroups = 64;
constexpr std::size_t kMaxNameLength = 32;

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through
// untouched.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Keeps empty pieces: "a||b" gives "a", "" and "b", and an empty text gives one empty piece. The
// pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name) {
        if (!isNameCharacter(c)) return false;
    }
    return true;
}

// Formatted, this list reads
// "Sun=sun|Environment=env|Emissive=emissive|Lights=lights|ViewerLights=user".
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

// Which whole members and single light numbers earlier groups of the text claimed.
struct Claims {
    // The whole-member flags and the number lists are tracked apart, so "Key=l0|Rest=lights" is
    // accepted although both groups speak of scene lights.
    bool sun = false, environment = false, emissive = false, lights = false, viewerLights = false;
    std::vector<std::int32_t> lightNumbers, viewerLightNumbers;
};

void addNumberedMember(const std::string& member, LightSelectGroup& group, Claims& claims) {
    // One letter and one to six digits. The largest number is therefore 999999, which keeps
    // std::stoi below from overflowing or finding no digits.
    bool numbered = member.size() >= 2 && member.size() <= 7 && (member[0] == 'l' || member[0] == 'u');
    for (std::size_t i = 1; numbered && i < member.size(); ++i) numbered = member[i] >= '0' && member[i] <= '9';
    if (!numbered) throw std::invalid_argument("Unknown light select member: " + member);
    std::int32_t number = std::stoi(member.substr(1));
    bool scene = member[0] == 'l';
    std::vector<std::int32_t>& used = scene ? claims.lightNumbers : claims.viewerLightNumbers;
    // Compares numbers, not spellings, so "l1" and "l01" clash. Scene and viewer numbers have
    // separate lists, so "l1" and "u1" do not.
    for (std::int32_t n : used) {
        if (n == number) throw std::invalid_argument("Light select member in two groups: " + member);
    }
    used.push_back(number);
    (scene ? group.lightNumbers : group.viewerLightNumbers).push_back(number);
}

}  // namespace

void claimLightSelectMember(std::string_view member, bool& claimed) {
    // The flag spans the whole parse, so a repeat inside one group, as in "Key=sun,sun", throws as
    // well.
    if (claimed) throw std::invalid_argument("Light select member in two groups: " + std::string(member));
    claimed = true;
}

std::vector<LightSelectGroup> parseLightSelectGroups(std::string_view textValue) {
    std::string lowered = lowerAscii(textValue);
    // Compared before any trimming, so "AUTO" matches but " auto" is read as a group and throws
    // for its missing '='.
    if (lowered == "auto") return autoGroups();
    if (lowered == "each") {
        // A lone group named "each" with no members stands for this mode; the formatter recognises
        // it by that name.
        LightSelectGroup each;
        each.name = "each";
        return {each};
    }
    std::vector<LightSelectGroup> groups;
    Claims claims;
    for (std::string_view rawPiece : split(textValue, '|')) {
        std::string_view piece = trimSpaces(rawPiece);
        // Empty pieces are skipped, which lets a text end in '|' or hold "||".
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            throw std::invalid_argument("Light select group without '=': " + std::string(piece));
        }
        LightSelectGroup group;
        // The name is not trimmed next to the '=', so "Key =sun" fails the name check because of
        // the blank.
        group.name = std::string(piece.substr(0, eq));
        if (!isValidName(group.name)) throw std::invalid_argument("Invalid light select group name: " + group.name);
        for (const LightSelectGroup& earlier : groups) {
            // Names differing only in case count as duplicates, though each group keeps the case
            // it was typed in.
            if (lowerAscii(earlier.name) == lowerAscii(group.name)) {
                throw std::invalid_argument("Duplicate light select group: " + group.name);
            }
        }
        for (std::string_view rawMember : split(piece.substr(eq + 1), ',')) {
            std::string member = lowerAscii(trimSpaces(rawMember));
            // Blank members are skipped too, so "Key=" yields a valid group that collects nothing.
            if (member.empty()) continue;
            if (member == "sun") {
                claimLightSelectMember(member, claims.sun);
                group.sun = true;
            } else if (member == "env" || member == "environment" || member == "sky") {
                // The three spellings share one flag, so "A=env|B=sky" is refused.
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
                addNumberedMember(member, group, claims);
            }
        }
        groups.push_back(std::move(group));
    }
    if (groups.empty()) throw std::invalid_argument("Light select needs at least one group");
    if (groups.size() > kMaxGroups) throw std::invalid_argument("Light select has more than 64 groups");
    return groups;
}

std::string formatLightSelectGroups(const std::vector<LightSelectGroup>& groups) {
    if (groups.size() == 1 && groups[0].name == "each") return "each";
    std::string out;
    for (const LightSelectGroup& group : groups) {
        if (!out.empty()) out += '|';
        out += group.name;
        out += '=';
        std::vector<std::string> members;
        if (group.sun) members.push_back("sun");
        if (group.environment) members.push_back("env");
        if (group.emissive) members.push_back("emissive");
        if (group.lights) members.push_back("lights");
        if (group.viewerLights) members.push_back("user");
        // Numbers are written with a capital letter and without leading zeros: "l01" comes back as
        // "L1". The parser lowers members, so it reads this form again.
        for (std::int32_t n : group.lightNumbers) members.push_back("L" + std::to_string(n));
        for (std::int32_t n : group.viewerLightNumbers) members.push_back("U" + std::to_string(n));
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            out += members[i];
        }
    }
    return out;
}
