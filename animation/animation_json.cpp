/*
 * Turns animation JSON text into a checked object, reads keys and camera views out of it, and
 * writes keys, views and light data back as JSON. Text enters through parseAnimationDocument; the
 * typed readers then fetch members by name, with a fallback where one may be missing. Bad input
 * ends in a std::runtime_error. The writers of keys, views and lights refuse non-finite numbers
 * and hold to the reader's limits before anything is saved. The functions share no state beyond
 * the JSON passed in.
 */
#include "animation/animation_json.h"

#include "app/records/animation_camera_view.h"
#include "platform/os/utf8_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace anim {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

[[noreturn]] void wrongType(std::string_view what, const char* kind) {
    fail("Animation JSON member \"" + std::string(what) + "\" must be " + kind);
}

void checkFinite(double value) {
    if (!std::isfinite(value)) fail("Cannot save a non-finite animation value");
}

// Codes above 1 are all written as "smooth", so a stored 2 and a stored 7 both read back as 2.
const char* interpolationWord(std::uint8_t interpolation) {
    switch (interpolation) {
    case 0: return "step";
    case 1: return "linear";
    default: return "smooth";
    }
}

}  // namespace

std::string_view animationDocumentBody(std::string_view text) {
    // The casts matter where char is signed: the first byte would otherwise compare as -17 and the
    // mark would stay. The mark goes before the size test, so its three bytes do not count.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    if (text.size() > kAnimationJsonSizeCap) fail("Animation JSON is too large");
    return text;
}

AnimationJson parseAnimationDocument(std::string_view text) {
    text = animationDocumentBody(text);
    // Valid text is parsed directly, and a repaired copy is made only for bad UTF-8. With
    // exceptions off, a syntax error gives a discarded value, which the next check turns into this
    // module's own error.
    AnimationJson root =
        utf8_text::isValid(text)
            ? AnimationJson::parse(text, nullptr, /*allow_exceptions=*/false)
            : AnimationJson::parse(utf8_text::repair(text, utf8_text::Repair::eachSequence), nullptr, false);
    if (root.is_discarded() || !root.is_object()) fail("Animation JSON is malformed");
    return root;
}

