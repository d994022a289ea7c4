#pragma once
// The feature switches the scene loader, the studio session and the texture service
// consult: how a scene's materials are loaded and which texture and shading paths run.

#include <cstdint>
#include <string>
#include <string_view>

struct FeatureSwitches {
    // HALCYTE_LOAD_MODEL: 1 "prepared", 2 "records" (also unset or empty), 0 any other word.
    int loadModel = 2;
    // HALCYTE_TEXTURE_SERVICE: the texture service serves bitmaps; with "records" on unless
    // it is "0", with "prepared" off, with another model word on only for "1".
    bool textureService = true;
    bool graphShader = true;        // HALCYTE_GRAPH_SHADER
    bool surfaceShader = true;      // HALCYTE_SURFACE_SHADER
    bool reflectionBitmaps = true;  // HALCYTE_REFLECTION_BITMAPS
    // HALCYTE_INPLACE_REFINE: 0, 1 or 2; else 2 with "records", 1 otherwise.
    int inplaceRefine = 2;
};

FeatureSwitches readFeatureSwitches();

// The variable's text (1 to 63 characters; else empty), blanks and tabs trimmed at both
// ends, ASCII letters lower-cased.
std::string readSwitchText(std::string_view name);
