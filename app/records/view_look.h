#pragma once
// Companion records of the lighting block: where and when the sun stands, and
// the per-camera looks that carry part of a lighting block.

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/lighting_settings.h"

// The sun's place and time. A new project takes latitude, longitude and time
// zone from the process-wide default sun location instead of these defaults.
struct SunLocation {
    bool geolocation = false;  // the sun follows place, date and time instead of the manual angles
    float latitude = 10.7769f;   // degrees, -90..90
    float longitude = 106.7009f; // degrees, -180..180
    float timeZone = 7.0f;       // hours, -12..14
    float northOffset = 0.0f;    // degrees, 0..360
    float year = 2026.0f;        // whole number, 1950..2100
    float month = 6.0f;          // whole number, 1..12
    float day = 21.0f;           // whole number, 1..31
    float hour = 10.5f;          // 0..24

    friend bool operator==(const SunLocation&, const SunLocation&) = default;
};

// One camera environment: only the words of the environment field set carry the look.
struct ViewLook {
    LightingSettings lighting;
    SunLocation sun;

    friend bool operator==(const ViewLook&, const ViewLook&) = default;
};

// Per saved camera and per camera group: an optional environment look and an
// optional post block (only the look field set carries it).
struct ViewOverrides {
    std::optional<ViewLook> environment;
    std::optional<LightingSettings> post;

    friend bool operator==(const ViewOverrides&, const ViewOverrides&) = default;
};

// The look that applies to the current view: the camera it belongs to (index -1 for none)
// and whether per-camera looks are switched on.
struct ActiveViewLook {
    bool perCameraLooks = true;
    std::string cameraName;
    std::int32_t cameraIndex = -1;
    ViewOverrides look;

    friend bool operator==(const ActiveViewLook&, const ActiveViewLook&) = default;
};
