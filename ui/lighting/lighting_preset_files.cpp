/*
 * Saves, lists and applies user lighting presets, JSON files that hold a chosen set of lighting
 * words and the sun location. Saving turns the live settings into text, writes that to a temporary
 * file and commits it under the target name. Applying works in two stages: the file is read and
 * checked into local copies, and only then do the live settings change and the displays get told.
 * Failures in either are thrown, so callers must be ready to catch them.
 */
#include "ui/lighting/lighting_preset_files.h"

#include "platform/os/ascii_text.h"
#include "platform/os/utf8_text.h"
#include "storage/pending_output.h"
#include "storage/project_json.h"
#include "storage/viewer_settings.h"
#include "ui/lighting/lighting_preset_host.h"
#include "ui/lighting/lighting_presets.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace lighting_presets {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// `word` must be a valid index, as nothing checks it here. The result is used as a C string, so
// the key's text must end in a zero byte.
const char* wordKey(int word) { return lighting::kWords[static_cast<std::size_t>(word)].key.data(); }

// The control characters and signs that Windows does not allow in file names.
bool replacedInName(char32_t c) {
    return c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|';
}

std::string readAtMost(const fs::path& path, std::uintmax_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the preset");
    std::string bytes;
    char buffer[65536];
    while (in && bytes.size() <= limit) {
        // Asks for at most one byte past the limit, enough to tell a full file from one that is
        // too large: with a limit of 10, reading stops at 11 bytes and the size test refuses them.
        in.read(buffer, static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof buffer, limit + 1 - bytes.size())));
        // The last, short read sets the stream's fail state but still delivers bytes, so they are
        // appended before the loop tests the stream again.
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (in.gcount() == 0) break;
    }
    if (in.bad()) throw std::runtime_error("cannot open the preset");
    if (bytes.size() > limit) throw std::runtime_error("preset file too large");
    return bytes;
}

// What a file's "sunLocation" asks for, read whole before anything changes.
struct LocationChange {
    bool geolocation = false;
    // Empty means that the file does not name the member, and the live value then stays.
    std::optional<float> hour, day, month;
};

std::optional<float> numberMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return static_cast<float>(it->get<double>());  // the reader's own error for a non-number
}

LocationChange readLocationChange(const Json& value) {
    (void)value.get<Json::object_t>();  // the reader's own error for a non-object
    LocationChange change;
    // A missing member counts as false, while one of another type makes the JSON library throw.
    change.geolocation = value.value("geolocation", false);
    change.hour = numberMember(value, "hour");
    change.day = numberMember(value, "day");
    change.month = numberMember(value, "month");
    return change;
}

// Rounds before it limits: for days, 31.6 becomes 32 and ends as 31, and 0.4 becomes 0 and ends as
// 1.
float roundedWithin(float v, float lo, float hi) { return std::clamp(std::round(v), lo, hi); }

}  // namespace

fs::path lightingPresetsFolder() {
    const LightingPresetHost& host = lightingPresetHost();
    const fs::path settings = host.settingsFolder ? host.settingsFolder() : storage::settingsFolder();
    // An empty settings path stays empty. Joining it would give a relative path and put presets in
    // the current directory, whereas callers can test for empty.
    return settings.empty() ? fs::path() : settings / "Lighting presets";
}

// Turns a typed name into a file name stem: "a/b: c. " becomes "a_b_ c". Each whole character is
// decoded before the test, so multi-byte characters come through intact.
std::string sanitizePresetName(const std::string& name) {
    const std::string text = utf8_text::repair(name, utf8_text::Repair::eachSequence);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at += utf8_text::decodeOrReplace(text, at, c, utf8_text::Repair::eachSequence);
        utf8_text::appendUtf8(out, replacedInName(c) ? U'_' : c);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    // The length is counted in UTF-16 units, in which a character outside the basic plane, such as
    // most emoji, takes two.
    if (utf8_text::utf16Length(out, utf8_text::Repair::eachSequence) > kMaxPresetNameUnits)
        out = utf8_text::cutUtf16(out, kMaxPresetNameUnits);
    return out;
}

std::string lightingPresetText(const std::string& typedName) {
    const LightingSettings& s = liveLighting();
    const SunLocation& location = liveSunLocation();
    Json lighting = Json::object();
    for (int word : kPresetWords) lighting[wordKey(word)] = static_cast<double>(s[word]);
    Json sun = Json::object();
    sun["geolocation"] = location.geolocation;
    // Float to double is exact and the JSON text keeps a finite double's full precision, so
    // numberMember gets the same float back.
    sun["hour"] = static_cast<double>(location.hour);
    sun["day"] = static_cast<double>(location.day);
    sun["month"] = static_cast<double>(location.month);
    Json root = Json::object();
    root["format"] = kPresetFormat;
    root["version"] = 1;
    // Repaired because the JSON writer throws on invalid UTF-8. Signs such as / may stay, as this
    // text is not used as a file name.
    root["name"] = utf8_text::repair(typedName, utf8_text::Repair::eachSequence);
    root["lighting"] = std::move(lighting);
    root["sunLocation"] = std::move(sun);
    return root.dump();
}

