/*
 * Gathers material problems from a JSON file, scene-load warnings and texture failures into one
 * record type. A file passes a size check and text repair before parseMaterialIssues, and a
 * failure on the way gives an empty result that isn't ok. materialIssueKind sorts a record by
 * severity first and fallback second, and the counters rest on it. issueLineText tests the same
 * severity words, so a change to them must reach both.
 */
#include "ui/materials/material_issues.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/os/utf8_text.h"

namespace materials {

namespace {

constexpr std::string_view kArrow = "  \xE2\x86\x92  ";

std::string readIssueString(const nlohmann::json& object, const char* member) {
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Out-of-range counts become 0 and aren't clamped: 2.9 gives 2, while -1 and 5e9 both give 0. The
// upper limit lies below the largest 32-bit value, which keeps the cast defined.
std::uint32_t objectCountOf(const nlohmann::json& object) {
    const auto it = object.find("objects");
    if (it == object.end() || !it->is_number()) return 0;
    const double x = it->get<double>();
    return x > 0 && x < 4000000000.0 ? static_cast<std::uint32_t>(std::trunc(x)) : 0;
}

// A member that is missing or has another type reads as empty. The severity then defaults to
// "material", which leaves the kind to the fallback word.
MaterialIssue issueOf(const nlohmann::json& o) {
    MaterialIssue i;
    i.material = readIssueString(o, "material");
    if (i.material.empty()) i.material = "(unnamed material)";
    i.severity = readIssueString(o, "severity");
    if (i.severity.empty()) i.severity = "material";
    i.stage = readIssueString(o, "stage");
    i.slot = readIssueString(o, "slot");
    i.map = readIssueString(o, "map");
    i.reason = readIssueString(o, "reason");
    i.fallback = readIssueString(o, "fallback");
    i.objectCount = objectCountOf(o);
    if (const auto names = o.find("object_names"); names != o.end() && names->is_array())
        for (const auto& name : *names)
            if (name.is_string()) i.objectNames.push_back(name.get<std::string>());
    i.banner = readIssueString(o, "banner");
    return i;
}

bool readBack(std::string_view fallback) { return fallback.rfind("read-without-", 0) == 0; }

std::size_t countKind(const std::vector<MaterialIssue>& issues, MaterialIssueKind kind) {
    return static_cast<std::size_t>(
        std::count_if(issues.begin(), issues.end(), [&](const MaterialIssue& i) { return materialIssueKind(i) == kind; }));
}

}  // namespace

MaterialIssuesFile parseMaterialIssues(std::string_view text) {
    MaterialIssuesFile out;
    try {
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (!doc.is_object() || readIssueString(doc, "format") != "HalcyteMaterialIssues") return out;
        out.host = readIssueString(doc, "host");
        if (const auto list = doc.find("issues"); list != doc.end() && list->is_array())
            for (const auto& element : *list)
                if (element.is_object()) out.issues.push_back(issueOf(element));
        // Set last: a document with the right tag but no issues list is ok and empty, while an
        // early return leaves this false.
        out.ok = true;
    } catch (...) {
        // Throws away entries read before the exception, so a caller never gets half a list.
        out = {};
    }
    return out;
}

MaterialIssuesFile readMaterialIssuesFile(const std::filesystem::path& path) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) || ec) return {};
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec || size > kMaterialIssuesFileLimit) return {};
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF) bytes.erase(0, 3);
        // Repaired before parsing, because the JSON parser refuses ill-formed UTF-8 and one bad
        // name would lose the whole list.
        return parseMaterialIssues(utf8_text::repair(bytes, utf8_text::Repair::eachSequence));
    } catch (...) {
        return {};
    }
}

// Splits at the first colon: "Oak: 9000 px exceed the limit" gives the material "Oak", the rest as
// reason and the fallback "reduced". Text without a colon goes under "scene".
MaterialIssue sceneWarningIssue(std::string_view warning) {
    MaterialIssue i;
    std::string_view message = warning;
    if (const std::size_t colon = warning.find(':'); colon != std::string_view::npos) {
        i.material = std::string(warning.substr(0, colon));
        message = warning.substr(colon + 1);
    } else {
        i.material = "scene";
    }
    // For a message of nothing but spaces the search returns npos; the min turns that into the
    // full length, as removing more is undefined.
    message.remove_prefix(std::min(message.find_first_not_of(' '), message.size()));
    i.reason = std::string(message);
    i.severity = "scene";
    i.stage = "viewer-load";
    i.fallback = message.size() > 10 && message.find(" px exceed ") != std::string_view::npos ? "reduced" : "constant";
    return i;
}

