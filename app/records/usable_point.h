#pragma once
// The point check shared by the project file's sections and the camera records.

#include "app/records/vector3.h"

// True when each coordinate is finite and of magnitude at most 1,000,000.
bool isUsablePoint(const Vec3f& point);
