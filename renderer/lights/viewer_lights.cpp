/*
 * Converts viewer lights into the same SceneLight records the scene uses, together with a table of
 * packed IES profiles. buildViewerLightSet checks each light, has packViewerLight fill its record,
 * and then adds the profile offset and radiance for IES lights. An invalid light or too long a
 * list throws and yields no set, while a profile that cannot be loaded only darkens the lights
 * that name it. The finished records are validated last, because their offsets refer to the
 * complete table.
 */
#include "renderer/lights/viewer_lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/records/viewer_light_check.h"
#include "kernels/lights/light_layout.h"
#include "renderer/lights/ies_profile.h"
#include "scene/scene_light_checks.h"

namespace {

using namespace light_layout;

constexpr float kDegrees = 0.017453292f;
constexpr float kPi = 3.14159265f;
constexpr float kFourPi = 12.566371f;

Vec3f crossf(const Vec3f& a, const Vec3f& b) { return vec3::cross(a, b); }

// What one IES path resolved to. offset counts floats from the start of the table; -1 means that
// there is no usable profile.
struct CachedProfile {
    double offset = -1;
    double solidAngle = 0;
};

void padToRecords(std::vector<float>& words) { words.resize((words.size() + kRecordWords - 1) / kRecordWords * kRecordWords, 0.0f); }

}  // namespace

Vec3d kelvinToRgb(double kelvin) {
    // The cubic fits below hold only within this range, so 1000 K gives the colour of 1667 K.
    const double k = std::clamp(kelvin, 1667.0, 25000.0);
    const double k2 = k * k, k3 = k2 * k;
    const double x = k <= 4000 ? -0.2661239e9 / k3 - 0.2343589e6 / k2 + 0.8776956e3 / k + 0.179910
                               : -3.0258469e9 / k3 + 2.1070379e6 / k2 + 0.2226347e3 / k + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    const double y = k <= 2222   ? -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683
                     : k <= 4000 ? -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867
                                 : 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    // XYZ for Y = 1, which is why the middle term of each matrix row below is a bare constant.
    const double X = x / y, Z = (1 - x - y) / y;
    const double r = std::max(0.0, 3.2406 * X - 1.5372 - 0.4986 * Z);
    const double g = std::max(0.0, -0.9689 * X + 1.8758 + 0.0415 * Z);
    const double b = std::max(0.0, 0.0557 * X - 0.2040 + 1.0570 * Z);
    const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    if (!(luminance > 0)) return {1, 1, 1};
    // Scaled to luminance 1, so a temperature changes the tint but not the brightness. Channels
    // were clipped at zero beforehand, so the scale accounts for the clipping.
    return {r / luminance, g / luminance, b / luminance};
}

