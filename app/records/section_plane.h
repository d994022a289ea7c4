#pragma once
// A clipper: one plane (a point and a normal) or a convex mesh of up to 24
// planes, optionally limited to some instances, with caps on the cut solids.
// The project's section plane and every entry of a clipper list use this record.

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/vector3.h"

enum class ClipperListMode : std::uint32_t {
    Every = 0,    // every instance
    Exclude = 1,  // every instance except those listed
    Include = 2,  // only those listed
};

struct ClipperInstanceSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 1;  // at least 1; first + count at most 4294967295

    friend bool operator==(const ClipperInstanceSpan&, const ClipperInstanceSpan&) = default;
};

struct ClipperPlane {
    double nx = 0, ny = 0, nz = 0, d = 0;  // each finite, magnitude at most 10,000,000

    friend bool operator==(const ClipperPlane&, const ClipperPlane&) = default;
};

inline constexpr std::size_t kMaxClippers = 8;
inline constexpr std::size_t kMaxClipperPlanes = 24;
inline constexpr std::size_t kMaxClipperInstanceSpans = 4000000;
inline constexpr std::size_t kMaxClipperNameUnits = 256;
inline constexpr double kMaxClipperMagnitude = 10000000.0;
inline constexpr const char* kSectionPlaneName = "viewer:section";

struct SectionPlane {
    bool present = false;  // the record holds a clipper
    bool enabled = true;
    Vec3d origin{0.0, 0.0, 0.0};
    Vec3d normal{0.0, 0.0, 1.0};    // as read, not normalised
    Vec3d color{0.6, 0.03, 0.03};   // cap colour
    bool cameraOnly = false;
    bool objectMaterial = false;
    bool clipLights = false;
    bool caps = true;
    std::uint32_t listMode = static_cast<std::uint32_t>(ClipperListMode::Every);
    std::vector<ClipperInstanceSpan> instances;
    std::string name;  // UTF-8, at most 256 UTF-16 units once read
    bool mesh = false;          // true exactly when planes is not empty
    bool removeInside = true;   // mesh clippers: the inside of the planes is removed
    std::vector<ClipperPlane> planes;
    std::uint32_t capLayer = 0;  // 0..65535; 0 = no cap layer
    double capScale = 1.0;       // above 0.0001 and below 100,000

    // Member by member; floating-point members with ordinary equality, so a NaN
    // never compares equal and such a clipper is always sent again.
    friend bool operator==(const SectionPlane&, const SectionPlane&) = default;
};
