#pragma once
// The feature switches the scene loader consults, read from the environment once.

#include <cstdint>

struct FeatureSwitches {
    // HALCYTE_LOAD_MODEL: 1 "prepared" (material records are not read), 2 "records" or unset, 0 otherwise.
    int loadModel = 2;
    // HALCYTE_TEXTURE_SERVICE: the texture service serves reflection bitmaps.
    bool textureService = false;
};

FeatureSwitches readFeatureSwitches();
