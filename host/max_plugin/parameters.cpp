// The renderer's parameter block description; the time limit is kept in seconds and edited in
// minutes.
#include "plugin_tables.h"

namespace k4pentrax {

namespace {

// Used for display: a stored 90 seconds shows as 1.5 minutes, and minutesToSeconds turns 1.5 back
// into 90.
float secondsToMinutes(float stored) { return stored / 60.0f; }
float minutesToSeconds(float display) { return display * 60.0f; }

// Attached to the time limit row alone. The row's own default and bounds stay in seconds, so its
// maximum of 86400 appears as 1440 minutes.
const host_param_dimension kMinutes{secondsToMinutes, minutesToSeconds, 1.0f, "min"};

}  // namespace

// Rows stand in the order of the Param enum, one for each id. The array is sized by kParamCount,
// so a surplus row does not compile, while a forgotten one leaves a zero-filled row at the end.
// The upscale factor and texture size are indexes into kUpscaleFactors and kTextureSizeWords;
// their bounds must follow those tables, and the default of 1 selects the factor 2.0.
const host_param_desc kParameters[kParamCount] = {
    {kSamples, "samples", "Samples", HOST_PARAM_INT, 256, nullptr, 1, 1000000, nullptr},
    {kTimeLimit, "timeLimit", "Time limit", HOST_PARAM_FLOAT, 0.0, nullptr, 0.0, 86400.0, &kMinutes},
    {kDenoise, "denoise", "Denoise", HOST_PARAM_BOOL, 1, nullptr, 0, 1, nullptr},
    {kExposureMode, "exposureMode", "Exposure mode", HOST_PARAM_INT, 0, nullptr, 0, 2, nullptr},
    {kExposureEV, "exposureEV", "Exposure EV", HOST_PARAM_FLOAT, 0.0, nullptr, -16.0, 16.0, nullptr},
    {kBloom, "bloom", "Bloom", HOST_PARAM_BOOL, 0, nullptr, 0, 1, nullptr},
    {kGlare, "glare", "Glare", HOST_PARAM_BOOL, 0, nullptr, 0, 1, nullptr},
    {kRenderElements, "renderElements", "Render elements", HOST_PARAM_BOOL, 0, nullptr, 0, 1, nullptr},
    {kElements, "elements", "Elements", HOST_PARAM_STRING, 0,
     "lighting,gi,reflection,refraction,selfillum,normals,zdepth", 0, 0, nullptr},
    {kSaveOutput, "saveOutput", "Save output", HOST_PARAM_BOOL, 0, nullptr, 0, 1, nullptr},
    {kOutputFolder, "outputFolder", "Output folder", HOST_PARAM_STRING, 0, "", 0, 0, nullptr},
    {kOutputOptions, "outputOptions", "Output options", HOST_PARAM_STRING, 0, "", 0, 0, nullptr},
    {kAiUpscale, "aiUpscale", "AI Upscale", HOST_PARAM_BOOL, 0, nullptr, 0, 1, nullptr},
    {kUpscaleFactor, "upscaleFactor", "Upscale factor", HOST_PARAM_INT, 1, nullptr, 0, 3, nullptr},
    {kTextureSize, "textureSize", "Texture size", HOST_PARAM_INT, 0, nullptr, 0, 2, nullptr},
};

}  // namespace k4pentrax
