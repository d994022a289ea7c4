#pragma once
/* The contract between the software GPU device and kernel modules.
 *
 * A kernel module is a shared library in the kernel folder. A kernel file of the
 * folder (a manifest) names the module, the entry symbol, the thread-group size
 * and the kernel's bindings by register. The device resolves those registers
 * against the root signature at each dispatch and calls the entry with ranges of
 * thread groups, in parallel. Kernels reach ray queries and atomics through the
 * host table they are handed (they never link the ray tracing library
 * themselves); textures are sampled inline from the view (kernel_support.h).
 *
 * Plain C so that kernel modules may be built with their own flags. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SGPU_KERNEL_ABI_VERSION 1u

enum SgpuViewKind {
    SGPU_VIEW_NULL = 0,
    SGPU_VIEW_BUFFER_SRV = 1,
    SGPU_VIEW_BUFFER_UAV = 2,
    SGPU_VIEW_CBV = 3,
    SGPU_VIEW_TEXTURE_SRV = 4,
    SGPU_VIEW_TEXTURE_UAV = 5,
    SGPU_VIEW_ACCELERATION_STRUCTURE = 6,
    SGPU_VIEW_SAMPLER = 7
};

/* Mips a texture view describes: 16384 texels take 15. */
#define SGPU_VIEW_MAX_MIPS 16u

/* Sampler state decoded from the filter number when the sampler is made. */
enum SgpuSamplerFlags {
    SGPU_SAMPLER_MIN_LINEAR = 1u,
    SGPU_SAMPLER_MAG_LINEAR = 2u,
    SGPU_SAMPLER_MIP_LINEAR = 4u,
    SGPU_SAMPLER_ANISOTROPIC = 8u
};
enum SgpuSamplerReduction {
    SGPU_REDUCTION_STANDARD = 0,
    SGPU_REDUCTION_COMPARISON = 1,  /* filters like standard: only a comparing sample compares */
    SGPU_REDUCTION_MINIMUM = 2,
    SGPU_REDUCTION_MAXIMUM = 3
};

enum SgpuViewFlags {
    SGPU_VIEW_FLAG_RAW = 1u,        /* byte-address buffer */
    SGPU_VIEW_FLAG_TILED = 2u,      /* reserved resource: texels through the view's tile table */
    SGPU_VIEW_FLAG_ARRAY = 4u       /* texture array view */
};

/* One descriptor. Descriptor heaps store these directly, so a table binding is
 * a pointer into the heap. A null view has kind SGPU_VIEW_NULL or a null data
 * pointer: reads give zero and writes are dropped. */
typedef struct SgpuView {
    uint32_t kind;
    uint32_t format;        /* format number (R32_UINT = 42 ...) */
    uint8_t* data;          /* buffers: first viewed byte; textures: first byte of (mip, first slice) */
    uint64_t size;          /* buffers: viewed bytes; textures: bytes of the whole resource */
    uint32_t stride;        /* buffers: structure stride (or element size); textures: bytes per texel or block */
    uint32_t flags;         /* SgpuViewFlags */
    uint32_t width;         /* buffers: element count; textures: width of the viewed mip */
    uint32_t height;        /* textures: height of the viewed mip */
    uint32_t arraySize;     /* textures: slices in the view */
    uint32_t mipLevels;     /* textures: mips in the view (sampled views) */
    uint32_t firstMip;
    uint32_t firstSlice;
    uint32_t rowPitch;      /* textures: bytes between rows (block rows) of the viewed mip */
    uint32_t reserved0;
    uint64_t slicePitch;    /* textures: bytes between array slices at the same mip */
    const void* resource;   /* opaque: the device's resource, for host-table texture access */
    const void* accel;      /* opaque: acceleration structure of an acceleration-structure view */
    uint64_t serial;        /* device serial of the resource (0 for null views) */
    /* Samplers: filter, address modes U V W, max anisotropy. */
    uint32_t filter, addressU, addressV, addressW;
    uint32_t maxAnisotropy, reserved1;
    float minLod, maxLod;
    /* Samplers: the filter decoded (SgpuSamplerFlags, SgpuSamplerReduction), the
     * mip LOD bias and the border colour (RGBA, linear). */
    uint32_t samplerFlags, reduction;
    float mipLodBias;
    float borderColor[4];
    /* Textures: where each viewed mip lies (index 0 = firstMip), within one slice.
     * Linear views: bytes from `data` and the row pitch (of block rows).
     * Tiled views, mips below tiledMips: the mip's first tile index within a slice
     * and its tiles per row; the packed mips after them: bytes from the start of
     * the slice's packed tiles and the row pitch. */
    uint64_t mipOffset[SGPU_VIEW_MAX_MIPS];
    uint32_t mipPitch[SGPU_VIEW_MAX_MIPS];
    /* Tiled views: the resource's tile table (a host pointer per 64 KiB tile, null
     * when unmapped), tile size in texels (blocks for block-compressed formats),
     * tiles per slice, the first packed tile within a slice, and how many of the
     * viewed mips are tiled rather than packed. */
    uint8_t* const* tiles;
    uint32_t tileWidth, tileHeight;
    uint32_t tilesPerSlice, packedTileStart;
    uint32_t tiledMips, reserved2;
} SgpuView;

