/*
 * Builds a motion blur specification from JSON and stops at the first value that breaks a rule.
 * The shutter interval is read first, then the keys with their optional camera view, host time and
 * instance matrices, and last the optional host frames. Numbers are tested as doubles before any
 * narrowing. The result has keys in time order, each key's transforms sorted by instance without
 * repeats, and host frames strictly rising.
 */
#include "batch/motion_blur_reader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "batch/scene_inputs.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr double kShutterLimit = 16, kVectorLimit = 1e8, kHostLimit = 1e9;
// These caps are tested on the JSON arrays before their entries are read, so an oversized list is
// refused without being converted.
constexpr std::size_t kMaxKeys = 256, kMaxTransforms = 65536, kMaxHostFrames = 64;

[[noreturn]] void fail(const std::string& sentence) { throw std::runtime_error(sentence); }

// A required number within ±limit, else "Invalid motion blur <name>".
double bounded(const Json& object, const char* key, double limit, const char* name) {
    const double v = object.at(key).get<double>();
    if (!std::isfinite(v) || std::fabs(v) > limit) fail(std::string("Invalid motion blur ") + name);
    return v;
}

std::array<double, 3> vector3(const Json& view, const char* key) {
    const Json& a = view.at(key);
    if (!a.is_array() || a.size() != 3) fail("Motion blur view vectors need 3 numbers");
    std::array<double, 3> v;
    for (std::size_t i = 0; i < 3; ++i) {
        v[i] = a[i].get<double>();
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > kVectorLimit) fail("Invalid motion blur view");
    }
    return v;
}

// (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A zero vector is left as it is, which avoids
// dividing by zero.
void normalise(std::array<double, 3>& v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (double& x : v) x /= length;
}

}  // namespace

MotionBlurSpec readMotionBlurSpec(const Json& m, const fs::path& baseFolder) {
    MotionBlurSpec spec;
    spec.open = bounded(m, "open", kShutterLimit, "shutter interval");
    spec.close = bounded(m, "close", kShutterLimit, "shutter interval");
    // Equal times pass, so a shutter of zero length is allowed.
    if (spec.close < spec.open) fail("Motion blur shutter closes before it opens");
    const Json& keys = m.at("keys");
    if (!keys.is_array()) keys.get<std::vector<Json>>();  // the library's type error
    if (keys.size() > kMaxKeys) fail("Too many motion blur keys");
    for (const Json& k : keys) {
        MotionKey key;
        // Reading "t" first also makes an entry that is not an object throw here, before the
        // optional members are tested.
        key.time = bounded(k, "t", kShutterLimit, "key time");
        if (k.contains("view")) {
            const Json& view = k["view"];
            key.hasView = true;
            key.eye = vector3(view, "eye");
            key.forward = vector3(view, "forward");
            key.up = vector3(view, "up");
            normalise(key.forward);
            normalise(key.up);
            // Without this member the key keeps the record's default field of view; the 1 to 170
            // range applies only to a value that is given.
            if (view.contains("fieldOfView")) {
                key.fieldOfView = view["fieldOfView"].get<double>();
                if (!std::isfinite(key.fieldOfView) || key.fieldOfView < 1 || key.fieldOfView > 170)
                    fail("Invalid motion blur field of view");
            }
        }
        if (k.contains("hostTime")) key.hostTime = bounded(k, "hostTime", kHostLimit, "host time");
        if (k.contains("transforms")) {
            const Json& list = k["transforms"];
            if (!list.is_array()) list.get<std::vector<Json>>();
            if (list.size() > kMaxTransforms) fail("Too many motion blur transforms");
            for (const Json& t : list) {
                // Read as a double so that 2.5, -1 or 4294967296 is refused instead of being cut
                // or wrapped by the conversion to 32 bits.
                const double id = t.at("instance").get<double>();
                if (!std::isfinite(id) || id < 0 || id > 4294967295.0 || std::floor(id) != id)
                    fail("Invalid motion blur instance");
                const Json& matrix = t.at("worldFromObject");
                if (!matrix.is_array() || matrix.size() != 12) fail("Motion blur transforms need 3x4 matrices");
                InstanceTransform it;
                it.instance = static_cast<std::uint32_t>(id);
                for (std::size_t i = 0; i < 12; ++i) {
                    const double v = matrix[i].get<double>();
                    if (!std::isfinite(v) || std::fabs(v) > kVectorLimit) fail("Invalid motion blur matrix");
                    // The twelve numbers keep the file's order; only their precision drops to
                    // float, after the range check.
                    it.worldFromObject[i] = static_cast<float>(v);
                }
                key.transforms.push_back(it);
            }
            // Sorting puts equal ids side by side, so the loop below need only compare neighbours:
            // 7, 3, 7 becomes 3, 7, 7 and is refused.
            std::sort(key.transforms.begin(), key.transforms.end(),
                      [](const InstanceTransform& a, const InstanceTransform& b) { return a.instance < b.instance; });
            for (std::size_t i = 1; i < key.transforms.size(); ++i)
                if (key.transforms[i].instance == key.transforms[i - 1].instance) fail("Duplicate motion blur instance");
        }
        // Keys may share a time: 0, 0.5, 0.5 passes, while 0.5, 0 is refused.
        if (!spec.keys.empty() && key.time < spec.keys.back().time) fail("Motion blur keys must be sorted by time");
        spec.keys.push_back(std::move(key));
    }
    if (m.contains("hostFrames")) {
        const Json& frames = m["hostFrames"];
        if (!frames.is_array()) frames.get<std::vector<Json>>();
        if (frames.size() > kMaxHostFrames) fail("Too many motion blur host frames");
        for (const Json& f : frames) {
            MotionBlurHostFrame h;
            h.frame = bounded(f, "frame", kHostLimit, "host frame");
            // Stricter than the key rule: frames 10, 10 are refused as well as 10, 9.
            if (!spec.hostFrames.empty() && !(h.frame > spec.hostFrames.back().frame))
                fail("Motion blur host frames must be sorted");
            // The value is discarded; the call is there so that a missing or non-string "file"
            // throws the JSON library's error before the path is read.
            f.at("file").get<std::string>();
            h.file = readPathMember(f, "file", baseFolder);
            spec.hostFrames.push_back(std::move(h));
        }
    }
    return spec;
}

}  // namespace batch
