/*
 * Finds the integrations folder that belongs to a program, reads the JSON record of installed host
 * profiles, and reports host profiles on disk that the record does not cover. The record's paths
 * are normalised while parsing, and isKnownProfile normalises the path it is asked about, so both
 * sides compare as plain strings. scanHostProfiles joins the parts: it lists folders, filters them
 * by version name, drops known profiles and sorts the rest. Unusable JSON gives no result, while
 * an error in the middle of a folder listing is thrown to the caller.
 */
#include "services/host_integrations/host_integrations_file.h"

#include "platform/os/utf8_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace host_integrations {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns failures, such as a folder without access, into false instead of
// an exception.
bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A string, or the string elements of an array.
void readStrings(const nlohmann::json& object, const char* key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (it->is_string()) {
        // Normalised on the way in, because isKnownProfile compares these strings byte for byte.
        out.push_back(normalizeProfilePath(it->get<std::string>()));
    } else if (it->is_array()) {
        for (const nlohmann::json& element : *it)
            if (element.is_string()) out.push_back(normalizeProfilePath(element.get<std::string>()));
    }
}

// The string `member` of an object, or of each object element of an array.
void readMembers(const nlohmann::json& object, const char* key, const char* member, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    auto take = [&](const nlohmann::json& element) {
        // Elements of another type are skipped, so one odd entry does not discard the rest of the
        // list.
        if (!element.is_object()) return;
        auto value = element.find(member);
        if (value != element.end() && value->is_string()) out.push_back(normalizeProfilePath(value->get<std::string>()));
    };
    if (it->is_object()) take(*it);
    else if (it->is_array())
        for (const nlohmann::json& element : *it) take(element);
}

bool hasAnyString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_string()) return true;
    if (it->is_array())
        return std::any_of(it->begin(), it->end(), [](const nlohmann::json& element) { return element.is_string(); });
    return false;
}

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Splits a path into its elements: the root separator (as one "/") and each name.
std::vector<std::u16string> pathElements(std::string_view path) {
    // Names are compared by UTF-16 code unit, which differs from byte order: U+1F600 starts with
    // the unit D83D and so sorts before U+FF21, while its UTF-8 bytes sort after.
    std::u16string text = utf8_text::toUtf16(path, utf8_text::Repair::eachSequence);
    std::vector<std::u16string> elements;
    std::size_t i = 0;
    if (!text.empty() && isSeparator(text[0])) {
        // Runs of separators count as one and trailing ones add nothing: "//a\b/" gives "/", "a",
        // "b".
        elements.push_back(u"/");
        while (i < text.size() && isSeparator(text[i])) ++i;
    }
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        elements.push_back(text.substr(i, end - i));
        i = end;
        while (i < text.size() && isSeparator(text[i])) ++i;
    }
    return elements;
}

// A folder entry that is a folder (following links) and not itself a symbolic link.
bool isPlainFolder(const fs::directory_entry& entry) {
    std::error_code error;
    // Tested first because is_directory follows links and would accept a link to a folder.
    if (entry.is_symlink(error)) return false;
    return entry.is_directory(error);
}

// The entries of a folder; a folder that cannot be opened gives none, an error while
// stepping to the next entry throws.
std::vector<fs::directory_entry> listFolder(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) throw fs::filesystem_error("cannot list folder", folder, error);
        entries.push_back(*it);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check runs; the error is picked up here.
    if (error) throw fs::filesystem_error("cannot list folder", folder, error);
    return entries;
}

// Reads decimal digits at `pos` (at least one); the value saturates instead of wrapping.
bool readNumber(const std::string& text, std::size_t& pos, unsigned long& value) {
    std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // With the value held at 100000000, the next step reaches at most 1000000009, which fits
        // even a 32-bit unsigned long.
        value = std::min(value * 10 + static_cast<unsigned long>(text[pos] - '0'), 100000000ul);
        ++pos;
    }
    return pos > start;
}

// "<major>.<minor>" and nothing else, 3.6 or later.
bool isBlenderVersion(const std::string& name) {
    std::size_t pos = 0;
    unsigned long major = 0, minor = 0;
    if (!readNumber(name, pos, major) || pos >= name.size() || name[pos] != '.') return false;
    ++pos;
    if (!readNumber(name, pos, minor) || pos != name.size()) return false;
    // The parts are compared as numbers, so 3.10 passes and 3.5 does not. "4.2.1" has already
    // failed, because reading the minor part stops at the second dot.
    return major > 3 || (major == 3 && minor >= 6);
}

