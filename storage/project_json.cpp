/*
 * Gives the section readers checked access to JSON members and keeps, for each thread, the place
 * in the document being read. Successful lookups move that place, and failures about one value
 * mark it exact before throwing, so that the code that catches the error can ask for a readable
 * key path. Without a live ProjectReadPlace the reads work the same and only the path is lost. The
 * place is held as raw pointers, so the document must stay alive and unchanged meanwhile.
 */
#include "storage/project_json.h"
#include "platform/os/ascii_text.h"

#include "platform/os/utf8_text.h"
#include "storage/path_text.h"

#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace storage {

// A value inside the tolerance is returned as it stands, not clamped: with a range of 0 to 1,
// 1.00005 comes back as 1.00005 and 1.001 fails. The fallback is not checked.
double readBoundedNumber(const Json& object, const char* key, double fallback, double lo, double hi) {
    const Json* value = project_json::find(object, key);
    if (!value) return fallback;
    const double number = project_json::asNumber(*value);
    if (!project_json::withinTolerance(number, lo, hi)) project_json::failAt(*value, "Project contains an invalid numeric value");
    return number;
}

bool isUsablePoint(double x, double y, double z) {
    for (double v : {x, y, z}) {
        if (!std::isfinite(v) || std::fabs(v) > 1000000.0) return false;
    }
    return true;
}

namespace project_json {
namespace {

// The innermost live place of this thread, or null.
thread_local ProjectReadPlace* currentPlace = nullptr;

// Appends the path from `from` to `target` ("a.b[2]"); false when `target` is not under it.
bool appendPath(const Json& from, const Json* target, std::string& path) {
    // Compares addresses, not contents, so equal values in different places are told apart.
    if (&from == target) return true;
    // The length to cut back to after a branch that does not hold the target: "a.b" shrinks to "a"
    // before "a.c" is tried.
    const std::size_t kept = path.size();
    if (from.is_object()) {
        for (const auto& [key, value] : from.get_ref<const Json::object_t&>()) {
            path += (path.empty() ? "" : ".") + key;
            if (appendPath(value, target, path)) return true;
            path.resize(kept);
        }
    } else if (from.is_array()) {
        const Json::array_t& items = from.get_ref<const Json::array_t&>();
        for (std::size_t i = 0; i < items.size(); ++i) {
            path += "[" + std::to_string(i) + "]";
            if (appendPath(items[i], target, path)) return true;
            path.resize(kept);
        }
    }
    return false;
}

}  // namespace

// Places nest: each remembers the one before it and restores it at the end. They must therefore
// end in reverse order, on the thread that made them.
ProjectReadPlace::ProjectReadPlace(const Json& document, std::filesystem::path projectFolder)
    : root(&document), folder(std::move(projectFolder)), previous_(currentPlace) {
    currentPlace = this;
}

ProjectReadPlace::~ProjectReadPlace() { currentPlace = previous_; }

std::filesystem::path projectFilePath(std::string_view text) {
    const std::filesystem::path path = pathFromText(text);
    if (text.empty() || isAbsolutePathText(text) || !currentPlace || currentPlace->folder.empty()) return path;
    const std::filesystem::path beside = (currentPlace->folder / path).lexically_normal();
    // With an error code, exists() returns false instead of throwing, so a place that cannot be
    // examined yields the path as given.
    std::error_code ec;
    return std::filesystem::exists(beside, ec) ? beside : path;
}

void standAt(const Json& value) {
    if (!currentPlace) return;
    currentPlace->node = &value;
    // Marks left by an earlier lookup must not carry over to the new value.
    currentPlace->missing.clear();
    currentPlace->exact = false;
}

std::string currentKeyPath(bool whole) {
    if (!currentPlace || !currentPlace->node) return {};
    std::string path;
    // The path is searched for only when asked, so that ordinary reads cost no more than a pointer
    // assignment.
    if (!appendPath(*currentPlace->root, currentPlace->node, path)) path.clear();
    if (!currentPlace->missing.empty()) path += (path.empty() ? "" : ".") + currentPlace->missing;
    if (whole || currentPlace->exact) return path;
    const std::size_t entry = path.rfind(']');
    if (entry != std::string::npos) return path.substr(0, entry + 1);
    const std::size_t member = path.find('.');
    // A path with neither bracket nor dot has no section above it and gives an empty text.
    return member == std::string::npos ? std::string() : path.substr(0, member);
}

void fail(const std::string& message) { throw std::runtime_error(message); }

void failAt(const Json& value, const std::string& message) {
    standAt(value);
    // Set after standAt, which clears the flag.
    if (currentPlace) currentPlace->exact = true;
    fail(message);
}

const Json* find(const Json& object, const char* key) {
    const Json::object_t& members = asObject(object);
    auto it = members.find(key);
    // The place stays at the object itself here, because asObject has just moved it there.
    if (it == members.end()) return nullptr;
    standAt(it->second);
    return &it->second;
}

const Json& member(const Json& object, const char* key) {
    if (const Json* value = find(object, key)) return *value;
    // Set by hand, since standAt would clear the missing key. The path then reads as the object's
    // own path plus that key.
    if (currentPlace) {
        currentPlace->node = &object;
        currentPlace->missing = key;
        currentPlace->exact = true;
    }
    fail("Project is missing a required member");
}

// Only an absent member gives the fallback; a null or a number throws the JSON library's type
// error, with the place already at the member.
bool readBool(const Json& object, const char* key, bool fallback) {
    const Json* value = find(object, key);
    return value ? value->get<bool>() : fallback;
}

std::string readString(const Json& object, const char* key, const std::string& fallback) {
    const Json* value = find(object, key);
    return value ? value->get<std::string>() : fallback;
}

std::string withArticle(std::string_view type) {
    if (type == "object" || type == "array") return "an " + std::string(type);
    if (type == "null") return "null";
    return "a " + std::string(type);
}

const Json::array_t& asArray(const Json& value) {
    if (!value.is_array()) failAt(value, "expected an array, found " + withArticle(value.type_name()));
    standAt(value);
    return value.get_ref<const Json::array_t&>();
}

const Json::object_t& asObject(const Json& value) {
    if (!value.is_object()) failAt(value, "expected an object, found " + withArticle(value.type_name()));
    standAt(value);
    return value.get_ref<const Json::object_t&>();
}

double asNumber(const Json& value) {
    if (!value.is_number()) failAt(value, "expected a number, found " + withArticle(value.type_name()));
    standAt(value);
    return value.get<double>();
}

size_t units(std::string_view text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachByte); }

// The finite test matters because infinity equals its own floor.
bool isWhole(double value) { return std::isfinite(value) && std::floor(value) == value; }

bool withinTolerance(double value, double lo, double hi) {
    return std::isfinite(value) && value >= lo - kTolerance && value <= hi + kTolerance;
}

}  // namespace project_json
}  // namespace storage
