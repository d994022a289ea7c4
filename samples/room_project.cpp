#include "room_project.h"

#include "app/process/solar_position.h"
#include "app/records/studio_project.h"
#include "renderer/sky/presets.h"
#include "storage/project_file.h"

#include <cmath>

namespace sample_room {

namespace {

// The exposure that holds the sunlit floor below white, and the place, date and hour whose
// sun shines through the window onto the floor.
constexpr float kExposure = -3.0f, kEveningExposure = -1.5f, kLatitude = 10.7769f, kNorthOffset = 60.0f, kHour = 16.0f;

// An orbit view of the world (Z-up) from `eye` towards `focus`.
CameraState viewFrom(Vec3f eye, Vec3f focus) {
    CameraState c;
    const float dx = eye.x - focus.x, dy = eye.y - focus.y, dz = eye.z - focus.z;
    c.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    c.elevation = std::asin(dz / c.distance);
    c.azimuth = std::atan2(dx, -dy);
    c.focus = focus;
    c.roll = 0;
    return c;
}

void setWord(LightingSettings& l, int index, float value) { l.words[static_cast<std::size_t>(index)] = value; }

}  // namespace

void writeSampleProject(const std::filesystem::path& folder) {
    namespace w = lighting::word;
    StudioProject p;
    p.scenePath = folder / "scene.pgr";
    LightingSettings& l = p.lighting;
    // The Medium quality preset's bounces, so glossy floors, mirrors and glass show the room.
    setWord(l, w::pathDepth, 3);
    setWord(l, w::diffuseBounces, 2);
    setWord(l, w::reflectionBounces, 2);
    setWord(l, w::refractionBounces, 4);
    setWord(l, w::maxSecondaryIntensity, 50);
    setWord(l, w::fieldOfView, 65);
    // The physical sun and sky, the sun placed by the project's date and time.
    setWord(l, w::skyMode, 1);
    setWord(l, w::physicalSunSky, 1);
    setWord(l, w::exposure, kExposure);
    // Filmic tone mapping and a softer sky keep the window and the sunlit floor below white.
    setWord(l, w::filmicEnabled, 1);
    setWord(l, w::environmentIntensity, 0.5f);
    p.sunLocation.geolocation = true;
    p.sunLocation.latitude = kLatitude;
    p.sunLocation.longitude = 106.7009f;
    p.sunLocation.timeZone = 7;
    p.sunLocation.northOffset = kNorthOffset;
    p.sunLocation.month = 6;
    p.sunLocation.day = 21;
    p.sunLocation.hour = kHour;
    // The sun's words as the studio places them for that date and time.
    sky::SolarQuery q;
    q.latitude = p.sunLocation.latitude, q.longitude = p.sunLocation.longitude, q.timeZone = p.sunLocation.timeZone;
    q.year = static_cast<std::int32_t>(p.sunLocation.year), q.month = static_cast<std::int32_t>(p.sunLocation.month);
    q.day = static_cast<std::int32_t>(p.sunLocation.day), q.hour = p.sunLocation.hour, q.northOffset = p.sunLocation.northOffset;
    const sky::SolarAngles sun = sky::solarPosition(q);
    setWord(l, w::sunAzimuth, static_cast<float>(sun.sceneAzimuth));
    setWord(l, w::sunElevation, static_cast<float>(sun.elevation));

    p.camera = viewFrom({5.3f, -4.85f, 1.5f}, {2.9f, -1.0f, 0.85f});
    const auto bookmark = [](const char* name, const CameraState& view, float fieldOfView) {
        CameraBookmark b;
        b.name = name;
        b.camera = view;
        b.fieldOfView = fieldOfView;
        return b;
    };
    p.cameras = {bookmark("Living room", p.camera, 65.0f),
                 bookmark("Vase and lamp", viewFrom({3.4f, -3.4f, 1.05f}, {2.2f, -2.4f, 0.6f}), 45.0f),
                 bookmark("Toward the window", viewFrom({3.0f, -4.7f, 1.5f}, {3.0f, 0.0f, 1.4f}), 60.0f)};

    SceneState day;
    day.name = "Day";
    day.lighting = l;
    // The evening is the built-in "Blue hour" lighting preset over the same bounces, exposed
    // for the room's own lights, which it turns up.
    SceneState evening;
    evening.name = "Evening";
    evening.lighting = l;
    SunLocation dusk = p.sunLocation;
    sky::applyLightingPreset(sky::kBuiltinLightingPresets[static_cast<std::size_t>(sky::lightingPresetIndex("Blue hour"))],
                             evening.lighting, dusk);
    evening.lighting.words[w::exposure] = kEveningExposure;
    evening.lighting.words[w::environmentIntensity] = 0.2f;
    evening.lighting.words[w::filmicEnabled] = 1;
    for (int id : {0, 1}) {
        LightOverride o;
        o.id = id;
        o.multiplier = id == 0 ? 2.0f : 3.0f;
        evening.lights.push_back(o);
    }
    p.sceneStates = {day, evening};
    p.outputWidth = 1280;
    p.outputHeight = 720;
    storage::writeStudioProjectFile(folder / "interior.pstudio", p);
}

}  // namespace sample_room
