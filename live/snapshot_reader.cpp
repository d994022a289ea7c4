// Reading live snapshots and host camera objects. JSON numbers become integers only after
// they were found finite, whole and in range, so every double gives a defined result.

#include <cmath>
#include <string>

#include "live/delta_parser.h"
#include "live/snapshot_records.h"
#include "platform/os/utf8_text.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

// Held as a double because the checks compare before converting; 2^32 - 1 is exact in a double, so
// the upper bound is not rounded.
constexpr double kMaxUInt32 = 4294967295.0;
constexpr std::size_t kMaxSnapshotBundles = 16;
constexpr std::size_t kMaxPathUnits = 4096;
constexpr double kCoordinateBudget = 100000000.0;
constexpr double kCameraBound = 1000000.0;
constexpr std::size_t kMaxSourceUnits = 256;

[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }
// Camera refusals use another exception type than snapshot refusals, so picking the helper also
// picks which catch clause sees the error.
[[noreturn]] void refuseCamera(const std::string& message) { throw InstanceTransformError(message); }

bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// A whole number in 0..4,294,967,295, else "Invalid live snapshot <what>".
std::uint32_t snapshotUInt(const nlohmann::json& value, const char* what) {
    // A string, bool or null makes get<double> throw the library's own type error, not the
    // sentence below. A whole value written as 3.0 is accepted as 3; 3.5 is refused.
    const double v = value.get<double>();
    if (!isWhole(v) || v < 0 || v > kMaxUInt32) refuse(std::string("Invalid live snapshot ") + what);
    return static_cast<std::uint32_t>(v);
}

std::uint32_t optionalUInt(const nlohmann::json& object, const char* key, const char* what) {
    // Only a missing key counts as 0. A key that is present with null still goes through
    // snapshotUInt and throws.
    return object.contains(key) ? snapshotUInt(object.at(key), what) : 0;
}

LiveAddition readAddition(const nlohmann::json& element) {
    LiveAddition a;
    for (const nlohmann::json& bundle : element.at("bundles").get_ref<const nlohmann::json::array_t&>()) {
        const std::string text = bundle.get<std::string>();
        // The length limit counts UTF-16 units, not UTF-8 bytes, so a path with many non-ASCII
        // characters may take more than 4096 bytes. Zero units refuses an empty path.
        const std::size_t units = utf8_text::utf16Length(text, utf8_text::Repair::eachByte);
        if (units == 0 || units > kMaxPathUnits || !isLiveAbsolutePath(text))
            refuse("Live snapshot add bundles must be absolute folders");
        a.bundles.emplace_back(text);
    }
    // The count is tested after the loop, so in a list of 17 bundles with one bad path the path's
    // sentence is the one reported. An empty array is refused here too.
    if (a.bundles.empty() || a.bundles.size() > kMaxSnapshotBundles) refuse("A live snapshot add holds 1..16 bundles");
    if (element.contains("hidden")) a.hidden = element.at("hidden").get<bool>();
    // Both may be left out and then read as 0; unlike in a retire run below, a count of 0 is
    // allowed.
    a.first = optionalUInt(element, "first", "add instance");
    a.count = optionalUInt(element, "count", "add count");
    if (element.contains("retire")) {
        for (const nlohmann::json& run : element.at("retire").get_ref<const nlohmann::json::array_t&>()) {
            // Testing the shape and types first gives a malformed run the snapshot's own sentence
            // instead of a library type error. A run is exactly [first, count].
            if (!run.is_array() || run.size() != 2 || !run[0].is_number() || !run[1].is_number())
                refuse("Invalid live snapshot retire run");
            const std::uint32_t first = snapshotUInt(run[0], "retire instance");
            const std::uint32_t count = snapshotUInt(run[1], "retire count");
            // The sum is formed in doubles so that it cannot wrap: first 4294967295 with count 1
            // gives 4294967296 and is refused, where 32-bit addition would give 0 and pass.
            if (count == 0 || double(first) + double(count) > kMaxUInt32) refuse("Invalid live snapshot retire run");
            a.retire.push_back({first, count});
        }
    }
    return a;
}