// The pointer leads into the object itself, and adding or removing members can leave it dangling.
// A value that is not an object gives null, as if the member were missing, so readKeyList and
// readCameraView call requireObject first. A member holding JSON null is found, and then fails the
// type check instead of taking the fallback.
const AnimationJson* findMember(const AnimationJson& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const AnimationJson& requireMember(const AnimationJson& object, std::string_view key) {
    const AnimationJson* member = findMember(object, key);
    if (!member) fail("Animation JSON is missing the member \"" + std::string(key) + "\"");
    return *member;
}

const AnimationJson& requireObject(const AnimationJson& value, std::string_view what) {
    if (!value.is_object()) wrongType(what, "an object");
    return value;
}

const AnimationJson& requireArray(const AnimationJson& value, std::string_view what) {
    if (!value.is_array()) wrongType(what, "an array");
    return value;
}

double numberValue(const AnimationJson& value, std::string_view what) {
    if (!value.is_number()) wrongType(what, "a number");
    return value.get<double>();
}

double readNumber(const AnimationJson& object, std::string_view key, double fallback) {
    const AnimationJson* member = findMember(object, key);
    return member ? numberValue(*member, key) : fallback;
}

bool readBool(const AnimationJson& object, std::string_view key, bool fallback) {
    const AnimationJson* member = findMember(object, key);
    if (!member) return fallback;
    if (!member->is_boolean()) wrongType(key, "true or false");
    return member->get<bool>();
}

std::string readString(const AnimationJson& object, std::string_view key, std::string_view fallback) {
    const AnimationJson* member = findMember(object, key);
    if (!member) return std::string(fallback);
    if (!member->is_string()) wrongType(key, "a string");
    return member->get<std::string>();
}

double readBoundedNumber(const AnimationJson& object, std::string_view key, double fallback, double minimum,
                         double maximum) {
    const double value = readNumber(object, key, fallback);
    // NaN would slip through both range comparisons, so it is tested first. With a range of -1.45
    // to 1.45, 1.45005 is accepted and returned as 1.45, while 1.4502 fails. The fallback takes
    // the same test, so it must lie in the range too.
    if (!std::isfinite(value) || value < minimum - kBoundTolerance || value > maximum + kBoundTolerance)
        fail("Animation contains an invalid numeric value");
    // Accepted within the tolerance, held inside the range so that a save never refuses it.
    return std::clamp(value, minimum, maximum);
}

AnimationJson finiteNumberValue(double value) {
    checkFinite(value);
    return AnimationJson(value);
}

AnimationJson makeNumberArray(const std::vector<double>& values) {
    AnimationJson array = AnimationJson::array();
    for (double v : values) array.push_back(v);
    return array;
}

AnimationJson writeNumberArray(const float* values, std::size_t count) {
    AnimationJson array = AnimationJson::array();
    for (std::size_t i = 0; i < count; ++i) {
        checkFinite(values[i]);
        array.push_back(static_cast<double>(values[i]));
    }
    return array;
}

void writeVector3Member(AnimationJson& object, std::string_view key, const std::array<float, 3>& values) {
    object[std::string(key)] = writeNumberArray(values.data(), 3);
}

KeyModes readKeyModes(const AnimationJson& key) {
    KeyModes modes;
    const std::string word = readString(key, "interp", "smooth");
    if (word == "step") modes.interpolation = 0;
    else if (word == "linear") modes.interpolation = 1;
    else if (word == "smooth") modes.interpolation = 2;
    else fail("Unknown key interpolation");
    modes.easeIn = readBool(key, "easeIn", false);
    modes.easeOut = readBool(key, "easeOut", false);
    return modes;
}

// Only set flags are written, because readKeyModes takes a missing one as false. A true flag
// already in the object is not cleared, so pass a fresh one.
void writeKeyModes(AnimationJson& key, const KeyModes& modes) {
    key["interp"] = interpolationWord(modes.interpolation);
    if (modes.easeIn) key["easeIn"] = true;
    if (modes.easeOut) key["easeOut"] = true;
}

// Sorting first makes close times neighbours, so one pass finds them: 2, 1, 1.0000005 becomes 1,
// 1.0000005, 2 and fails at the second key. Times must not be NaN, which would break the
// comparison; readKeyList has ruled that out by then.
void sortKeyList(std::vector<ChannelKey>& keys, std::string_view rowName) {
    std::stable_sort(keys.begin(), keys.end(), [](const ChannelKey& a, const ChannelKey& b) { return a.time < b.time; });
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i].time <= keys[i - 1].time + kKeyTimeEpsilon)
            fail("Duplicate key time in " + std::string(rowName));
}

std::vector<ChannelKey> readKeyList(const AnimationJson& array, const KeyRow& row) {
    requireArray(array, row.name);
    if (array.size() > kMaxTrackKeys) fail("Too many keys in an animation track");
    std::vector<ChannelKey> keys;
    keys.reserve(array.size());
    for (const AnimationJson& element : array) {
        requireObject(element, row.name);
        ChannelKey key;
        // A missing time counts as 0, so two keys without one fail as duplicates in sortKeyList.
        key.time = readBoundedNumber(element, "time", 0.0, -kMaxKeyTime, kMaxKeyTime);
        key.value = static_cast<float>(readBoundedNumber(element, "value", row.defaultValue, row.minimum, row.maximum));
        const KeyModes modes = readKeyModes(element);
        // Keys of a discrete row are stepped whatever the file says, though an unknown word has
        // already failed in readKeyModes.
        key.interpolation = row.kind == ChannelKind::discrete ? 0 : modes.interpolation;
        key.easeIn = modes.easeIn;
        key.easeOut = modes.easeOut;
        keys.push_back(key);
    }
    sortKeyList(keys, row.name);
    return keys;
}

