/*
 * Writes a saved camera's five depth-of-field values into their words of the lighting settings;
 * callers test hasDepthOfField first.
 */
#include "ui/camera_depth_of_field.h"

void copyDepthOfFieldTo(const CameraDepthOfField& depthOfField, LightingSettings& settings) {
    namespace w = lighting::word;
    settings[w::dofEnabled] = depthOfField.dofEnabled;
    settings[w::dofFStop] = depthOfField.dofFStop;
    settings[w::dofFocusDistance] = depthOfField.dofFocusDistance;
    settings[w::dofBlades] = depthOfField.dofBlades;
    settings[w::dofRotation] = depthOfField.dofRotation;
}
