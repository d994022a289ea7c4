/*
 * Holds the constants that the parameter block, the request writer and the operation tables share,
 * so that one number has one definition. A parameter id selects a row of kParameters and is also
 * the key under which the renderer reads the setting back. Two of those settings are stored as
 * indexes, which the request writer turns into values through the small tables here.
 */
#pragma once
// The plug-in's fixed values: its class, the interfaces it knows by id, the product classes that
// get browser entries, the renderer parameters and the rollout's control ids.

#include "host/max_host/host_calls.h"

#include <cstdint>

namespace k4pentrax {

// The high 16 bits, 0x6590, are 26000; the next byte, 0x40, is 64; the low byte is the revision.
inline constexpr uint32_t kVersionWord = 0x65904000;  // release 26000, API 64, revision 0
inline constexpr const char* kDescription = "Halcyte renderer";
inline constexpr const char* kVersionText = "0.6.0";

inline constexpr uint32_t kRendererSuper = 0xF00;
inline constexpr uint32_t kMaterialSuper = 0xC00;
inline constexpr uint32_t kTextureMapSuper = 0xC10;

inline constexpr host_class_id kRendererClass{0x5f578aad, 0x13b796ce};
inline constexpr int32_t kParameterBlockId = 0;
inline constexpr host_class_id kToolsInterface{0x5f578aaf, 0x13b796d0};
inline constexpr host_class_id kRendererCompatibility{0x25d24114, 0x0dbe505f};
inline constexpr host_class_id kMaterialCompatibility{0x5537445b, 0x70a97e02};
inline constexpr host_class_id kBrowserEntryInterface{0x5e19378b, 0x55535e13};

inline constexpr int32_t kCoreInterfaceFlag = 4;

// A renderer works with materials and texture maps only.
inline bool compatibleSuperClass(uint32_t superClass) {
    // Everything else gives false, the renderer's own super class included.
    return superClass == kMaterialSuper || superClass == kTextureMapSuper;
}

struct BrowserRow {
    uint32_t superClass;
    host_class_id classId;
    const char* category;
};
// One material row and five texture map rows. The doubled backslash is a single one in the text
// and separates the category levels.
inline constexpr BrowserRow kBrowserRows[] = {
    {kMaterialSuper, {0x56356d01, 0x7a2c4e11}, "Materials\\Halcyte"},
    {kTextureMapSuper, {0x56356d10, 0x1b2c3d01}, "Maps\\Halcyte"},
    {kTextureMapSuper, {0x56356d11, 0x1b2c3d02}, "Maps\\Halcyte"},
    {kTextureMapSuper, {0x56356d12, 0x1b2c3d03}, "Maps\\Halcyte"},
    {kTextureMapSuper, {0x56356d13, 0x1b2c3d04}, "Maps\\Halcyte"},
    {kTextureMapSuper, {0x56357312, 0x2e4f6b32}, "Maps\\Halcyte"},
};

// The tools functions by id.
enum ToolsFunction : int32_t { kIsCompatible = 0, kVersion = 1, kRegisterBrowserEntries = 2, kBrowserCategory = 3 };

// Parameter ids.
enum Param : int32_t {
    // Ids count up from 0, so kTextureSize is 14 and kParamCount is 15. A new id goes before
    // kParamCount, with its row at the same place in kParameters.
    kSamples = 0, kTimeLimit, kDenoise, kExposureMode, kExposureEV, kBloom, kGlare, kRenderElements, kElements,
    kSaveOutput, kOutputFolder, kOutputOptions, kAiUpscale, kUpscaleFactor, kTextureSize, kParamCount
};
extern const host_param_desc kParameters[kParamCount];
// Indexed by the stored upscale factor, 0 to 3; upscaleValue checks that range before reading.
inline constexpr float kUpscaleFactors[] = {1.5f, 2.0f, 3.0f, 4.0f};
inline constexpr const char* kTextureSizeWords[] = {"auto", "2048", "1024"};

// Rollout control ids.
namespace control {
// Several names here, such as kBloom, also exist in Param with other values. The namespace keeps
// them apart: control::kBloom is 1020, the parameter is 5.
inline constexpr int32_t kLiveLink = 1001, kOpenViewer = 1002, kSyncCamera = 1003, kUpdateScene = 1004,
                         kLiveLinkNote = 1005, kSettings = 1006;
// kUpscaleFirst to kUpscaleLast covers four consecutive ids, 1028 to 1031, as many as
// kUpscaleFactors has entries.
inline constexpr int32_t kSamplesEdit = 1010, kSamplesSpinner = 1011, kTimeLimitEdit = 1012,
                         kTimeLimitSpinner = 1013, kDenoise = 1014, kExposureScene = 1015, kExposureAuto = 1016,
                         kExposureManual = 1017, kExposureEdit = 1018, kExposureSpinner = 1019, kBloom = 1020,
                         kGlare = 1021, kRenderElements = 1022, kElements = 1023, kSaveOutput = 1024,
                         kOutputFolder = 1025, kOutputOptions = 1026, kUpscaleOn = 1027, kUpscaleFirst = 1028,
                         kUpscaleLast = 1031, kSizeHint = 1032, kTextureAuto = 1033, kTexture2048 = 1034,
                         kTexture1024 = 1035;
}  // namespace control

}  // namespace k4pentrax
