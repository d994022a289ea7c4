#pragma once
// The texts of the camera link: a studio camera card or a recorded flight sent to the host as
// a camera, as JSON objects the host reads by member name, and the host's answer to each.
// Ids of these messages run from 4000000000000 to 4999999999999 and wrap.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/camera_view.h"

namespace camera_link {

inline constexpr std::uint64_t kFirstId = 4000000000000ULL;
inline constexpr std::uint64_t kIdEnd = 5000000000000ULL;

// The id the counter gives, moving the counter on (wrapping into the range first).
std::uint64_t takeId(std::uint64_t& counter);
// The same on the process-wide counter (UI thread).
std::uint64_t takeCameraLinkId();

// A camera key's view from the live camera and a field of view (degrees).
CameraView cameraKeyFromState(const CameraState& camera, float fieldOfView);

struct ViewVectors {
    std::array<double, 3> eye{}, forward{}, up{};
};

// Eye, unit forward (left as computed when it is shorter than 1e-12) and up of a key's view.
ViewVectors cameraViewVectors(const CameraView& view);

// A JSON array of three numbers; throws when one is not finite.
nlohmann::json jsonVector3(double x, double y, double z);

// A still camera message for a card. Throws when a value is not a finite number.
std::string buildCameraMessage(std::uint64_t id, const CameraBookmark& card);

struct AnimatedKey {
    double frame = 0.0;
    CameraView view;
};

// An animated camera message; throws "An animated camera needs keys" without keys and when a
// value is not a finite number.
std::string buildAnimatedCameraMessage(std::uint64_t id, const std::string& name, const std::string& source, double fps,
                                       const std::vector<AnimatedKey>& keys, float filmWidth);

// A string member cut to 1024 UTF-16 units (never inside a surrogate pair); empty when absent or
// not a string.
std::string readJsonStringMember(const nlohmann::json& object, std::string_view member);

struct CameraSendResult {
    std::uint64_t id = 0;
    std::string status, message, source;
};

// The host's result; nothing when the text is not a JSON object or its id is not a whole
// number of 0 or more that fits 64 bits (a fraction is dropped).
std::optional<CameraSendResult> parseCameraSendResult(std::string_view text);

}  // namespace camera_link