// Does not sort: keys must come in rising time order, and a key earlier than the one before it is
// reported as a duplicate. The first bad key throws, so the caller gets no partial array.
AnimationJson writeKeyList(const std::vector<ChannelKey>& keys, const KeyRow& row) {
    // Refuse what the reader would refuse, so a saved file always reads back.
    if (keys.size() > kMaxTrackKeys) fail("Too many keys in an animation track");
    // Made as an array up front, so a row without keys is saved as [] and not as null, which
    // requireArray would refuse.
    AnimationJson array = AnimationJson::array();
    const float low = row.minimum - static_cast<float>(kBoundTolerance);
    const float high = row.maximum + static_cast<float>(kBoundTolerance);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ChannelKey& key = keys[i];
        if (!std::isfinite(key.value) || key.value < low || key.value > high)
            fail("Cannot save invalid key value for " + std::string(row.name));
        checkFinite(key.time);
        if (std::fabs(key.time) > kMaxKeyTime) fail("Cannot save an animation key beyond 1000000 seconds");
        if (i > 0 && key.time <= keys[i - 1].time + kKeyTimeEpsilon)
            fail("Duplicate key time in " + std::string(row.name));
        AnimationJson object = AnimationJson::object();
        object["time"] = key.time;
        object["value"] = static_cast<double>(key.value);
        writeKeyModes(object, {key.interpolation, key.easeIn, key.easeOut});
        array.push_back(std::move(object));
    }
    return array;
}

std::array<float, 3> readCameraVector(const AnimationJson& object, std::string_view key) {
    const AnimationJson& member = requireMember(object, key);
    if (!member.is_array() || member.size() != 3) fail("Camera vectors need three coordinates");
    std::array<float, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double c = numberValue(member[i], key);
        if (!std::isfinite(c) || std::fabs(c) > kMaxCameraCoordinate) fail("Invalid camera coordinate");
        v[i] = static_cast<float>(c);
    }
    return v;
}

bool directionsUsable(const std::array<float, 3>& forward, const std::array<float, 3>& up) {
    const Vec3 f{forward[0], forward[1], forward[2]};
    const Vec3 u{up[0], up[1], up[2]};
    const double lf = length3(f), lu = length3(u);
    if (!(lf >= 0.000001) || !(lu >= 0.000001)) return false;
    // The cross product's length is lf * lu * sin(angle), so this asks for a sine of at least
    // 0.0001 whatever the lengths, and the input need not be normalized. For (0,0,2) and (0,3,0)
    // it compares 6 with 0.0006. Opposite directions fail just as equal ones do.
    return length3(cross3(f, u)) >= 0.0001 * lf * lu;
}

// The field of view comes from the caller and is not looked up in the object. A member "eye" makes
// the view explicit, and "forward" and "up" are then required; without "eye" those two are
// ignored.
CameraView readCameraView(const AnimationJson& object, float fieldOfView) {
    requireObject(object, "view");
    const CameraView defaults;
    CameraView view;
    view.fieldOfView = fieldOfView;
    view.azimuth = static_cast<float>(readBoundedNumber(object, "azimuth", defaults.azimuth, -100000.0, 100000.0));
    view.elevation = static_cast<float>(readBoundedNumber(object, "elevation", defaults.elevation, -1.45, 1.45));
    view.distance = static_cast<float>(readBoundedNumber(object, "distance", defaults.distance, 1.0, 200.0));
    view.roll = static_cast<float>(readBoundedNumber(object, "roll", 0.0, -3.141593, 3.141593));
    if (findMember(object, "focus")) view.focus = readCameraVector(object, "focus");
    if (findMember(object, "eye")) {
        view.eye = readCameraVector(object, "eye");
        view.forward = readCameraVector(object, "forward");
        view.up = readCameraVector(object, "up");
        if (!directionsUsable(view.forward, view.up))
            fail("Explicit camera forward/up must be non-zero and not parallel");
        view.isExplicit = true;
        // A distance given in the file is kept. orbitFromExplicit runs last, when eye, forward, up
        // and distance are all set.
        if (!findMember(object, "distance")) view.distance = 10.0f;
        if (!findMember(object, "azimuth")) orbitFromExplicit(view);
    }
    return view;
}

