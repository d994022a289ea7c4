#pragma once
// The motion step's bookkeeping besides the start transforms of the live motion state: the
// end of the last step (the frame keeps its history a few frames after it) and the motion
// region in the vertex positions buffer that describes the last closed step.

#include <array>
#include <chrono>
#include <cstdint>

struct MotionStepState {
    bool stepEnded = false;
    bool secondEnd = false;
    std::chrono::steady_clock::time_point endTime{};
    std::uint32_t stepFrames = 0;
    bool stepHadDeformation = false;
    bool regionActive = false;
    std::uint32_t regionStart = 0;  // in 12-byte elements of the vertex positions buffer
    bool finalRenderStarted = false;
    bool shutterMode = false;
};

// The inverse of a 3 x 4 row-major transform (linear part by its adjugate in double
// precision); all zeros when the determinant is below 1e-30 in magnitude.
std::array<float, 12> invertStepTransform(const std::array<float, 12>& m);