InstanceTransform readTransform(const nlohmann::json& element) {
    InstanceTransform t;
    t.instance = snapshotUInt(element.at("instance"), "instance");
    const auto& values = element.at("worldFromObject").get_ref<const nlohmann::json::array_t&>();
    // The twelve values are one flat array, not nested rows, and are stored in the order they
    // arrive.
    if (values.size() != 12) refuse("Live snapshot transforms need 3x4 matrices");
    for (std::size_t k = 0; k < 12; ++k) {
        if (!values[k].is_number()) refuse("Live snapshot transforms need 3x4 matrices");
        // The magnitude is tested on the double, before narrowing. Values between 100,000,000 and
        // 200,000,000 pass this coarse test and are left to checkInstanceTransform below.
        const double v = values[k].get<double>();
        // Far beyond the budget the float conversion would not be defined; such values fail anyway.
        if (!std::isfinite(v) || std::fabs(v) > 2 * kCoordinateBudget)
            throw InstanceTransformError("Transform exceeds finite scene coordinate budget");
        t.worldFromObject[k] = static_cast<float>(v);
    }
    // The shared matrix checks (budget, undersized, ill-conditioned); every id is in range here.
    checkInstanceTransform(t, std::uint64_t(kMaxUInt32) + 1);
    return t;
}

// A required camera number, finite and within [min, max].
float cameraNumber(const nlohmann::json& camera, const char* key, double min, double max) {
    // A missing key throws from at(), so there is no default. Both bounds are inclusive, and NaN
    // is caught by the finite test because it would slip through the comparisons.
    const double v = camera.at(key).get<double>();
    if (!std::isfinite(v) || v < min || v > max) refuseCamera("Camera value outside supported range");
    return static_cast<float>(v);
}

float viewNumber(const nlohmann::json& view, const char* key, double fallback, double min, double max) {
    // The fallback takes the same range check as a given value, so a caller must pass one that
    // lies within min and max.
    const double v = view.contains(key) ? view.at(key).get<double>() : fallback;
    if (!std::isfinite(v) || v < min || v > max) refuseCamera("Camera view value outside supported range");
    return static_cast<float>(v);
}

// Three finite numbers within 1,000,000 (in double precision).
void readTriple(const nlohmann::json& value, const char* sizeMessage, const char* valueMessage, double out[3]) {
    // Entries of out are written as they are checked, so after a throw it may be partly filled;
    // callers pass a local array and drop it.
    const auto& values = value.get_ref<const nlohmann::json::array_t&>();
    if (values.size() != 3) refuseCamera(sizeMessage);
    for (std::size_t k = 0; k < 3; ++k) {
        if (!values[k].is_number()) refuseCamera(valueMessage);
        out[k] = values[k].get<double>();
        if (!std::isfinite(out[k]) || std::fabs(out[k]) > kCameraBound) refuseCamera(valueMessage);
    }
}

Vec3f viewVector(const nlohmann::json& view, const char* key, bool direction) {
    double v[3];
    readTriple(view.at(key), "Expected camera view XYZ", "Invalid camera view", v);
    // A direction may be off unit length by up to half and is then rescaled: (0, 0, 1.2) becomes
    // (0, 0, 1), while (0, 0, 2) is refused. A zero vector fails the same test, so the division
    // below never divides by zero. Positions such as the eye skip this and keep their length.
    if (direction) {
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(length > 0.5 && length < 1.5)) refuseCamera("Camera view direction is not a unit vector");
        for (double& c : v) c /= length;
    }
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

}  // namespace

