#pragma once
// A saved camera's depth of field as the live lighting block carries it.

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"

// Copies the five values into dofEnabled, dofFStop, dofFocusDistance, dofBlades and
// dofRotation, in this order; nothing else changes.
void copyDepthOfFieldTo(const CameraDepthOfField& depthOfField, LightingSettings& settings);
