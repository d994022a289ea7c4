#pragma once
// Rules shared by the animation JSON formats (the timeline object, the host animation
// object and the sequence job file): reading a document, bounded numbers, key lists
// and their interpolation members, the camera "view" object, the run-length marker of
// host samples, and the writers of number arrays, host light samples and light records.

#include "animation/channel_table.h"
#include "app/records/animation_timeline.h"
#include "app/records/host_animation.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace anim {

// Member order is kept as written, so files read in a natural order.
using AnimationJson = nlohmann::ordered_json;

// A document may hold at most this many bytes after a leading byte-order mark.
inline constexpr std::size_t kAnimationJsonSizeCap = 268435456;
// Bounded numbers are accepted this far outside their range, then clamped into it.
inline constexpr double kBoundTolerance = 0.0001;
inline constexpr double kMaxKeyTime = 1000000.0;
inline constexpr double kMaxCameraCoordinate = 1000000.0;

// UTF-8 text (a leading byte-order mark skipped, invalid sequences repaired) to a JSON object.
AnimationJson parseAnimationDocument(std::string_view text);
// The text without a leading byte-order mark; "Animation JSON is too large" above the cap.
std::string_view animationDocumentBody(std::string_view text);

// Member lookups with one-sentence errors for a missing member or a wrong JSON type.
const AnimationJson* findMember(const AnimationJson& object, std::string_view key);
const AnimationJson& requireMember(const AnimationJson& object, std::string_view key);
const AnimationJson& requireObject(const AnimationJson& value, std::string_view what);
const AnimationJson& requireArray(const AnimationJson& value, std::string_view what);
double numberValue(const AnimationJson& value, std::string_view what);
double readNumber(const AnimationJson& object, std::string_view key, double fallback);
bool readBool(const AnimationJson& object, std::string_view key, bool fallback);
std::string readString(const AnimationJson& object, std::string_view key, std::string_view fallback);

// The member's number (or the default) within minimum − 0.0001 … maximum + 0.0001,
// clamped into minimum … maximum; otherwise "Animation contains an invalid numeric value".
double readBoundedNumber(const AnimationJson& object, std::string_view key, double fallback, double minimum,
                         double maximum);

// A finite number as JSON; otherwise "Cannot save a non-finite animation value".
AnimationJson finiteNumberValue(double value);
// Numbers in order, unchecked: callers pass finite values.
AnimationJson makeNumberArray(const std::vector<double>& values);
// One number per float; a non-finite float fails the save.
AnimationJson writeNumberArray(const float* values, std::size_t count);
void writeVector3Member(AnimationJson& object, std::string_view key, const std::array<float, 3>& values);

struct KeyModes {
    std::uint8_t interpolation = static_cast<std::uint8_t>(Interpolation::smooth);
    bool easeIn = false;
    bool easeOut = false;
};
KeyModes readKeyModes(const AnimationJson& key);
void writeKeyModes(AnimationJson& key, const KeyModes& modes);

std::vector<ChannelKey> readKeyList(const AnimationJson& array, const KeyRow& row);
AnimationJson writeKeyList(const std::vector<ChannelKey>& keys, const KeyRow& row);
// Stable sort by time; two keys at most 1e-6 s apart fail with "Duplicate key time in <row>".
void sortKeyList(std::vector<ChannelKey>& keys, std::string_view rowName);

CameraView readCameraView(const AnimationJson& view, float fieldOfView);
std::array<float, 3> readCameraVector(const AnimationJson& object, std::string_view key);
AnimationJson writeCameraView(const CameraView& view);
// True when forward and up are long enough and not parallel.
bool directionsUsable(const std::array<float, 3>& forward, const std::array<float, 3>& up);

// A JSON object with exactly one member, named "repeat".
bool isRepeatObject(const AnimationJson& value);

AnimationJson writeHostLightValueJson(const HostLightSample& sample);
AnimationJson writeLightRecordJson(const std::array<float, 24>& record);

}  // namespace anim
