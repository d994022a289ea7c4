#pragma once
// Small material operations the live material edits, overrides and assignments share:
// sRGB and HSL conversions, face-run subtraction, the per-mesh layer mapping of
// reassignments and the self-illumination word of a layer. Pure functions over plain data.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "scene/live_layer_faces.h"

// The 8-bit sRGB code of a linear value: clamped to 0..1, encoded by IEC 61966-2-1,
// times 255 and rounded with halves away from zero.
std::uint8_t encodeSrgbByte(float value);
// The same code as an integer (the material editor's spelling).
int linearToSrgb8(float value);

struct HslColour {
    float hue = 0.0f;  // degrees, 0..360
    float saturation = 0.0f;
    float lightness = 0.0f;
};
// Clamps the three channels to 0..1 in place and returns hue, saturation and lightness.
HslColour rgbToHsl(float& red, float& green, float& blue);

// The union of two run lists, sorted by first face (then count), overlapping or touching
// runs merged.
std::vector<FaceRun> unionFaceRuns(std::span<const FaceRun> a, std::span<const FaceRun> b);

// The parts of the runs of `a` (ascending by first) not covered by the runs of `b`
// (ascending, not overlapping), in order.
std::vector<FaceRun> subtractRuns(std::span<const FaceRun> a, std::span<const FaceRun> b);

// A reassignment of the faces of a set of instances from one layer to another.
struct LayerReassignment {
    std::vector<FaceRun> instanceRuns;  // instance runs; empty = every instance
    std::uint32_t source = 0;
    std::uint32_t target = 0;
};

// For every mesh some reassignment touches, which of its layers end up as which (chains
// followed in order; identities removed). `sharedInstances`, when given, receives the
// number of instances that share a reassigned mesh without being part of its reassignment.
std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> countLiveAssignmentLayerUses(
    std::span<const LayerReassignment> assignments, std::span<const std::uint32_t> meshOf,
    std::span<const std::vector<std::uint32_t>> layersOf, std::uint64_t* sharedInstances);

// Whether the self-illumination word of a layer can be edited, and where it is in the
// material word table. Off for the whole process when HALCYTE_SELF_ILLUM_EDIT starts with "0".
std::optional<std::uint64_t> findSelfIllumWord(std::span<const std::uint32_t> table, std::uint32_t layer);
// The same with the switch given (the environment read once is passed in by the caller above).
std::optional<std::uint64_t> findSelfIllumWord(std::span<const std::uint32_t> table, std::uint32_t layer,
                                               bool featureOn);
