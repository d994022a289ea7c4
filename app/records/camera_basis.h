#pragma once
// The camera basis every camera routine shares. The world is Z-up; at azimuth 0
// and elevation 0 a camera looks along +Y.

#include "app/records/vector3.h"

struct CameraBasis {
    Vec3f back;     // from the focus point toward the eye
    Vec3f forward;  // the viewing direction
    Vec3f right;
    Vec3f up;
};

// back = (sin a · cos e, −cos a · cos e, sin e); forward = −back;
// right = normalize(forward × (0, 0, 1)) (zero when forward is vertical);
// up = right × forward. A roll that is not 0 (NaN included) turns right and up
// about forward. Single precision throughout; never fails.
CameraBasis cameraBasisFromAngles(float azimuth, float elevation, float roll);
