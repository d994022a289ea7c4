/*
 * Reads small files whole and looks up typed members in parsed JSON. In the look-ups a missing
 * member, a member of another type and a value that is not an object all lead to the caller's
 * fallback, while parseJsonObject throws on bad input.
 */
#include "services/update/update_json.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace halcyte_update {

namespace {

// The pointer refers into the object and is valid only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string readSmallFile(const std::filesystem::path& path, std::uintmax_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes;
    char buffer[65536];
    // The last, short read sets the fail state but still delivers gcount bytes; the second test
    // keeps them.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        // Checked after each piece, so at most limit plus 65536 bytes are held.
        if (bytes.size() > limit) return {};
    }
    return bytes;
}

nlohmann::json parseJsonObject(std::string_view utf8, std::string_view name) {
    if (utf8.size() > 2 && utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // takes the same throw.
    nlohmann::json object = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (!object.is_object()) throw std::runtime_error(std::string(name) + " is not valid JSON");
    return object;
}

std::string jsonString(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
    const nlohmann::json* value = member(object, key);
    if (value && value->is_string()) return value->get<std::string>();
    // The number's spelling is lost: an unquoted 2.10 becomes "2.1".
    if (value && value->is_number()) {
        std::ostringstream text;
        text << value->get<double>();
        return text.str();
    }
    return std::string(fallback);
}

bool jsonBool(const nlohmann::json& object, std::string_view key, bool fallback) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

double jsonNumber(const nlohmann::json& object, std::string_view key, double fallback) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

}  // namespace halcyte_update
