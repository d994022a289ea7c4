/*
 * Builds the JSON texts that send a still or animated camera to the host, and reads the host's
 * answer. Both builders reduce a view to eye, forward and up through cameraViewVectors and pass
 * the floating-point values they write through finite, so a bad number ends the build with an
 * exception. In the other direction, malformed text gives no result and a missing string comes
 * back empty. The only state kept between calls is the id counter in takeCameraLinkId.
 */
#include "live/camera_link_messages.h"

#include <cmath>
#include <stdexcept>

#include "app/records/animation_camera_view.h"
#include "live/json_integers.h"

namespace camera_link {

namespace {

constexpr std::size_t kMaxStringUnits = 1024;

// The JSON library writes NaN and infinity as null, so without this check a bad value would reach
// the host as a missing number.
double finite(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("A camera value is not a finite number.");
    return value;
}

nlohmann::json viewObject(const ViewVectors& v) {
    return nlohmann::json{{"eye", jsonVector3(v.eye[0], v.eye[1], v.eye[2])},
                          {"forward", jsonVector3(v.forward[0], v.forward[1], v.forward[2])},
                          {"up", jsonVector3(v.up[0], v.up[1], v.up[2])}};
}

// Zero, negative and NaN widths fail the comparison and become 36. Infinity passes it and is then
// refused by finite.
double filmWidthOrDefault(float width) { return width > 0.0f ? finite(width) : 36.0; }

// Bytes of the UTF-8 sequence a lead byte opens and the UTF-16 units it stands for.
std::size_t sequenceBytes(unsigned char lead) {
    // The thresholds are tested from the highest down because each range contains the ones above
    // it: 0xC3 gives 2. A stray continuation byte counts as 1, so a caller's loop still moves on.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::uint64_t takeId(std::uint64_t& counter) {
    // Wrapping before handing out keeps kIdEnd itself from being returned: after 4999999999999 the
    // counter holds 5000000000000, and the next call gives 4000000000000. A counter that starts at
    // 0 is brought into the range the same way.
    if (counter >= kIdEnd || counter < kFirstId) counter = kFirstId;
    return counter++;
}

std::uint64_t takeCameraLinkId() {
    // A plain static without a lock: two threads calling at once could get the same id.
    static std::uint64_t counter = kFirstId;
    return takeId(counter);
}

CameraView cameraKeyFromState(const CameraState& camera, float fieldOfView) {
    CameraView view;
    view.azimuth = camera.azimuth;
    view.elevation = camera.elevation;
    view.distance = camera.distance;
    view.focus = {camera.focus.x, camera.focus.y, camera.focus.z};
    view.roll = camera.roll;
    view.fieldOfView = fieldOfView;
    view.isExplicit = camera.explicitView;
    view.eye = {camera.eye.x, camera.eye.y, camera.eye.z};
    view.forward = {camera.forward.x, camera.forward.y, camera.forward.z};
    view.up = {camera.up.x, camera.up.y, camera.up.z};
    return view;
}

ViewVectors cameraViewVectors(const CameraView& view) {
    const anim::CameraFrame frame = anim::cameraKeyToView(view);
    ViewVectors v;
    v.eye = frame.position;
    v.up = frame.up;
    // The difference is as long as the target is far, so it is normalised below: position (0, -5,
    // 0) with target (0, 0, 0) gives (0, 5, 0), then (0, 1, 0).
    for (int i = 0; i < 3; ++i) v.forward[i] = frame.target[i] - frame.position[i];
    const double length = anim::length3(v.forward);
    // When the target coincides with the eye, dividing would produce NaN and finite would then
    // refuse the whole message.
    if (length > 1e-12)
        for (double& c : v.forward) c /= length;
    return v;
}

nlohmann::json jsonVector3(double x, double y, double z) { return nlohmann::json::array({finite(x), finite(y), finite(z)}); }

std::string buildCameraMessage(std::uint64_t id, const CameraBookmark& card) {
    nlohmann::json m;
    m["id"] = id;
    m["kind"] = "camera";
    m["name"] = card.name;
    if (!card.source.empty()) m["source"] = card.source;
    m["view"] = viewObject(cameraViewVectors(cameraKeyFromState(card.camera, card.fieldOfView)));
    m["fieldOfView"] = finite(card.fieldOfView);
    m["filmWidth"] = filmWidthOrDefault(card.filmWidth);
    if (card.hasLens) {
        const CameraLens& l = card.lens;
        m["lens"] = {{"lensShiftX", finite(l.lensShiftX)},   {"lensShiftY", finite(l.lensShiftY)},
                     {"clipNear", finite(l.clipNear)},       {"clipFar", finite(l.clipFar)},
                     {"cameraProjection", finite(l.cameraProjection)}, {"orthoWidth", finite(l.orthoWidth)},
                     {"autoVertical", finite(l.autoVertical)}};
    }
    if (card.hasDepthOfField) {
        const CameraDepthOfField& d = card.depthOfField;
        // The card holds the switch as a float, so 0.5 and above means on.
        m["dof"] = {{"enabled", d.dofEnabled >= 0.5f},
                    {"fStop", finite(d.dofFStop)},
                    {"focusDistance", finite(d.dofFocusDistance)}};
    }
    // The size goes out only as a pair; a zero in either one drops both.
    if (card.outputWidth != 0 && card.outputHeight != 0) {
        m["width"] = card.outputWidth;
        m["height"] = card.outputHeight;
    }
    return m.dump();
}

// The first key also supplies the top-level view, field of view and start frame. Keys are written
// in the order given, without sorting, so the caller must pass them in frame order for startFrame
// to be the earliest.
std::string buildAnimatedCameraMessage(std::uint64_t id, const std::string& name, const std::string& source, double fps,
                                       const std::vector<AnimatedKey>& keys, float filmWidth) {
    if (keys.empty()) throw std::invalid_argument("An animated camera needs keys");
    nlohmann::json m;
    m["id"] = id;
    m["kind"] = "camera";
    m["name"] = name;
    if (!source.empty()) m["source"] = source;
    m["view"] = viewObject(cameraViewVectors(keys.front().view));
    m["fieldOfView"] = finite(keys.front().view.fieldOfView);
    m["filmWidth"] = filmWidthOrDefault(filmWidth);
    nlohmann::json list = nlohmann::json::array();
    for (const AnimatedKey& key : keys) {
        const ViewVectors v = cameraViewVectors(key.view);
        list.push_back({{"frame", finite(key.frame)},
                        {"eye", jsonVector3(v.eye[0], v.eye[1], v.eye[2])},
                        {"forward", jsonVector3(v.forward[0], v.forward[1], v.forward[2])},
                        {"up", jsonVector3(v.up[0], v.up[1], v.up[2])},
                        {"fieldOfView", finite(key.view.fieldOfView)}});
    }
    m["animation"] = {{"fps", finite(fps)}, {"startFrame", finite(keys.front().frame)}, {"keys", std::move(list)}};
    return m.dump();
}

std::string readJsonStringMember(const nlohmann::json& object, std::string_view member) {
    if (!object.is_object()) return {};
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string()) return {};
    const std::string& text = it->get_ref<const std::string&>();
    // Count UTF-16 units; a four-byte sequence is a surrogate pair and is kept or cut whole.
    std::size_t units = 0, at = 0;
    while (at < text.size()) {
        const std::size_t bytes = sequenceBytes(static_cast<unsigned char>(text[at]));
        const std::size_t width = bytes == 4 ? 2 : 1;
        // At 1023 units a surrogate pair would make 1025, so the text ends before it and stays at
        // 1023.
        if (units + width > kMaxStringUnits) break;
        units += width;
        at += bytes;
    }
    // A lead byte at the very end can promise more bytes than the text has and carry the position
    // past it.
    return text.substr(0, std::min(at, text.size()));
}

std::optional<CameraSendResult> parseCameraSendResult(std::string_view text) {
    // With exceptions turned off, a syntax error yields a discarded value, which is not an object
    // either, so the next test covers both cases.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    CameraSendResult result;
    // A missing id leaves 0, which takeId does not hand out. An id that is present but unusable
    // rejects the whole answer.
    if (const auto id = object.find("id"); id != object.end()) {
        const std::optional<std::uint64_t> whole = json_integers::unsignedTruncated(*id);
        if (!whole) return std::nullopt;
        result.id = *whole;
    }
    result.status = readJsonStringMember(object, "status");
    result.message = readJsonStringMember(object, "message");
    result.source = readJsonStringMember(object, "source");
    return result;
}

}  // namespace camera_link