// fieldOfView is not written, so it has to be saved elsewhere and handed back to readCameraView.
AnimationJson writeCameraView(const CameraView& view) {
    // std::clamp lets NaN through, so these are tested before the clamping below.
    for (float v : {view.azimuth, view.elevation, view.distance, view.roll}) checkFinite(v);
    auto checkVector = [](const std::array<float, 3>& v) {
        for (float c : v) {
            checkFinite(c);
            if (std::fabs(c) > kMaxCameraCoordinate) fail("Invalid camera coordinate");
        }
    };
    checkVector(view.focus);
    if (view.isExplicit) {
        checkVector(view.eye);
        checkVector(view.forward);
        checkVector(view.up);
        if (!directionsUsable(view.forward, view.up))
            fail("Explicit camera forward/up must be non-zero and not parallel");
    }
    // Angles and distance are held in the reader's ranges so the view always reads back.
    AnimationJson object = AnimationJson::object();
    object["azimuth"] = static_cast<double>(std::clamp(view.azimuth, -100000.0f, 100000.0f));
    object["elevation"] = static_cast<double>(std::clamp(view.elevation, -1.45f, 1.45f));
    object["distance"] = static_cast<double>(std::clamp(view.distance, 1.0f, 200.0f));
    object["roll"] = static_cast<double>(std::clamp(view.roll, -3.141593f, 3.141593f));
    writeVector3Member(object, "focus", view.focus);
    if (view.isExplicit) {
        writeVector3Member(object, "eye", view.eye);
        writeVector3Member(object, "forward", view.forward);
        writeVector3Member(object, "up", view.up);
    }
    return object;
}

bool isRepeatObject(const AnimationJson& value) {
    return value.is_object() && value.size() == 1 && value.begin().key() == "repeat";
}

AnimationJson writeLightRecordJson(const std::array<float, 24>& r) {
    AnimationJson object = AnimationJson::object();
    auto vector = [&](const char* key, int first) { object[key] = writeNumberArray(r.data() + first, 3); };
    auto single = [&](const char* key, int index) {
        checkFinite(r[index]);
        object[key] = static_cast<double>(r[index]);
    };
    // The three-number groups start at 0, 4, 8, 12 and 16; the single values fill the slots
    // between them and then 20 to 23, so each of the 24 floats is saved once.
    vector("position", 0);
    single("type", 3);
    vector("color", 4);
    single("radiance", 7);
    vector("axisU", 8);
    single("radius", 11);
    vector("axisV", 12);
    single("area", 15);
    vector("normal", 16);
    single("flags", 19);
    single("directional", 20);
    single("diffuse", 21);
    single("specular", 22);
    single("padding", 23);
    return object;
}

// Members whose bit is not set in present are left out and not tested, so a NaN there does not
// fail the save.
AnimationJson writeHostLightValueJson(const HostLightSample& s) {
    AnimationJson object = AnimationJson::object();
    if (s.present & kHostLightEnabled) object["enabled"] = s.enabled;
    if (s.present & kHostLightColor) object["color"] = writeNumberArray(s.color.data(), 3);
    if (s.present & kHostLightIntensityScale) object["intensityScale"] = finiteNumberValue(s.intensityScale);
    if (s.present & kHostLightRecord) object["record"] = writeLightRecordJson(s.record);
    return object;
}

}  // namespace anim
