#pragma once
// Camera maths of a frame: the camera block the trace kernels build their primary rays
// from, the view and projection matrices the denoisers and frame generation receive, and
// the lens-effects test of the camera-cut rule. Matrices are 4 x 4 single precision, row
// by row, acting on row vectors (p' = p M); right-handed, +Z up, depth 0 at the near plane.

#include <cstdint>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "kernels/frame/frame_contract.h"

struct Matrix4 {
    float m[16] = {};
    float& at(int row, int column) { return m[row * 4 + column]; }
    float at(int row, int column) const { return m[row * 4 + column]; }
};

struct CameraMatrices {
    Matrix4 view;
    Matrix4 projection;
};

// The depth range every projection uses, whatever the scene and the clip words.
inline constexpr float kProjectionNear = 0.01f;
inline constexpr float kProjectionFar = 5000.0f;

// The camera block of a camera and the lens words, for an output of width x height pixels.
// Its width and height fields hold the output size until the frame's trace size replaces them.
frame_contract::CameraBlock buildCameraBlock(const CameraState& camera, const LightingSettings& settings,
                                             std::uint32_t width, std::uint32_t height);

// Whether a camera block can be traced: eye and basis finite and a view direction (a NaN
// camera would send NaN rays into the device).
bool cameraBlockTraceable(const frame_contract::CameraBlock& block);

// lensScale of the settings: tan(fov / 2) of the horizontal field of view, or the panoramic
// scale of a panoramic projection for a frame `width` pixels wide.
float cameraLensScale(const LightingSettings& settings, std::uint32_t width);

// The right-handed look-to view matrix and the perspective projection.
CameraMatrices& buildCameraMatrices(CameraMatrices& destination, const float eye[3], const float forward[3],
                                    const float up[3], float lensScale, float aspect);

// a · b, the ordinary matrix product.
Matrix4 multiplyMatrix(const Matrix4& a, const Matrix4& b);

// True when a lens word moves, clips, tilts or changes the projection of the rays.
bool cameraHasLensEffects(const LightingSettings& settings);