SceneLight packViewerLight(const ViewerLight& v) {
    SceneLight l;
    const Vec3d tint = v.temperature > 0 ? kelvinToRgb(v.temperature) : Vec3d{1, 1, 1};
    l.color = {float(tint.x * v.color.x), float(tint.y * v.color.y), float(tint.z * v.color.z)};
    l.position = v.position;

    // Aim direction and a unit vector across it (x when the light points straight up or down).
    const float el = v.elevation * kDegrees, az = v.azimuth * kDegrees;
    const Vec3f d{std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
    Vec3f t{1.0f, 0.0f, 0.0f};
    // The horizontal perpendicular of d has length cos(elevation), which nears 0 for a vertical
    // aim and could not be normalised reliably. The switch to x comes at about 87.4 degrees.
    if (std::fabs(std::sin(el)) < 0.999f) t = vec3::normalize(Vec3f{-d.y, d.x, 0.0f});

    // Only lights with a surface can be seen in reflections; the flag on a point, spot, IES
    // or directional light would fail the light checks and drop the whole list.
    const ViewerLightType kind = static_cast<ViewerLightType>(v.type);
    const bool hasSurface = kind == ViewerLightType::Rect || kind == ViewerLightType::Sphere || kind == ViewerLightType::Disc;
    l.flags = (v.shadows ? kCastsShadows : 0u) | (v.invisible ? kCameraInvisible : 0u) | (v.enabled ? 0u : kOff) |
              (v.affectReflections && hasSurface ? kAffectsReflections : 0u);
    l.diffuse = v.affectDiffuse ? 1.0f : 0.0f;
    l.specular = v.affectSpecular ? 1.0f : 0.0f;

    switch (static_cast<ViewerLightType>(v.type)) {
    case ViewerLightType::Rect: {
        // size and sizeV are full widths, halved here. The floor keeps the area above zero for the
        // division: 2 by 1 gives half widths 1 and 0.5, area 2 and radiance power / (2 pi).
        const float hu = std::max(1e-4f, v.size) * 0.5f, hv = std::max(1e-4f, v.sizeV) * 0.5f;
        l.type = kRect;
        l.axisU = t * hu;
        l.axisV = crossf(d, t) * hv;
        l.normal = d;
        l.area = 4.0f * hu * hv;
        l.radiance = v.power / (l.area * kPi);
        break;
    }
    case ViewerLightType::Disc: {
        // Here size is the radius, not the width as for a rectangle.
        const float r = std::max(1e-4f, v.size);
        l.type = kDisc;
        l.axisU = t * r;
        l.axisV = crossf(d, t) * r;
        l.normal = d;
        l.area = kPi * r * r;
        l.radiance = v.power / (l.area * kPi);
        break;
    }
    case ViewerLightType::Sphere: {
        const float r = std::max(1e-4f, v.size);
        l.type = kSphere;
        l.radius = r;
        l.normal = {0.0f, 0.0f, -1.0f};
        l.area = kFourPi * r * r;
        l.radiance = v.power / (l.area * kPi);
        break;
    }
    case ViewerLightType::Point:
    case ViewerLightType::Spot:
    case ViewerLightType::Ies:
        l.type = kPoint;
        l.radius = v.size;
        l.axisU = t;
        l.normal = d;
        // -2 is no possible cosine and marks a light without a cone; the light tree tests axisV.x
        // against -1.5 to tell.
        l.axisV = {-2.0f, -2.0f, 0.0f};
        l.area = 2.0f;
        l.radiance = v.power / kFourPi;
        if (v.type == static_cast<std::int32_t>(ViewerLightType::Spot)) {
            // cone is the full angle in degrees. A cone of 60 gives c = 0.866, and a blend of 0.5
            // puts the second cosine at 0.933; blend 0 makes both equal. Radiance stays power / (4
            // pi), so narrowing the cone does not brighten the light.
            const float c = std::cos(v.cone * 0.5f * kDegrees);
            l.axisV = {c, c + (1.0f - c) * v.blend, 1.0f};
        }
        break;
    default:  // directional, and any kind outside 0..6
        l.type = kDirectional;
        // Points back against the aim direction, unlike the other types, whose normal is d.
        l.normal = -d;
        // size is the full angular width in degrees: 0.5 becomes a half-angle of about 0.00436
        // radians.
        l.radius = std::clamp(v.size * kDegrees * 0.5f, 0.0f, 0.5f);
        l.axisV = {0.0f, 0.0f, 0.0f};
        l.area = 1.0f;
        l.radiance = v.power;
        break;
    }
    return l;
}

ViewerLightSet buildViewerLightSet(const std::vector<ViewerLight>& lights) {
    if (lights.size() > kMaxViewerLights) throw std::runtime_error("Too many viewer lights");
    ViewerLightSet set;
    std::vector<float> table;
    std::map<std::string, CachedProfile> profiles;
    for (const ViewerLight& v : lights) {
        if (!isValidViewerLight(v)) throw std::runtime_error("Invalid viewer light");
        SceneLight l = packViewerLight(v);
        if (v.type == static_cast<std::int32_t>(ViewerLightType::Ies)) {
            // Keyed by path, so lights that share a profile share one table block. A failed path
            // stays in the map too and is neither read nor logged again.
            auto [it, added] = profiles.try_emplace(v.ies);
            if (added) {
                try {
                    const IesProfile profile = resampleIesProfile(readIesFile(std::filesystem::path(v.ies)));
                    const std::vector<float> packed = packIesProfile(profile);
                    const double solidAngle = iesProfileSolidAngle(profile);
                    // Padding before the offset is taken makes each profile start on a record
                    // boundary.
                    padToRecords(table);
                    it->second = {double(table.size()), solidAngle};
                    table.insert(table.end(), packed.begin(), packed.end());
                } catch (const std::exception& e) {
                    log_stream::Line("VIEWER LIGHT IES skipped").text("reason", e.what()).write();
                    it->second = {};
                }
            }
            if (it->second.offset >= 0 && it->second.solidAngle > 0) {
                l.flags |= kIesProfile;
                // The offset travels as a float, which is exact for whole numbers up to 2^24.
                l.padding = float(it->second.offset);
                l.radiance = float(double(v.power) / it->second.solidAngle);
            } else {
                // The record stays in the list with no output, so records keep the order and count
                // of the viewer lights.
                l.radiance = 0.0f;
            }
        }
        set.records.push_back(l);
    }
    padToRecords(table);
    set.table.resize(table.size() / kRecordWords);
    if (!table.empty()) std::memcpy(set.table.data(), table.data(), table.size() * sizeof(float));
    // table.size() is in floats, the same unit as the offsets in the records.
    for (const SceneLight& l : set.records) validateSceneLight(l, true, table.size());
    return set;
}
