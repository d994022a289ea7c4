#pragma once
// The light and emitter layouts that the host side writes and the path-tracing kernels
// read: light records, the light tree with its header words, data offsets, link masks,
// IES tables, emitter records and the emitter diagnostics counters. Declared once here
// and included by both renderer/ and the kernel modules.

#include <cstddef>
#include <cstdint>

#include "scene/scene_light.h"

namespace light_layout {

// --- Light records --------------------------------------------------------------------
// Every record of the light buffer (light, tree entry, data table row, mask row) is 24
// four-byte words.
inline constexpr std::uint32_t kRecordWords = 24;
inline constexpr std::uint32_t kRecordBytes = 96;

enum LightKind : std::uint32_t {
    kSphere = 0,
    kRect = 1,
    kDisc = 2,
    kPoint = 3,  // spot when axisV.x > -1.5
    kDirectional = 4,
    kCylinder = 5,
};

enum LightFlag : std::uint32_t {
    kCastsShadows = 0x1,
    kTwoSided = 0x2,
    kCameraInvisible = 0x4,
    kOff = 0x8,
    kAffectsReflections = 0x10,
    kIesProfile = 0x20,     // point kind only; padding = word offset of the IES table
    kLightExtras = 0x40,    // point kind only; padding = word offset of the 8-word extras block
    kShapeFlag80 = 0x80,    // sphere, rect and disc only; travels unchanged
    kLinkGroupA = 0x100,    // with parameters 0x200 and 0x1F000
    kLinkGroupB = 0x400,    // with parameters 0x800 and 0x3E0000
    kLightTexture = 0x400000,  // rect and disc; padding = word offset of the texture
    kOutOfTree = 0x800000,     // rect and disc, sampled outside the tree
};

// Word positions of the record fields.
inline constexpr std::uint32_t kPositionWord = 0, kTypeWord = 3, kColorWord = 4, kRadianceWord = 7, kAxisUWord = 8,
                               kRadiusWord = 11, kAxisVWord = 12, kAreaWord = 15, kNormalWord = 16, kFlagsWord = 19,
                               kDirectionalWord = 20, kDiffuseWord = 21, kSpecularWord = 22, kPaddingWord = 23;
static_assert(sizeof(SceneLight) == kRecordBytes);
static_assert(offsetof(SceneLight, position) == 4 * kPositionWord);
static_assert(offsetof(SceneLight, type) == 4 * kTypeWord);
static_assert(offsetof(SceneLight, color) == 4 * kColorWord);
static_assert(offsetof(SceneLight, radiance) == 4 * kRadianceWord);
static_assert(offsetof(SceneLight, axisU) == 4 * kAxisUWord);
static_assert(offsetof(SceneLight, radius) == 4 * kRadiusWord);
static_assert(offsetof(SceneLight, axisV) == 4 * kAxisVWord);
static_assert(offsetof(SceneLight, area) == 4 * kAreaWord);
static_assert(offsetof(SceneLight, normal) == 4 * kNormalWord);
static_assert(offsetof(SceneLight, flags) == 4 * kFlagsWord);
static_assert(offsetof(SceneLight, directional) == 4 * kDirectionalWord);
static_assert(offsetof(SceneLight, diffuse) == 4 * kDiffuseWord);
static_assert(offsetof(SceneLight, specular) == 4 * kSpecularWord);
static_assert(offsetof(SceneLight, padding) == 4 * kPaddingWord);

// --- Light buffer order -----------------------------------------------------------------
// In records from the start: the light records (bounded and directional lights, then the
// out-of-tree lights), the uploaded tree (header first), the scene light data table, the
// viewer light data table, and the light link masks (one word per instance, zero padded
// to whole records) when some light uses linking. A data offset in a light's padding
// word counts words from the start of the tree, i.e. from the record at the light count.

// --- Light tree -----------------------------------------------------------------------------
inline constexpr std::uint32_t kLeafBit = 0x80000000u;  // a reference with this bit is a light index
// On the reference of an uploaded child block: every light below it is a plain spot (a point
// light with a spot cone, no IES table, no extras block), which gives nothing outside its
// outer cone.
inline constexpr std::uint32_t kPlainSpotsBit = 0x40000000u;
// The light index of a leaf reference, or the compact node of an internal one.
inline constexpr std::uint32_t kReferenceIndex = 0x3FFFFFFFu;
inline constexpr std::uint32_t kBuildTreeTag = 0x3152544Cu;   // "LTR1", first character in the low byte
inline constexpr std::uint32_t kUploadTreeTag = 0x3252544Cu;  // "LTR2"
// tan(theta_o / 2) written for a cone that emits everywhere.
inline constexpr float kEverywhereTanHalf = 1e18f;

// One node of the build list: internal nodes reference their second child (the first is
// the next entry); leaves hold a light index with kLeafBit. Directional entries use the
// same form with a zero box and the light's direction as the cone axis.
struct LightTreeNode {
    float boxMin[3];
    std::uint32_t reference;
    float boxMax[3];
    float energy;
    float axis[3];
    float thetaO;
    float cosThetaO;
    float sinThetaO;
    std::uint32_t zero[10];
};
static_assert(sizeof(LightTreeNode) == kRecordBytes);

// Build list entry 0: node count (2n - 1), directional light count, the "LTR1" tag.
struct LightTreeBuildHeader {
    std::uint32_t nodeCount;
    std::uint32_t directionalCount;
    std::uint32_t zero2;
    std::uint32_t tag;
    std::uint32_t zero[20];
};
static_assert(sizeof(LightTreeBuildHeader) == kRecordBytes);

// What a kernel needs to decide whether to descend into a child.
struct LightTreeChild {
    float boxMin[3];
    float energy;
    float boxMax[3];
    float tanHalfThetaO;  // 1e18 for a cone that emits everywhere
    float axis[3];
    std::uint32_t reference;  // compact node index, or light index with kLeafBit; kPlainSpotsBit
};
static_assert(sizeof(LightTreeChild) == 48);

// One internal node of the uploaded tree: the blocks of its two children.
struct CompactLightNode {
    LightTreeChild first;
    LightTreeChild second;
};
static_assert(sizeof(CompactLightNode) == kRecordBytes);

// Entry 0 of the uploaded tree.
struct LightTreeHeader {
    LightTreeChild root;              // words 0-11; all zero for an empty tree
    std::uint32_t internalNodes;      // word 12: n - 1 (0 when empty)
    std::uint32_t directionalCount;   // word 13
    std::uint32_t boundedCount;       // word 14: n
    std::uint32_t maskOffsetRecords;  // word 15: records from this entry to the link masks
    std::uint32_t maskWords;          // word 16
    std::uint32_t usesGroupA;         // word 17: some light has kLinkGroupA
    std::uint32_t zero18;
    std::uint32_t tag;                // word 19: "LTR2"
    std::uint32_t zero[4];
};
static_assert(sizeof(LightTreeHeader) == kRecordBytes);
static_assert(offsetof(LightTreeHeader, internalNodes) == 4 * 12);
static_assert(offsetof(LightTreeHeader, maskOffsetRecords) == 4 * 15);
static_assert(offsetof(LightTreeHeader, tag) == 4 * 19);

// --- IES tables ---------------------------------------------------------------------------------
// Four header words (vertical count V, horizontal count H, 0, 0), then V x H values
// normalised to a largest value of 1, the value of horizontal sample k and vertical sample
// j at 4 + V k + j. Vertical sample j is the angle j * 180 / (V - 1) degrees measured from
// the light's `normal` (0 along it); horizontal sample k is k * 360 / (H - 1) degrees
// about `normal`, measured from `axisU` towards normal x axisU. H = 1 is rotationally
// symmetric. Tables built from IES files have V = 181 and H = 1 or 73.
inline constexpr std::uint32_t kIesHeaderWords = 4;
inline constexpr std::uint32_t kIesVerticalSamples = 181;
inline constexpr std::uint32_t kIesHorizontalSamples = 73;

// --- Emitter table ----------------------------------------------------------------------------
inline constexpr std::uint32_t kMaxEmitterRecords = 1048576;  // header included, checked before each append

// Records 1..n: emissive triangles in CDF order.
struct EmitterTriangleRecord {
    float vertex0[3];
    float cdf;  // cumulative world area up to and including this triangle
    float edge1[3];
    std::uint32_t material;
    float edge2[3];
    std::uint32_t instance;
    float uv0[2];
    float uv1[2];
    float uv2[2];
    std::uint32_t face;
    std::uint32_t zero;
};
static_assert(sizeof(EmitterTriangleRecord) == 80);

// Shadow mode word: the shadow-cull mode (0 off, 1 built, 2 nothing to cull), plus this
// when the opaque occluder is on.
inline constexpr std::uint32_t kShadowModeOccluder = 16;

// Record 0.
struct EmitterHeaderRecord {
    std::uint32_t zero0[3];
    float totalArea;
    std::uint32_t zero1[3];
    std::uint32_t triangleCount;
    std::uint32_t zero2[3];
    std::uint32_t shadowMode;
    std::uint32_t zero3[6];
    std::uint32_t transparentShadowKernels;
    std::uint32_t diagnosticsCounters;
};
static_assert(sizeof(EmitterHeaderRecord) == 80);
static_assert(offsetof(EmitterHeaderRecord, totalArea) == 12);
static_assert(offsetof(EmitterHeaderRecord, triangleCount) == 28);
static_assert(offsetof(EmitterHeaderRecord, shadowMode) == 44);
static_assert(offsetof(EmitterHeaderRecord, transparentShadowKernels) == 72);

// --- Emitter diagnostics counters ----------------------------------------------------------
inline constexpr std::uint32_t kDiagnosticCounterWords = 65616;
inline constexpr std::uint32_t kNamedCounters = 13;      // words 0-12
inline constexpr std::uint32_t kBlockedByLayerStart = 16;  // one word per material row
inline constexpr std::uint32_t kShadowStatsStart = 65552;  // + 8 kind + field
inline constexpr std::uint32_t kShadowStatKinds = 6;       // sun, environment, local, portal, emitter, other
inline constexpr std::uint32_t kShadowStatFields = 8;
inline constexpr std::uint32_t kOccluderAnsweredZero = 65600;
inline constexpr std::uint32_t kOccluderWalkGotThrough = 65601;
static_assert(kShadowStatsStart + kShadowStatKinds * kShadowStatFields <= kOccluderAnsweredZero);
static_assert(kDiagnosticCounterWords * 4 == 262464);

}  // namespace light_layout
