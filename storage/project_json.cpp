#include "storage/project_json.h"
#include "platform/os/ascii_text.h"

#include "platform/os/utf8_text.h"

#include <cmath>
#include <stdexcept>

namespace storage {

double readBoundedNumber(const Json& object, const char* key, double fallback, double lo, double hi) {
    const Json* value = project_json::find(object, key);
    if (!value) return fallback;
    const double number = project_json::asNumber(*value);
    if (!project_json::withinTolerance(number, lo, hi)) project_json::fail("Project contains an invalid numeric value");
    return number;
}

bool isUsablePoint(double x, double y, double z) {
    for (double v : {x, y, z}) {
        if (!std::isfinite(v) || std::fabs(v) > 1000000.0) return false;
    }
    return true;
}

namespace project_json {

void fail(const std::string& message) { throw std::runtime_error(message); }

const Json* find(const Json& object, const char* key) {
    const Json::object_t& members = asObject(object);
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

bool readBool(const Json& object, const char* key, bool fallback) {
    const Json* value = find(object, key);
    return value ? value->get<bool>() : fallback;
}

std::string readString(const Json& object, const char* key, const std::string& fallback) {
    const Json* value = find(object, key);
    return value ? value->get<std::string>() : fallback;
}

const Json::array_t& asArray(const Json& value) { return value.get_ref<const Json::array_t&>(); }
const Json::object_t& asObject(const Json& value) { return value.get_ref<const Json::object_t&>(); }
double asNumber(const Json& value) { return value.get<double>(); }

size_t units(std::string_view text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachByte); }

bool isWhole(double value) { return std::isfinite(value) && std::floor(value) == value; }

bool withinTolerance(double value, double lo, double hi) {
    return std::isfinite(value) && value >= lo - kTolerance && value <= hi + kTolerance;
}

}  // namespace project_json
}  // namespace storage