enum SgpuRayFlags {
    SGPU_RAY_FLAG_NONE = 0,
    SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH = 0x4
};

typedef struct SgpuRay {
    float origin[3];
    float tMin;
    float direction[3];
    float tMax;
    uint32_t instanceMask;  /* only instances whose mask shares a bit with this are seen */
    uint32_t flags;         /* SgpuRayFlags */
} SgpuRay;

typedef struct SgpuHit {
    float t;
    float u, v;             /* barycentrics of vertices 1 and 2 */
    uint32_t instanceIndex; /* position of the instance record in the top-level build */
    uint32_t instanceId;    /* the record's 24-bit instance id */
    uint32_t geometryIndex;
    uint32_t primitiveIndex;
    uint32_t frontFace;     /* 1 when the ray met the front side */
    float normal[3];        /* unnormalised geometric normal, object space */
} SgpuHit;

struct SgpuDispatch;

typedef struct SgpuHost {
    uint32_t abiVersion;
    uint32_t size;
    /* Closest hit. Returns 1 and fills the hit when something was hit, else 0. */
    int (*traceRay)(const SgpuView* accel, const SgpuRay* ray, SgpuHit* hit);
    /* Any hit within [tMin, tMax]: 1 when occluded. */
    int (*occluded)(const SgpuView* accel, const SgpuRay* ray);
    /* Texel of (x, y) at a mip of a slice as RGBA floats; block-compressed formats decoded;
     * outside the texture, null views and unmapped tiles give zero. */
    void (*load)(const SgpuView* texture, uint32_t x, uint32_t y, uint32_t slice, uint32_t mip, float rgba[4]);
    /* Filtered sample at a level of detail (relative to the view's first mip). */
    void (*sampleLevel)(const SgpuView* texture, const SgpuView* sampler, float u, float v, uint32_t slice,
                        float lod, float rgba[4]);
    /* Stores one texel (uncompressed formats); outside and unmapped writes are dropped. */
    void (*store)(const SgpuView* texture, uint32_t x, uint32_t y, uint32_t slice, const float rgba[4]);
    uint32_t (*atomicAddU32)(uint32_t* address, uint32_t value);
    uint32_t (*atomicMinU32)(uint32_t* address, uint32_t value);
    uint32_t (*atomicMaxU32)(uint32_t* address, uint32_t value);
    uint32_t (*atomicCompareExchangeU32)(uint32_t* address, uint32_t expected, uint32_t value);
    float (*atomicAddF32)(float* address, float value);
    /* A kernel's own validation failure (an index out of bounds): reported through the
     * device's message queue with the kernel's name. */
    void (*report)(const struct SgpuDispatch* dispatch, const char* message);
} SgpuHost;

/* What an entry receives. bindings[i] points at bindingCounts[i] views for the
 * manifest's i-th binding (root constants appear as one CBV view over the values). */
typedef struct SgpuDispatch {
    const SgpuHost* host;
    const SgpuView* const* bindings;
    const uint32_t* bindingCounts;
    uint32_t bindingCount;
    uint32_t groupCount[3];
    uint32_t groupSize[3];
    const void* internal;   /* the device's own dispatch record */
} SgpuDispatch;

/* Thread groups [begin, end) on each axis. */
typedef struct SgpuGroupRange {
    uint32_t begin[3];
    uint32_t end[3];
} SgpuGroupRange;

typedef void (*SgpuKernelEntry)(const SgpuDispatch* dispatch, const SgpuGroupRange* groups);

/* Every module exports this; the device refuses modules of another version. */
#define SGPU_MODULE_ABI_SYMBOL "sgpu_module_abi_version"
typedef uint32_t (*SgpuModuleAbiVersion)(void);

#ifdef __cplusplus
}
#endif
