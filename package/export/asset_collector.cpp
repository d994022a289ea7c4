/*
 * Rebuilds a JSON value recursively, replacing strings that are absolute paths and leaving other
 * values as they are. The collector is shared by the whole walk: its map makes a second reference
 * to a source reuse the first copy, and also shows which asset names are taken. One collector
 * therefore has to serve all the values that go into the same folder. The label only feeds the
 * log.
 */
#include "package/export/asset_collector.h"


#include <algorithm>
#include <cctype>
#include <string_view>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Length in UTF-16 code units of the first `count` UTF-8 bytes' characters, and the cut.
std::string firstCodeUnits(const std::string& text, std::size_t units) {
    std::size_t i = 0, used = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A four-byte character takes two UTF-16 units and is never split. With 79 ASCII letters
        // and then an emoji, a limit of 80 stops after the 79 letters.
        const std::size_t needs = length == 4 ? 2 : 1;
        if (used + needs > units) break;
        used += needs;
        i += length;
    }
    // A sequence cut off at the end of the text can push i past its size, hence the minimum.
    return text.substr(0, std::min(i, text.size()));
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The file-name part of a path in either form.
std::string lastName(const std::string& text) {
    // Both separators count on every platform, so "C:\art\logo.png" gives "logo.png" on POSIX too.
    const std::size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

bool isAbsolutePathCandidate(const std::string& s) {
    if (s.size() < 3) return false;
    if (std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && (s[2] == '\\' || s[2] == '/')) return true;
    if (s[0] == '\\' && s[1] == '\\') return true;
    if (s[0] != '/' || s[1] == '/') return false;
    // "/tmp" and "/tmp/" are refused and "/tmp/a" is accepted, so short texts that merely start
    // with a slash are not taken for paths.
    const std::size_t second = s.find('/', 1);
    return second != std::string::npos && second + 1 < s.size();
}

std::string safeFileName(std::string name) {
    for (char& c : name) {
        // Unsigned, because where char is signed the bytes of a UTF-8 letter are negative and
        // would pass for control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    // Reached by a name such as "...", which the trimming empties.
    if (name.empty()) return "Project";
    return firstCodeUnits(name, 80);
}

Json collectProjectAssets(AssetCollector& collector, const Json& value, const std::string& label) {
    if (value.is_object()) {
        Json out = value;
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = collectProjectAssets(collector, it.value(), label + "." + it.key());
        return out;
    }
    if (value.is_array()) {
        Json out = value;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = collectProjectAssets(collector, value[i], label + "[" + std::to_string(i) + "]");
        return out;
    }
    if (!value.is_string()) return value;
    const std::string& s = value.get_ref<const std::string&>();
    if (!isAbsolutePathCandidate(s)) return value;

    std::error_code error;
    // The error_code form does not throw, so a path that cannot be examined is treated like a
    // missing one.
    if (!fs::is_regular_file(fs::path(s), error)) {
        collector.log.push_back("cleared missing path " + label + " = " + s);
        return Json("");
    }
    // Normalised so that "/a/b/../c.png" and "/a/c.png" share one entry and one copy.
    const std::string key = fs::absolute(fs::path(s)).lexically_normal().string();
    if (auto found = collector.packaged.find(key); found != collector.packaged.end()) return Json(found->second);

    const std::string fileName = lastName(s);
    std::string candidate = safeFileName(fileName);
    const std::size_t dot = fileName.find_last_of('.');
    // A leading dot does not start an extension: ".env" is all stem.
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : fileName.substr(dot);
    for (int counter = 2;; ++counter) {
        bool clash = false;
        // Case is ignored because "Logo.png" and "logo.png" are one file on some file systems, and
        // the second copy would overwrite the first. Another "logo.png" becomes "logo-2.png", then
        // "logo-3.png".
        for (const auto& [source, name] : collector.packaged) clash = clash || sameIgnoringCase(name, "assets/" + candidate);
        if (!clash) break;
        candidate = stem + "-" + std::to_string(counter) + extension;
    }
    // Made only when there is something to copy, so a project without assets leaves no folder.
    fs::create_directories(collector.folder);
    fs::copy_file(fs::path(s), collector.folder / candidate, fs::copy_options::overwrite_existing);
    const std::string stored = "assets/" + candidate;
    // Recorded after the copy, so a copy that throws leaves no entry behind.
    collector.packaged[key] = stored;
    collector.log.push_back("packaged " + label + ": " + s + " -> scene/" + stored);
    return Json(stored);
}
