#pragma once
// The contract every trace kernel reads, shared by the kernel modules and by the renderer
// code that fills, binds and dispatches it. Little-endian, every field four bytes wide.
//
// What a trace kernel may rely on, and must keep:
//   - the frame constants (root parameter 6) and the 624-byte frame environment (root
//     parameter 14) hold the camera, the counters and the kernel words 1 to 3;
//   - it builds its rays with the camera-ray functions of kernels/frame/camera_rays.h;
//   - it traces only the pixel range of kernel word 1 bit 0 (words 2 and 3), skips tiles
//     whose tile-grid entry is non-zero under bit 2, and covers the whole trace grid
//     (ceil(traceWidth / 8) x ceil(traceHeight / 8) groups) whatever the range;
//   - it blends v += (s - v) / sampleCount into the linear image (with denoiser mode 1 or 2
//     it writes the real-time denoiser's inputs instead: kernels/frame/denoiser_contract.h);
//   - it draws a pixel's samples from (pixel, frameIndex, sampleCount) alone, never from
//     the band, the dispatch order or the thread, so a banded frame equals a whole one.
// Header only and free of everything else of the program: kernel modules include it.

#include <cstddef>
#include <cstdint>

namespace frame_contract {

// --- Camera block and frame constants ----------------------------------------------------

struct CameraBlock {
    float eye[3];
    float lensScale;       // perspective: tan(horizontal fov / 2); panoramic: the panoramic scale
    float forward[3];
    float aspect;          // output width / output height
    float right[3];
    std::uint32_t width;   // the trace size of the frame
    float up[3];
    std::uint32_t height;
};
static_assert(sizeof(CameraBlock) == 64);
static_assert(offsetof(CameraBlock, lensScale) == 12);
static_assert(offsetof(CameraBlock, forward) == 16);
static_assert(offsetof(CameraBlock, aspect) == 28);
static_assert(offsetof(CameraBlock, right) == 32);
static_assert(offsetof(CameraBlock, width) == 44);
static_assert(offsetof(CameraBlock, up) == 48);
static_assert(offsetof(CameraBlock, height) == 60);

inline constexpr std::uint32_t kClipperBlockWords = 196;  // 49 rows of four words
inline constexpr std::uint32_t kNoCursorPixel = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoSelection = 0xFFFFFFFFu;

struct FrameConstants {
    CameraBlock camera;
    std::uint32_t sampleCount;    // 1 starts a new accumulation
    std::uint32_t cursorPixel;    // (y << 16) | x in trace pixels, kNoCursorPixel when none
    std::uint32_t selectionId;
    std::uint32_t frameIndex;
    std::uint32_t denoiserMode;   // 0 none or idle, 1 NRD, 2 NRD first option, 3 DLSS-RR
    std::uint32_t movingInstance;
    float jitterX;
    float jitterY;
    float movingDelta[3];
    float motionStepValue;
    float reprojection[16];       // row by row
    std::uint32_t flags;          // FrameFlag bits
    float rrDetailRatio;
    std::uint32_t guideMode;
    std::uint32_t reserved;
    std::uint32_t clipperBlock[kClipperBlockWords];
};
static_assert(sizeof(FrameConstants) == 976);
static_assert(offsetof(FrameConstants, sampleCount) == 64);
static_assert(offsetof(FrameConstants, cursorPixel) == 68);
static_assert(offsetof(FrameConstants, selectionId) == 72);
static_assert(offsetof(FrameConstants, frameIndex) == 76);
static_assert(offsetof(FrameConstants, denoiserMode) == 80);
static_assert(offsetof(FrameConstants, movingInstance) == 84);
static_assert(offsetof(FrameConstants, jitterX) == 88);
static_assert(offsetof(FrameConstants, jitterY) == 92);
static_assert(offsetof(FrameConstants, movingDelta) == 96);
static_assert(offsetof(FrameConstants, motionStepValue) == 108);
static_assert(offsetof(FrameConstants, reprojection) == 112);
static_assert(offsetof(FrameConstants, flags) == 176);
static_assert(offsetof(FrameConstants, rrDetailRatio) == 180);
static_assert(offsetof(FrameConstants, guideMode) == 184);
static_assert(offsetof(FrameConstants, reserved) == 188);
static_assert(offsetof(FrameConstants, clipperBlock) == 192);

// Frame flags (FrameConstants::flags).
enum FrameFlag : std::uint32_t {
    kHistoryReset = 1,
    kCameraChanged = 2,
    kObjectMoved = 4,
    kTemporalResolveOff = 8,
    kBilinearStretch = 16,  // the post stage stretches a reduced trace bilinearly to the output
    kDeltaPass = 32,        // set only by the delta-pass entries, on their own copy of the constants
};

// --- Kernel words -------------------------------------------------------------------------
// Word 1 holds the kernel flags; words 2 and 3 a pixel rectangle in trace pixels,
// x0 | y0 << 16 and x1 | y1 << 16 (x1, y1 exclusive). A band of rows is the rectangle
// (0, firstRow, traceWidth, endRow).

enum KernelFlag : std::uint32_t {
    kPixelRange = 0x1,        // trace only the rectangle of words 2 and 3
    kFinalRegion = 0x2,       // the rectangle is a final render's region
    kSkipStoppedTiles = 0x4,  // skip 8 x 8 tiles whose tile-grid entry is not 0
    kViewportRegion = 0x8,    // the rectangle is the viewport's region
    kNeeVisibility = 0x10,    // the NEE visibility cache serves this frame
};

inline constexpr std::uint32_t packPixelCorner(std::uint32_t x, std::uint32_t y) { return (x & 0xFFFFu) | (y << 16); }
inline constexpr std::uint32_t cornerX(std::uint32_t word) { return word & 0xFFFFu; }
inline constexpr std::uint32_t cornerY(std::uint32_t word) { return word >> 16; }

// Adaptive sampling tiles: 8 x 8 pixels, one u32 per tile in row-major tile order.
inline constexpr std::uint32_t kTileSize = 8;
inline constexpr std::uint32_t tileGridWidth(std::uint32_t traceWidth) { return (traceWidth + kTileSize - 1) / kTileSize; }

// --- Frame environment (root parameter 14) ---------------------------------------------
// The first 528 bytes hold settings words 0 to 131 (the slot of word 31 carries word 259,
// "Horizontal tilt"); the trace bindings write the words below.

inline constexpr std::uint32_t kFrameEnvironmentBytes = 624;
inline constexpr std::uint32_t kEnvironmentSettingsWords = 132;
inline constexpr std::uint32_t kEnvironmentHorizontalTiltSlot = 31;

namespace environment_offset {
inline constexpr std::uint32_t kCloudState = 140;
inline constexpr std::uint32_t kLightCandidates = 328;
inline constexpr std::uint32_t kSecondLightCandidates = 332;
inline constexpr std::uint32_t kCloudMapParameters = 336;
inline constexpr std::uint32_t kCloudGapParameters = 352;  // words 88-91, with the map parameters
inline constexpr std::uint32_t kFogLevel = 472;
inline constexpr std::uint32_t kOutOfTreeLights = 524;
inline constexpr std::uint32_t kLightCount = 528;
inline constexpr std::uint32_t kEnvironmentSampling = 532;
inline constexpr std::uint32_t kFeatureFlags = 536;
inline constexpr std::uint32_t kElementParameter = 540;
inline constexpr std::uint32_t kWhiteBalance = 544;
inline constexpr std::uint32_t kSelectionCount = 592;
inline constexpr std::uint32_t kKernelWord1 = 596;
inline constexpr std::uint32_t kKernelWord2 = 600;
inline constexpr std::uint32_t kKernelWord3 = 604;
inline constexpr std::uint32_t kReflectionLights = 608;
inline constexpr std::uint32_t kEnvironmentFlags = 612;
inline constexpr std::uint32_t kCameraInvisibleLights = 616;
}  // namespace environment_offset

// --- Root parameters of the trace bindings ----------------------------------------------
// Indices into the global root signature; the register each one provides in brackets.

enum RootParameter : std::uint32_t {
    kRootStaticTlas = 0,             // t0
    kRootVertexPositions = 1,        // t1
    kRootTriangleIndices = 2,        // t2
    kRootFaceColours = 3,            // t3
    kRootMeshFirstEntries = 4,       // t4
    kRootHeapTable = 5,              // u0 (ray output) and the heap's base slots (adaptive tiles u25)
    kRootFrameConstants = 6,         // b0
    kRootDynamicTlas = 7,            // t5
    kRootMaterialFaces = 8,          // t6
    kRootEnvironmentMap = 10,        // t8
    kRootShadingNormals = 11,        // t9
    kRootLinearImage = 12,           // u1
    kRootHitRecords = 13,            // u2
    kRootFrameEnvironment = 14,      // b1
    kRootLayerHeaders = 16,          // t11
    kRootInstanceToMesh = 17,        // t12
    kRootLightBuffer = 18,           // t13
    kRootEnvironmentImportance = 19, // t14
    kRootMaterialRows = 20,          // t15
    kRootNrdOrElements = 21,         // u3
    kRootFogPassBuffer = 22,         // u4
    kRootFogPassOptions = 23,        // b2, one 32-bit constant
    kRootTableA = 27,                // descriptor table at heap slot 0
    kRootTableB = 28,                // descriptor table at heap slot 7
    kRootEmitterRecords = 29,        // t22
    kRootEmitterDiagnostics = 30,    // u15
    kRootShadowTlas = 31,            // t23
    kRootNrdBuffer1 = 32,            // u16
    kRootNrdBuffer2 = 33,            // u17
};

// The adaptive tile grid as the trace kernels see it: heap slot base + 17, register u25.
inline constexpr std::uint32_t kAdaptiveTileSlot = 17;
inline constexpr std::uint32_t kAdaptiveTileRegister = 25;

inline constexpr std::uint32_t kTraceGroupSize = 8;  // 8 x 8 threads per group
inline constexpr std::uint32_t traceGroups(std::uint32_t pixels) { return (pixels + kTraceGroupSize - 1) / kTraceGroupSize; }

// --- Outputs ----------------------------------------------------------------------------

// Root parameter 12: the linear image, RGBA32F, pixel (x, y) at index y * traceWidth + x.
struct LinearPixel {
    float rgba[4];
};
static_assert(sizeof(LinearPixel) == 16);

// Root parameter 13: one record per pixel at index y * traceWidth + x. `distance` runs along
// the plain pinhole direction g of the pixel's sample (as cameraHitPoint reads it); a miss
// has distance -1 and all-ones identifiers. `word` is the kernel's own (the least kernels
// set bit 0 for a hit in the sun's shadow), except while the Z-depth element renders: then it
// holds the float bits of the hit's distance in metres (element_contract.h).
struct HitRecord {
    float distance;
    std::uint32_t instance;
    std::uint32_t primitive;
    std::uint32_t word;
};
static_assert(sizeof(HitRecord) == 16);
static_assert(offsetof(HitRecord, instance) == 4);
static_assert(offsetof(HitRecord, primitive) == 8);
static_assert(offsetof(HitRecord, word) == 12);

// The cursor record, written for the cursor pixel through the pixel's centre: the hit
// instance (all ones on a miss), three identifiers (primitive, geometry, the instance's
// position in the top level), the distance along g, then zeros.
struct CursorRecord {
    std::uint32_t instance;
    std::uint32_t ids[3];
    float distance;
    std::uint32_t zero[3];
};
static_assert(sizeof(CursorRecord) == 32);
static_assert(offsetof(CursorRecord, distance) == 16);

// The cursor record follows the trace image's hit records.
inline constexpr std::uint64_t cursorRecordOffset(std::uint32_t traceWidth, std::uint32_t traceHeight) {
    return static_cast<std::uint64_t>(traceWidth) * traceHeight * sizeof(HitRecord);
}

}  // namespace frame_contract
