#pragma once
// One camera as the user sees and stores it: an orbit description and an explicit
// eye description; `isExplicit` says which one the view was made from. Angles are
// radians, z is up.

#include <array>

struct CameraView {
    float azimuth = 0.2914568f;
    float elevation = 0.4466363f;
    float distance = 11.59f;
    std::array<float, 3> focus{-23.2073f, 7.60983f, 81.743f};
    float roll = 0.0f;
    float fieldOfView = 45.0f;  // degrees
    bool isExplicit = false;
    std::array<float, 3> eye{0.0f, 0.0f, 0.0f};
    std::array<float, 3> forward{0.0f, 1.0f, 0.0f};
    std::array<float, 3> up{0.0f, 0.0f, 1.0f};

    friend bool operator==(const CameraView&, const CameraView&) = default;
};