fs::path writeLightingPresetFile(const std::string& typedName) {
    const std::string text = lightingPresetText(typedName);
    const fs::path folder = lightingPresetsFolder();
    if (folder.empty()) throw std::runtime_error("APPDATA is not set");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists sets no error, so this throws only when it could not be made.
    if (ec) throw fs::filesystem_error("create_directories", folder, ec);
    // Different typed names can meet in one file: "a/b" and "a:b" both lead to a_b.hpreset.
    const fs::path target = folder / (sanitizePresetName(typedName) + ".hpreset");
    PendingOutput out(target, true);
    {
        std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed before the test, because buffered bytes may reach the disk only now and a full
        // disk would show up here. A throw skips the commit below.
        file.close();
        if (!file) throw std::runtime_error("cannot write the preset");
    }
    out.commit();
    return target;
}

void applyLightingPresetFile(const fs::path& path) {
    const std::string name = presetDisplayName(path);
    // Everything is read and checked first: a file that fails changes nothing.
    const std::string bytes = readAtMost(path, kMaxPresetFileBytes);
    const Json root = Json::parse(bytes);
    // A missing format becomes an empty string and a wrong type is caught by the test, so both
    // give the same message as a foreign file.
    const Json format = root.value("format", Json(""));
    if (!format.is_string() || format.get<std::string>() != kPresetFormat)
        throw std::runtime_error("not a Halcyte lighting preset");
    const Json& lighting = root.at("lighting");
    (void)lighting.get<Json::object_t>();
    // Copies just the preset words, so other lighting keys in the file have no effect.
    Json subset = Json::object();
    for (int word : kPresetWords)
        if (lighting.contains(wordKey(word))) subset[wordKey(word)] = lighting[wordKey(word)];
    // A copy of the live settings takes the parsed values, so an error while reading them leaves
    // the live ones as they were.
    LightingSettings read = liveLighting();
    storage::readLightingJson(subset.dump(), read);
    std::optional<LocationChange> location;
    if (root.contains("sunLocation")) location = readLocationChange(root["sunLocation"]);

    const LightingPresetHost& host = lightingPresetHost();
    // Called after the checks, so a bad file does not take the environment from the host, and
    // before the live words are written, so the preset's values have the last say. Without the
    // hook nothing counts as taken.
    const bool taken = host.takeEnvironmentFromHost && host.takeEnvironmentFromHost("Lighting preset " + name);
    LightingSettings& live = liveLighting();
    // Words that the file does not name keep their live value.
    for (int word : kPresetWords)
        if (subset.contains(wordKey(word))) live[word] = read[word];
    if (location) {
        SunLocation& sun = liveSunLocation();
        sun.geolocation = location->geolocation;
        // With geolocation off, the file's hour, day and month are ignored and the live ones stay.
        if (location->geolocation) {
            // The hour keeps its fraction, unlike day and month: 13.5 stays 13.5, and 25 becomes
            // 24.
            if (location->hour) sun.hour = std::clamp(*location->hour, 0.0f, 24.0f);
            if (location->day) sun.day = roundedWithin(*location->day, 1, 31);
            if (location->month) sun.month = roundedWithin(*location->month, 1, 12);
            // Runs once all three parts are set and after the lighting words, so those do not
            // overwrite what it derives from the location.
            refreshSunFromLocation();
        }
    }
    showUserPreset(name);
    showStatus("Lighting preset: " + name + " (user preset)." + (taken ? kTakenFromHostTail : ""));
}

// Uses the file's stem, not the "name" stored inside, so renaming the file renames the preset.
std::string presetDisplayName(const fs::path& path) {
    return utf8_text::repair(path.stem().string(), utf8_text::Repair::eachSequence);
}

std::vector<fs::path> listUserLightingPresets() {
    const fs::path folder = lightingPresetsFolder();
    std::error_code ec;
    // A folder that is missing or cannot be examined gives an empty list. Errors from here on
    // throw instead, so a partly read list is not returned.
    if (folder.empty() || !fs::is_directory(folder, ec)) return {};
    std::vector<fs::path> current, older;
    fs::directory_iterator it(folder, ec);
    const auto failed = [](const std::error_code& code) {
        return std::runtime_error("cannot read the presets folder (" + code.message() + ")");
    };
    if (ec) throw failed(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw failed(ec);
        const bool regular = it->is_regular_file(ec);
        if (ec) throw failed(ec);
        if (!regular) continue;
        // Lower case makes the test accept .HPRESET too.
        const std::string extension = ascii_text::toLower(it->path().extension().string());
        if (extension == ".hpreset") current.push_back(it->path());
        else if (extension == ".k4preset") older.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the test inside it can run, so the error is caught here.
    if (ec) throw failed(ec);
    // A current file hides an older one with the same stem: Dusk.hpreset hides Dusk.k4preset.
    // Older files that were added count as well, so a stem is not added again from this list.
    for (const fs::path& file : older) {
        const bool hidden = std::any_of(current.begin(), current.end(),
                                        [&](const fs::path& p) { return p.stem() == file.stem(); });
        if (!hidden) current.push_back(file);
    }
    // Compares by UTF-16 units, whose order differs from byte order for characters outside the
    // basic plane. Equal stems keep their order.
    std::stable_sort(current.begin(), current.end(), [](const fs::path& a, const fs::path& b) {
        return utf8_text::compareUtf16(a.stem().string(), b.stem().string(), utf8_text::Repair::eachSequence) < 0;
    });
    // Cut after sorting, so the first names in order stay, whatever order the directory gave.
    if (current.size() > kMaxListedPresets) current.resize(kMaxListedPresets);
    return current;
}

}  // namespace lighting_presets
