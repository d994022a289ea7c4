#include "storage/project_json.h"

#include "app/records/camera_thumbnail.h"

#include <cmath>
#include <stdexcept>

namespace storage {
namespace {

using namespace project_json;

constexpr size_t kThumbnailTextCap = 87384;
constexpr size_t kMaxNameUnits = 128;
constexpr size_t kMaxSourceUnits = 1024;

struct DofRow {
    const char* key;
    float CameraDepthOfField::*member;
    double fallback, lo, hi;
    bool rounded;
};
const DofRow kDofRows[] = {
    {"dofEnabled", &CameraDepthOfField::dofEnabled, 0, 0, 1, true},
    {"dofFStop", &CameraDepthOfField::dofFStop, 8, 0.5, 64, false},
    {"dofFocusDistance", &CameraDepthOfField::dofFocusDistance, 10, 0.05, 10000, false},
    {"dofBlades", &CameraDepthOfField::dofBlades, 0, 0, 16, true},
    {"dofRotation", &CameraDepthOfField::dofRotation, 0, -180, 180, false},
};

Vec3f readCameraVector(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (asArray(value).size() != 3) fail("Explicit camera vectors need three coordinates");
    float c[3];
    for (size_t i = 0; i < 3; ++i) {
        const double v = asNumber(value[i]);
        if (!std::isfinite(v) || std::fabs(v) > 1000000.0) fail("Invalid explicit camera");
        c[i] = static_cast<float>(v);
    }
    return {c[0], c[1], c[2]};
}

Json writeCameraVector(Vec3f v) {
    for (float c : {v.x, v.y, v.z}) {
        if (!std::isfinite(c) || std::fabs(c) > 1000000.0f) fail("Cannot save invalid camera");
    }
    return Json::array({number(v.x), number(v.y), number(v.z)});
}

bool thumbnailIsValid(const std::vector<std::uint8_t>& bytes) {
    return isCameraThumbnailPng(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

void readCameraExtras(const Json& object, CameraBookmark& bookmark) {
    if (const Json* dof = find(object, "dof")) {
        asObject(*dof);
        for (const DofRow& row : kDofRows) {
            double value = readBoundedNumber(*dof, row.key, row.fallback, row.lo, row.hi);
            if (row.rounded) value = std::round(value);
            bookmark.depthOfField.*row.member = static_cast<float>(value);
        }
        bookmark.hasDepthOfField = true;
    }
    if (find(object, "filmWidth")) bookmark.filmWidth = static_cast<float>(readBoundedNumber(object, "filmWidth", 0, 0, 1000));
    bookmark.hidden = !bookmark.source.empty() && readBool(object, "hidden", false);
    bookmark.hostId = readString(object, "hostId");
    if (units(bookmark.hostId) > kMaxNameUnits) bookmark.hostId.clear();
}

void writeCameraDofAndFilm(Json& object, const CameraBookmark& bookmark) {
    if (bookmark.hasDepthOfField) {
        Json dof = Json::object();
        for (const DofRow& row : kDofRows) {
            const float value = bookmark.depthOfField.*row.member;
            if (!(value >= row.lo && value <= row.hi)) fail("Cannot save invalid camera depth of field");
            dof[row.key] = number(value);
        }
        object["dof"] = std::move(dof);
    }
    if (bookmark.filmWidth > 0.0f) {
        if (bookmark.filmWidth > 1000.0f) fail("Cannot save invalid camera film width");
        object["filmWidth"] = number(bookmark.filmWidth);
    }
}

// Reads one saved camera; `strictThumbnail` fails on a bad thumbnail, otherwise it is dropped.
CameraBookmark readBookmark(const Json& element, bool strictThumbnail) {
    asObject(element);
    CameraBookmark bookmark;
    bookmark.name = member(element, "name").get<std::string>();
    if (bookmark.name.empty() || units(bookmark.name) > kMaxNameUnits) fail("Invalid camera name");
    bookmark.camera = readCameraValues(member(element, "view"));
    bookmark.fieldOfView = static_cast<float>(readBoundedNumber(element, "fieldOfView", 45, 1, 170));
    if (const Json* lens = find(element, "lens")) {
        bookmark.lens = readCameraLens(*lens);
        bookmark.hasLens = true;
    }
    readOutputSize(element, bookmark.outputWidth, bookmark.outputHeight);
    bookmark.sceneState = readString(element, "sceneState");
    bookmark.source = readString(element, "source");
    if (units(bookmark.sceneState) > kMaxNameUnits || units(bookmark.source) > kMaxSourceUnits) {
        fail("Invalid camera scene state or source");
    }
    bookmark.group = readCameraGroupName(element, "group");
    readCameraViewStates(element, bookmark);
    readCameraExtras(element, bookmark);
    readViewOverrides(element, bookmark.viewOverrides);
    const std::string thumbnail = readString(element, "thumbnailPng");
    if (!thumbnail.empty()) {
        if (thumbnail.size() > kThumbnailTextCap) {
            if (strictThumbnail) fail("Camera thumbnail text is too large");
            return bookmark;
        }
        std::vector<std::uint8_t> bytes = decodeBase64Bytes(thumbnail);
        if (thumbnailIsValid(bytes)) bookmark.thumbnailPng = std::move(bytes);
        else if (strictThumbnail) fail("Invalid camera thumbnail");
    }
    return bookmark;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

CameraState readCameraValues(const Json& object) {
    asObject(object);
    CameraState camera;
    camera.azimuth = static_cast<float>(readBoundedNumber(object, "azimuth", camera.azimuth, -100000, 100000));
    camera.elevation = static_cast<float>(readBoundedNumber(object, "elevation", camera.elevation, -1.45, 1.45));
    camera.distance = static_cast<float>(readBoundedNumber(object, "distance", camera.distance, 1, 200));
    camera.roll = static_cast<float>(readBoundedNumber(object, "roll", camera.roll, -3.141593, 3.141593));
    if (const Json* focus = find(object, "focus")) {
        if (asArray(*focus).size() != 3) fail("Camera focus must have three coordinates");
        float c[3];
        for (size_t i = 0; i < 3; ++i) {
            const double v = asNumber((*focus)[i]);
            if (!std::isfinite(v) || std::fabs(v) > 1000000.0) fail("Invalid camera focus");
            c[i] = static_cast<float>(v);
        }
        camera.focus = {c[0], c[1], c[2]};
    }
    if (find(object, "eye")) {
        camera.eye = readCameraVector(object, "eye");
        camera.forward = readCameraVector(object, "forward");
        camera.up = readCameraVector(object, "up");
        const double f = vec3::length(Vec3d{camera.forward.x, camera.forward.y, camera.forward.z});
        const double u = vec3::length(Vec3d{camera.up.x, camera.up.y, camera.up.z});
        const double c = vec3::length(vec3::cross(Vec3d{camera.forward.x, camera.forward.y, camera.forward.z},
                                                  Vec3d{camera.up.x, camera.up.y, camera.up.z}));
        if (f < 1e-6 || u < 1e-6 || c < 1e-4 * f * u) fail("Explicit camera forward/up must be non-zero and not parallel");
        camera.explicitView = true;
        if (!find(object, "distance")) camera.distance = 10.0f;
        orbitFromView(camera);
    }
    return camera;
}

Json writeCameraValues(const CameraState& camera) {
    const std::optional<CameraState> sanitized = sanitizeCameraState(camera);
    if (!sanitized) fail("Cannot save invalid camera");
    const CameraState& s = *sanitized;
    const bool valid = std::isfinite(s.roll) && std::fabs(s.roll) <= 3.141593f && std::isfinite(s.azimuth) &&
                       std::isfinite(s.elevation) && std::isfinite(s.distance) && std::fabs(s.azimuth) <= 100000.0f &&
                       std::fabs(s.elevation) <= 1.45f && s.distance >= 1.0f && s.distance <= 200.0f &&
                       isUsablePoint(s.focus.x, s.focus.y, s.focus.z);
    if (!valid) fail("Cannot save invalid camera");
    Json object = Json::object();
    object["azimuth"] = number(s.azimuth);
    object["elevation"] = number(s.elevation);
    object["distance"] = number(s.distance);
    object["roll"] = number(s.roll);
    object["focus"] = Json::array({number(s.focus.x), number(s.focus.y), number(s.focus.z)});
    if (s.explicitView) {
        object["eye"] = writeCameraVector(s.eye);
        object["forward"] = writeCameraVector(s.forward);
        object["up"] = writeCameraVector(s.up);
    }
    return object;
}

CameraState readCameraValuesText(std::string_view text) { return readCameraValues(Json::parse(text.begin(), text.end())); }

CameraLens readCameraLens(const Json& object) {
    asObject(object);
    LightingSettings block;
    for (int index : kCameraLensWords) {
        const lighting::WordInfo& word = lighting::kWords[static_cast<size_t>(index)];
        if (!find(object, word.key.data())) continue;
        double value = readBoundedNumber(object, word.key.data(), block[index], word.minimum, word.maximum);
        if (index == lighting::word::panoramaMode || index == lighting::word::stereoLayout ||
            index == lighting::word::stereoPoleMethod) {
            value = std::round(value);
        }
        block[index] = static_cast<float>(value);
    }
    return cameraLensFromSettings(block);
}

std::vector<std::uint8_t> decodeBase64Bytes(std::string_view text) {
    if (text.size() % 4 != 0) throw std::runtime_error("Invalid Base64 text");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<size_t>(k)];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++padding;
            } else if (padding || (v[k] = base64Value(c)) < 0) {
                throw std::runtime_error("Invalid Base64 text");
            }
        }
        const std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                    (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>((group >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group & 0xFF));
    }
    return bytes;
}

std::string encodeBase64Bytes(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += n > 1 ? digits[(group >> 6) & 63] : '=';
        text += n > 2 ? digits[group & 63] : '=';
    }
    return text;
}

std::optional<Json> writeCameraBookmark(const CameraBookmark& b) {
    if (b.name.empty() || units(b.name) > kMaxNameUnits) fail("Invalid camera name");
    if (!sanitizeCameraState(b.camera)) return std::nullopt;
    Json object = Json::object();
    object["name"] = b.name;
    if (!(b.fieldOfView >= 1.0f && b.fieldOfView <= 170.0f)) fail("Invalid bookmarked field of view");
    object["view"] = writeCameraValues(b.camera);
    object["fieldOfView"] = number(b.fieldOfView);
    if (b.hasLens) {
        LightingSettings block;
        applyCameraLens(b.lens, block);
        Json lens = Json::object();
        writeLensKeys(lens, block);
        object["lens"] = std::move(lens);
    }
    writeOutputSize(object, b.outputWidth, b.outputHeight);
    if (units(b.sceneState) > kMaxNameUnits || units(b.source) > kMaxSourceUnits) fail("Invalid camera scene state or source");
    if (!b.sceneState.empty()) object["sceneState"] = b.sceneState;
    if (!b.source.empty()) object["source"] = b.source;
    if (!b.group.empty()) {
        // The reader's rule for group names, so the camera opens again.
        Json probe = Json::object();
        probe["group"] = b.group;
        try {
            readCameraGroupName(probe, "group");
        } catch (const std::runtime_error&) {
            fail("Invalid camera group name");
        }
        object["group"] = b.group;
    }
    writeCameraViewStates(object, b);
    writeCameraDofAndFilm(object, b);
    writeViewOverrides(object, b.viewOverrides);
    if (b.hidden && !b.source.empty()) object["hidden"] = true;
    if (!b.hostId.empty() && units(b.hostId) <= kMaxNameUnits && !b.source.empty()) object["hostId"] = b.hostId;
    if (!b.thumbnailPng.empty()) {
        if (!thumbnailIsValid(b.thumbnailPng)) fail("Cannot save invalid camera thumbnail");
        object["thumbnailPng"] = encodeBase64Bytes(b.thumbnailPng);
    }
    return object;
}

std::vector<CameraBookmark> readSavedCameras(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxSavedCameras) fail("Too many camera bookmarks");
    std::vector<CameraBookmark> cameras;
    cameras.reserve(elements.size());
    for (const Json& element : elements) cameras.push_back(readBookmark(element, true));
    return cameras;
}

std::vector<CameraBookmark> readCameraBookmarks(std::string_view text) {
    const Json array = Json::parse(text.begin(), text.end());
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxSavedCameras) fail("Too many camera bookmarks");
    std::vector<CameraBookmark> cameras;
    for (const Json& element : elements) cameras.push_back(readBookmark(element, false));
    return cameras;
}

CameraBookmark readCameraBookmark(const Json& element) { return readBookmark(element, false); }

Json writeSavedCameras(const std::vector<CameraBookmark>& cameras, std::vector<std::string>& warnings) {
    if (cameras.size() > kMaxSavedCameras) fail("Too many camera bookmarks");
    Json array = Json::array();
    for (const CameraBookmark& bookmark : cameras) {
        std::optional<Json> object = writeCameraBookmark(bookmark);
        if (!object) {
            warnings.push_back("Camera \"" + bookmark.name + "\" was not saved: its view is invalid.");
            continue;
        }
        array.push_back(std::move(*object));
    }
    return array;
}

}  // namespace storage
