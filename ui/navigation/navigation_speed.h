#pragma once
// The one navigation speed of flying and walking, in metres per second. Its default follows
// the size of the scene; the user's choice is remembered as a factor of that default, so it
// carries over to scenes of other sizes.

#include <optional>
#include <string>

namespace navigation {

float navigationSpeed();
float sceneDefaultSpeed();
// Ignores a speed that is not finite; clamps to 0.05..500 m/s and stores the factor.
void setNavigationSpeed(float speed);
// The scene's diagonal (metres) sets the default and re-derives the speed from the factor.
void sceneNavigationSpeed(float diagonal);
float readNavigationSpeedFactor();
void writeNavigationSpeedFactor();
// While the popup's slider is dragged, changes are not stored.
void setSpeedSliderDragging(bool dragging);
bool speedSliderDragging();
// Back to the start values (a new process).
void resetNavigationSpeed();

// The speed of a typed text ("2,5 m/s", "3 m", "7"); none when it does not read as one.
std::optional<float> parseTypedSpeed(const std::string& text);
// The popup's logarithmic slider: speed at a logical x, and the knob's x for a speed.
float sliderSpeed(float x);
int sliderKnob(float speed);

}  // namespace navigation