LiveSnapshot parseLiveSnapshot(const nlohmann::json& snapshot, bool readAdditions) {
    // Everything is gathered in this local object, so a throw from any section leaves the caller
    // without a half-read result.
    LiveSnapshot out;
    if (readAdditions && snapshot.contains("additions"))
        for (const nlohmann::json& element : snapshot.at("additions").get_ref<const nlohmann::json::array_t&>())
            out.additions.push_back(readAddition(element));
    if (snapshot.contains("transforms"))
        for (const nlohmann::json& element : snapshot.at("transforms").get_ref<const nlohmann::json::array_t&>())
            out.transforms.push_back(readTransform(element));
    // Only the four listed sections are copied across, so any other member of the snapshot, such
    // as a stray "assign", never reaches parseLiveDelta. With none of them present it parses an
    // empty object.
    nlohmann::json delta = nlohmann::json::object();
    for (const char* key : {"materials", "lights", "visibility", "environmentMap"})
        if (snapshot.contains(key)) delta[key] = snapshot.at(key);
    out.delta = parseLiveDelta(delta);
    if (snapshot.contains("assignBatches")) {
        for (const nlohmann::json& batch : snapshot.at("assignBatches").get_ref<const nlohmann::json::array_t&>()) {
            // Each batch is wrapped as a small delta of its own, which reuses parseLiveDelta's
            // reading of "assign". Batches stay separate entries instead of being merged, so their
            // boundaries and order survive.
            nlohmann::json update = nlohmann::json::object();
            update["assign"] = batch;
            out.assignBatches.push_back(parseLiveDelta(update).assignments);
        }
    }
    return out;
}

LiveCameraPose parseCameraJson(const nlohmann::json& camera) {
    LiveCameraPose pose;
    pose.azimuth = cameraNumber(camera, "azimuth", -100000, 100000);
    // The limits are in radians; 1.45 is about 83 degrees, so the orbit stops short of straight up
    // or down.
    pose.elevation = cameraNumber(camera, "elevation", -1.45, 1.45);
    pose.distance = cameraNumber(camera, "distance", 1, 200);
    pose.fieldOfView = cameraNumber(camera, "fieldOfView", 15, 100);
    // The bound is pi rounded up, so a roll of pi passes even after a trip through float.
    if (camera.contains("roll")) pose.roll = cameraNumber(camera, "roll", -3.141593, 3.141593);
    double focus[3];
    readTriple(camera.at("focus"), "Expected camera focus XYZ", "Invalid camera focus", focus);
    pose.focus = {static_cast<float>(focus[0]), static_cast<float>(focus[1]), static_cast<float>(focus[2])};
    // Without a view the orbit values stand alone: hasView stays false, source stays empty, and
    // forward and up keep their defaults.
    if (!camera.contains("view")) return pose;
    // A "view" of null counts as present and fails the object check below; it is not treated as
    // missing.
    const nlohmann::json& view = camera.at("view");
    (void)view.get_ref<const nlohmann::json::object_t&>();
    pose.eye = viewVector(view, "eye", false);
    pose.forward = viewVector(view, "forward", true);
    pose.up = viewVector(view, "up", true);
    // Both vectors are already normalised, so the dot product is the cosine of the angle between
    // them. The 0.01 limit allows about 0.6 degrees off perpendicular, and up is stored as given,
    // not straightened.
    const double dot = double(pose.forward.x) * pose.up.x + double(pose.forward.y) * pose.up.y +
                       double(pose.forward.z) * pose.up.z;
    if (std::fabs(dot) > 0.01) refuseCamera("Camera view up is not perpendicular");
    // The fallback is the orbit field of view, already held to 15..100, so it always fits the
    // wider 1..170 allowed here.
    pose.viewFieldOfView = viewNumber(view, "fieldOfView", pose.fieldOfView, 1, 170);
    // A missing clip distance is stored as 0, which cannot be told apart from an explicit 0.
    pose.clipNear = viewNumber(view, "clipNear", 0, 0, 1000000);
    pose.clipFar = viewNumber(view, "clipFar", 0, 0, 1000000);
    const std::string source = view.contains("source") ? view.at("source").get<std::string>() : std::string("viewport");
    // An overlong source is shortened, not refused, unlike the other values of a view.
    pose.source = utf8_text::cutUtf16(source, kMaxSourceUnits);
    pose.hasView = true;
    return pose;
}