MaterialIssue textureServiceIssue(const std::filesystem::path& texture, std::string_view message) {
    MaterialIssue i;
    i.material = "Texture";
    i.severity = "map";
    i.stage = "texture-service";
    i.map = texture.filename().string();
    if (i.map.empty()) i.map = texture.string();
    i.reason = utf8_text::repair(message, utf8_text::Repair::eachSequence);
    i.fallback = "mean-colour";
    return i;
}

// Severity wins over the fallback: a "map" issue with a converted fallback still counts as map. An
// unknown severity falls through to converted or material.
MaterialIssueKind materialIssueKind(const MaterialIssue& i) {
    if (i.severity == "map") return MaterialIssueKind::map;
    if (i.severity == "scene") return MaterialIssueKind::scene;
    if (i.severity == "unsupported") return MaterialIssueKind::unsupported;
    if (i.fallback == "converted-to-halcyte" || readBack(i.fallback)) return MaterialIssueKind::converted;
    return MaterialIssueKind::material;
}

std::size_t countMaterialFallbackIssues(const std::vector<MaterialIssue>& l) { return countKind(l, MaterialIssueKind::material); }
std::size_t countConvertedIssues(const std::vector<MaterialIssue>& l) { return countKind(l, MaterialIssueKind::converted); }
std::size_t countSceneIssues(const std::vector<MaterialIssue>& l) { return countKind(l, MaterialIssueKind::scene); }
std::size_t countUnsupportedIssues(const std::vector<MaterialIssue>& l) { return countKind(l, MaterialIssueKind::unsupported); }
// Counts what the other four leave over. An issue has exactly one kind, so the subtraction can't
// go below zero; a new kind must be subtracted here too.
std::size_t countMapIssues(const std::vector<MaterialIssue>& l) {
    return l.size() - countMaterialFallbackIssues(l) - countConvertedIssues(l) - countSceneIssues(l) - countUnsupportedIssues(l);
}

std::string fallbackText(std::string_view f) {
    if (f == "base-colour") return "fallback: plain material in its base color";
    if (f == "grey") return "fallback: neutral gray";
    if (f == "untextured") return "fallback: untextured";
    if (f == "map-dropped") return "map dropped, constant kept";
    if (f == "constant") return "the scene opened; affected inputs use their constants";
    if (f == "reduced") return "the scene opened; shown at a lower resolution";
    if (f == "converted-to-halcyte") return "converted to Halcyte Material / Light";
    if (f == "not-shown") return "not shown";
    if (readBack(f)) return "read back from the saved file";
    return std::string(f);
}

// A map issue on "Oak" with slot "bump", reason "missing", 3 objects named A and B and the
// fallback "untextured" reads: Oak / bump, arrow, missing, arrow, 3 objects: A, B and an ellipsis,
// then (fallback: untextured). The ellipsis depends on objectCount, not on how many names are
// listed. Scene and unsupported issues show just the reason, without objects.
std::string issueLineText(const MaterialIssue& i) {
    std::string line = i.material;
    if (i.severity == "map") {
        line += " / ";
        line += i.slot.empty() ? "map" : i.slot;
        if (!i.map.empty()) line += " \xE2\x80\x9C" + i.map + "\xE2\x80\x9D";
    }
    const std::string fallback = fallbackText(i.fallback);
    if (i.severity == "scene" || i.severity == "unsupported") {
        line += std::string(kArrow) + i.reason;
    } else {
        line += std::string(kArrow) + (i.reason.empty() ? "unknown error" : i.reason) + std::string(kArrow);
        line += std::to_string(i.objectCount) + (i.objectCount == 1 ? " object" : " objects");
        if (!i.objectNames.empty()) {
            line += ": " + i.objectNames[0];
            if (i.objectNames.size() >= 2) line += ", " + i.objectNames[1];
            if (i.objectCount > 2) line += ", \xE2\x80\xA6";
        }
    }
    if (!fallback.empty()) line += "  (" + fallback + ")";
    return line;
}

}  // namespace materials
