// The shutter flag of motion-blurred frames: the accumulation keeps its samples across the
// moves between them, from the second draw after the flag is set.

#include "renderer/renderer.h"

void Renderer::setShutterActive(bool on) {
    frame_.shutterActive = on;
    live_.motionStep.shutterMode = on;  // no motion step begins while motion blur renders
    frame_.accumulation.hostMotionPrevious = false;
}
