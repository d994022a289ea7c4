#pragma once
// Camera motions of the viewport: orbit about a pivot, pan that keeps the grabbed point under
// the cursor, look, dolly and field-of-view drags, flying with the keys and the smoothed wheel
// zoom toward the point under the cursor. Each changes the live camera in place.

#include <cstdint>

#include "app/records/camera_records.h"

namespace navigation {

// The view of the viewport: eye, unit axes, half-angle tangent and client size.
struct ViewFrame {
    Vec3f eye, forward, right, up;
    float tanHalf = 1, aspect = 1;
    int width = 1, height = 1;
};

Vec3f cameraEyePosition(const CameraState& camera);
Vec3f cameraForward(const CameraState& camera);
ViewFrame computeViewFrame(const CameraState& camera, float fieldOfViewDeg, int width, int height);
// The frame of the live camera in the viewport.
ViewFrame currentViewFrame();
std::uint64_t viewHash(const CameraState& camera, float fieldOfViewDeg, int width, int height);
std::uint64_t currentViewHash();

void panByPixels(CameraState& camera, float dx, float dy, float depth, float tanHalf, int width);
void rotateAboutPoint(CameraState& camera, Vec3f point, float dAzimuth, float dElevation);
// Moves the eye toward `point` by `factor` of their distance (kept within 0.05..4000 m);
// the applied ratio, 1 when nothing moved.
float dollyTowards(CameraState& camera, Vec3f point, float factor);

// The six fly keys: forward, back, left, right, down, up.
struct FlyKeyDurations {
    float seconds[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t activeMask = 0;
    float longest = 0;
};

struct FlyKeyState {
    double pressTime[6] = {0, 0, 0, 0, 0, 0};
    float heldSeconds[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t heldMask = 0;
    std::int32_t pressedMask = 0;

    void press(std::int32_t bit, double timeMs);
    void release(std::int32_t bit, double timeMs);
    void releaseAll(double timeMs);
    FlyKeyDurations take(double nowMs, float maxSeconds);
    bool any() const { return heldMask != 0 || pressedMask != 0; }
};

FlyKeyState& flyKeys();
// The fly bit of a virtual key, 0 for other keys.
std::int32_t flyKeyBit(std::uintptr_t key);
double keyEventTimeMs();
void flyKeysTick();

// Wheel zoom toward the point under the cursor.
struct WheelZoomState {
    float pending = 0;
    Vec3f pivot;
    std::int32_t pivotSource = 0;
    std::int32_t wheelPixel[2] = {0, 0};
    double lastTickMs = 0;
};
WheelZoomState& wheelZoom();
bool beginWheelZoom(int x, int y, int delta);
void wheelZoomTick();
void wheelDollyCamera(float x);

// The cursor pan.
struct CursorPanState {
    bool active = false;
    float depth = 0.05f;
    float movedPixels[2] = {0, 0};
    Vec3f anchor;
    bool anchorValid = false;
    bool depthCorrectionWanted = false;
};
CursorPanState& cursorPan();
bool beginCursorPan(int x, int y);
void cursorPanMove(int x, int y);
void correctPanDepth(Vec3f hit);
void endCursorPan(int x, int y);

// One mouse step of the pivot orbit, the look, dolly and field-of-view drags.
void pivotOrbitStep(int x, int y);
void dragStep(std::int32_t mode, int dx, int dy);
// Chooses the orbit pivot under the cursor (or asks the GPU for it).
void beginPointOrbit(int x, int y);

}  // namespace navigation