bool isMaxVersionFolder(const std::string& name) {
    // Accepts names like "2024 - 64bit". The length test comes first, since compare throws when
    // the start position lies beyond the string.
    if (name.size() != 12 || name.compare(4, 8, " - 64bit") != 0) return false;
    for (int i = 0; i < 4; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    // Four digits are certain by now, so stoi can neither throw nor overflow.
    int year = std::stoi(name.substr(0, 4));
    return year >= 2021 && year <= 2027;
}

void sortProfiles(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return profilePathLess(a, b); });
}

}  // namespace

std::optional<fs::path> locateHostIntegrations(const fs::path& programPath) {
    if (programPath.empty()) return std::nullopt;
    // Goes up from the program to its folder and then to that folder's parent: /opt/app/bin/viewer
    // gives /opt/app. A relative path such as bin/viewer leaves nothing, and the next line refuses
    // it.
    fs::path root = programPath.parent_path().parent_path();
    if (root.empty()) return std::nullopt;
    if (!isRegularFile(root / kInstallerScriptName) || !isRegularFile(root / kIntegrationsFileName) ||
        !isFolder(root / kIntegrationsFolderName))
        return std::nullopt;
    return root;
}

std::optional<HostIntegrations> parseHostIntegrations(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // The parser rejects malformed UTF-8, so one bad byte in a path would otherwise lose the whole
    // record.
    std::string text = utf8_text::repair(bytes, utf8_text::Repair::eachSequence);
    // The false argument asks for a discarded value instead of an exception on broken JSON.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    // Absent keys leave their lists empty, so an empty object still gives a result, with no known
    // profiles.
    HostIntegrations integrations;
    readStrings(root, "maxProfiles", integrations.knownProfiles);
    readMembers(root, "blenderAddon", "profile", integrations.knownProfiles);
    integrations.hasDeferredHosts = hasAnyString(root, "deferredHosts");
    readMembers(root, "files", "path", integrations.installedFiles);
    return integrations;
}

// Folds only A-Z and keeps separators as they are: "C:\Foo\" becomes "c:\foo". Text of three
// characters or fewer keeps its trailing separator, so "c:\" remains a root.
std::string normalizeProfilePath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (out.size() > 3 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
    return out;
}

bool isKnownProfile(const HostIntegrations& integrations, std::string_view profilePath) {
    std::string normalised = normalizeProfilePath(profilePath);
    if (std::find(integrations.knownProfiles.begin(), integrations.knownProfiles.end(), normalised) !=
        integrations.knownProfiles.end())
        return true;
    // The added slash makes the match end at a folder boundary; without it, a file under
    // ".../4.20" would make ".../4.2" look known.
    std::string prefix = normalised + '/';
    return std::any_of(integrations.installedFiles.begin(), integrations.installedFiles.end(),
                       [&](const std::string& file) { return file.compare(0, prefix.size(), prefix) == 0; });
}

bool profilePathLess(std::string_view a, std::string_view b) {
    std::vector<std::u16string> left = pathElements(a), right = pathElements(b);
    // Comparing by element keeps a folder's contents together: "a/z" sorts before "a-b/c", though
    // as plain text '-' comes before '/'.
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

HostProfileScan scanHostProfiles(const HostIntegrations& integrations, const fs::path& blenderRoot,
                                 const fs::path& maxRoot) {
    // An empty or absent root leaves its list empty and does not stop the other host's scan.
    HostProfileScan scan;
    if (!blenderRoot.empty() && isFolder(blenderRoot)) {
        for (const fs::directory_entry& entry : listFolder(blenderRoot)) {
            if (!isPlainFolder(entry) || !isBlenderVersion(entry.path().filename().string())) continue;
            // The path is stored as found on disk; the normalised form serves only the comparison.
            if (!isKnownProfile(integrations, entry.path().string())) scan.newBlenderProfiles.push_back(entry.path().string());
        }
    }
    if (!maxRoot.empty() && isFolder(maxRoot)) {
        for (const fs::directory_entry& version : listFolder(maxRoot)) {
            if (!isPlainFolder(version) || !isMaxVersionFolder(version.path().filename().string())) continue;
            // Profiles here lie one level deeper, in a language folder below the version, and
            // count only if they contain a scripts folder.
            for (const fs::directory_entry& language : listFolder(version.path())) {
                if (!isPlainFolder(language) || !isFolder(language.path() / "scripts")) continue;
                if (!isKnownProfile(integrations, language.path().string()))
                    scan.newMaxProfiles.push_back(language.path().string());
            }
        }
    }
    // Directory iteration has no defined order, so sorting is what makes repeated scans agree.
    sortProfiles(scan.newBlenderProfiles);
    sortProfiles(scan.newMaxProfiles);
    return scan;
}

}  // namespace host_integrations
