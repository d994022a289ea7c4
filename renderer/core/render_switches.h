#pragma once
// Process-wide render switches shared by every renderer of the process, each a single
// value read and written atomically.

#include <cstdint>
#include <string_view>

// Sample sequence mode: 1 Sobol (the default), 0 the legacy xorshift stream.
int samplerMode();
void setSamplerMode(int mode);

// Deep next-event-estimation level 0..7 (larger values store 7); it starts at
// HALCYTE_DEEP_NEE (default 0).
std::uint32_t deepNeeLevel();
void setDeepNeeLevel(std::uint32_t level);
// The level the process started with, from HALCYTE_DEEP_NEE.
std::uint32_t initialDeepNeeLevel();
// The level for moving objects, from HALCYTE_DEEP_NEE_MOVING (default 1).
int deepNeeMovingLevel();

// The variable's single digit 0..7, else the default.
int readEnvDigit(std::string_view name, int defaultValue);

// The camera clipping switch (on at start).
bool cameraClippingEnabled();
void setCameraClippingEnabled(bool on);

// Background work waits while the user navigates (HALCYTE_NAV_DEFER_BACKGROUND: on unless it
// begins with "0"; read once per process).
bool navDeferBackgroundEnabled();

// Largest side of a texture array's top mip; 0 = unlimited (the default).
std::uint32_t currentMaxTextureSize();
void setMaxTextureSize(std::uint32_t pixels);
