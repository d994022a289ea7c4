#pragma once
// The one validity check of a viewer light, applied by the project reader and
// writer and by the renderer before it uploads the light.

#include "app/records/viewer_light.h"

// True when every member lies within its valid range (every bound inclusive,
// every number finite). No side effects.
bool isValidViewerLight(const ViewerLight& light);
