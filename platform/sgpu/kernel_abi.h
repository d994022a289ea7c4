#pragma once
/* The contract between the software GPU device and kernel modules.
 *
 * A kernel module is a shared library in the kernel folder. A kernel file of the
 * folder (a manifest) names the module, the entry symbol, the thread-group size
 * and the kernel's bindings by register. The device resolves those registers
 * against the root signature at each dispatch and calls the entry with ranges of
 * thread groups, in parallel. A dispatch of a box of groups (bands and regions of
 * one image) calls it only for the groups inside the box, with their whole-grid
 * ids: a kernel dispatched that way writes nothing outside its box. Kernels reach ray queries and atomics through the
 * host table they are handed (they never link the ray tracing library
 * themselves); textures are sampled inline from the view (kernel_support.h).
 *
 * Plain C so that kernel modules may be built with their own flags. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SGPU_KERNEL_ABI_VERSION 7u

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
    SGPU_SAMPLER_ANISOTROPIC = 8u,
    SGPU_SAMPLER_UNIFORM = 16u,     /* min and mag filters alike and a standard or comparison reduction: on a
                                       single-mip view the level of detail changes no sample */
    SGPU_SAMPLER_UNIFORM_LINEAR = 32u /* SGPU_SAMPLER_UNIFORM with min and mag linear: on a single-mip view every
                                       sample is bilinear on the top mip */
};
enum SgpuSamplerReduction {
    SGPU_REDUCTION_STANDARD = 0,
    SGPU_REDUCTION_COMPARISON = 1,  /* filters like standard; a comparing sample (sampleCmpLevel, sampleCmpGrad)
                                       compares each texel of its footprint with the reference first */
    SGPU_REDUCTION_MINIMUM = 2,
    SGPU_REDUCTION_MAXIMUM = 3
};

enum SgpuViewFlags {
    SGPU_VIEW_FLAG_RAW = 1u,        /* byte-address buffer */
    SGPU_VIEW_FLAG_TILED = 2u,      /* reserved resource: texels through the view's tile table */
    SGPU_VIEW_FLAG_ARRAY = 4u,      /* texture array view */
    SGPU_VIEW_FLAG_BLOCKS = 8u,     /* texels in 4x4 blocks: see below */
    SGPU_VIEW_FLAG_UNORM8 = 16u,    /* texture views the device made of four 8-bit UNORM channels (RGBA or BGRA,
                                       sRGB-encoded or not) in memory of their own, 1 to SGPU_VIEW_MAX_MIPS mips and at
                                       least one slice, whose top mip of a slice starts at `data` (mipOffset[0]
                                       is 0) and spans less than 2 GiB: samples take a short inline path, which
                                       reads the view's `top` fields */
    SGPU_VIEW_FLAG_BGRA = 32u,      /* with SGPU_VIEW_FLAG_UNORM8: blue stored first */
    SGPU_VIEW_FLAG_SRGB = 64u,      /* with SGPU_VIEW_FLAG_UNORM8: colour channels sRGB-encoded (alpha linear) */
    SGPU_VIEW_FLAG_RGBA8_ONE_MIP = 128u /* with SGPU_VIEW_FLAG_UNORM8: RGBA, not sRGB, and one mip (the commonest
                                       short-path sample tests this one flag) */
};

/* Block-tiled textures (SGPU_VIEW_FLAG_BLOCKS: sampled-only 2D textures of four 8-bit
 * channels): each mip keeps its texels in blocks of 4x4, the 16 texels of a block one
 * after another row by row, blocks left to right, rows of blocks `rowPitch` (`mipPitch`)
 * bytes apart. Texel (x, y) of a mip lies at
 *   (y / 4) * pitch + ((x / 4) * 16 + (y % 4) * 4 + x % 4) * stride.
 * sgpu_kernel::texelPointer (kernel_support.h) gives it for any texture view. */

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
    uint32_t rowPitch;      /* textures: bytes between rows (block rows) of the viewed mip; 4x4-block rows when
                               the view has SGPU_VIEW_FLAG_BLOCKS */
    float minLodClamp;      /* sampled texture views: the view's ResourceMinLODClamp relative to its first mip
                               (0: none). Samples raise their level of detail to it after the sampler's clamps;
                               past the view's last mip no mip is left and samples read zero; loads of mips
                               below its floor read zero. Views with a clamp are never SGPU_VIEW_FLAG_UNORM8. */
    uint64_t slicePitch;    /* textures: bytes between array slices at the same mip */
    const void* resource;   /* opaque: the device's resource, for host-table texture access */
    const void* accel;      /* opaque: acceleration structure of an acceleration-structure view */
    uint64_t serial;        /* device serial of the resource (0 for null views) */
    /* Samplers: filter, address modes U V W, max anisotropy, comparison function (the D3D
     * numbers: 1 never, 2 less, 3 equal, 4 less-equal, 5 greater, 6 not-equal, 7 greater-equal,
     * 8 always). */
    uint32_t filter, addressU, addressV, addressW;
    uint32_t maxAnisotropy, comparisonFunc;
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
    /* Texture views with SGPU_VIEW_FLAG_UNORM8: the top mip's width and height as floats,
     * the same less one, and the 16-bit steps that give the index of its texel (x, y) in
     * 4-byte texels from `data`, linear or in blocks alike:
     *   x * topSteps[0] + y * topSteps[1] + (x & ~3) * topBlockSteps[0] + (y & ~3) * topBlockSteps[1]
     * (each pair four times: [2k] = [0], [2k + 1] = [1]; such views are at most 32768 texels
     * a side, so the coordinates fit 16 bits too). */
    float topSize[2];
    float topLast[2];
    int16_t topSteps[8];
    int16_t topBlockSteps[8];
    /* Tiled views of a device made with the debug layer on: the device's count of texel
     * reads that found their tile unmapped (they read zero; below tiled resources tier 2
     * such a read is undefined). Null otherwise. Last, so that the fields before it keep
     * their places. */
    uint64_t* unmappedTileReads;
} SgpuView;

/* Ray flags, with the values Direct3D 12 gives them. */
enum SgpuRayFlags {
    SGPU_RAY_FLAG_NONE = 0x00,
    SGPU_RAY_FLAG_FORCE_OPAQUE = 0x01,          /* every triangle counts as opaque */
    SGPU_RAY_FLAG_FORCE_NON_OPAQUE = 0x02,      /* every triangle counts as non-opaque */
    SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH = 0x04, /* the first accepted hit is the committed hit */
    SGPU_RAY_FLAG_SKIP_CLOSEST_HIT = 0x08,      /* accepted; as in an inline ray query there is no closest-hit
                                                   shader to skip, so the committed hit is reported in full */
    SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES = 0x10,
    SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES = 0x20,
    SGPU_RAY_FLAG_CULL_OPAQUE = 0x40,
    SGPU_RAY_FLAG_CULL_NON_OPAQUE = 0x80
};

/* Opacity of a triangle: its geometry's OPAQUE flag, overridden by the instance's
 * FORCE_OPAQUE / FORCE_NON_OPAQUE flags, overridden by the ray's. Facing: a triangle
 * is front-facing when its vertices appear clockwise seen from the ray's origin in
 * the left-handed object space, or counter-clockwise when its instance has the
 * TRIANGLE_FRONT_COUNTERCLOCKWISE flag; an instance with TRIANGLE_CULL_DISABLE is
 * never culled by facing. A ray sees hits from tMin (0 when negative) to tMax; a ray whose ends or coordinates are not numbers, or beyond +-1.844e18, misses. */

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
    uint32_t instanceContribution; /* low 24 bits of the record's InstanceContributionToHitGroupIndex */
    uint32_t geometryIndex;
    uint32_t primitiveIndex;
    uint32_t frontFace;     /* 1 when the ray met the front side */
    float normal[3];        /* unnormalised geometric normal, object space */
    float objectToWorld[12]; /* the instance's 3x4 row-major transform */
} SgpuHit;

/* A non-opaque triangle the search met, offered to the query's candidate function. */
typedef struct SgpuCandidate {
    uint32_t rayIndex;      /* the ray's position in its batch; 0 for a single query */
    uint32_t instanceIndex;
    uint32_t instanceId;
    uint32_t instanceContribution;
    uint32_t geometryIndex;
    uint32_t primitiveIndex;
    float u, v;
    float t;
    uint32_t frontFace;
} SgpuCandidate;

enum SgpuCandidateAnswer {
    SGPU_CANDIDATE_IGNORE = 0,               /* the search goes on as if it had missed */
    SGPU_CANDIDATE_ACCEPT = 1,               /* the candidate may become the committed hit */
    SGPU_CANDIDATE_ACCEPT_AND_END_SEARCH = 2 /* it is the committed hit and the search ends */
};

/* Called during the search, possibly out of distance order, on the kernel's thread. */
typedef uint32_t (*SgpuCandidateFunction)(void* user, const SgpuCandidate* candidate);

/* Per-query options. A null query, or a null candidate function, accepts every
 * non-opaque candidate (as a trace without an any-hit step does). */
typedef struct SgpuQuery {
    SgpuCandidateFunction candidate;
    void* user;
} SgpuQuery;

/* Batched queries: up to 64 rays, each the record a single query takes. */
#define SGPU_RAY_BATCH_MAX 64u

/* Batches are traced in packets of 16 rays, in batch order (rays 0-15, 16-31 ...), so
 * that neighbouring rays share a packet; the hint says how alike they are. */
enum SgpuRayCoherence {
    SGPU_RAYS_INCOHERENT = 0, /* secondary rays: the packets part where their rays part */
    SGPU_RAYS_COHERENT = 1    /* similar origins and directions (camera rays, sun shadows of a tile):
                                 closest-hit packets are traced as coherent packets */
};

/* The fields of a batch's hits beyond those every hit receives (t, u, v, instanceIndex,
 * instanceId, instanceContribution, geometryIndex, primitiveIndex): a caller that reads
 * neither the facing nor the transform spares the device their work. Fields not asked for
 * are left as they were. */
enum SgpuHitFields {
    SGPU_HIT_FIELD_FACING = 1u,    /* frontFace and normal */
    SGPU_HIT_FIELD_TRANSFORM = 2u, /* objectToWorld */
    SGPU_HIT_FIELDS_ALL = 3u
};

/* A batch names its rays where the kernel keeps them, one record after another (in its
 * own array, or in a buffer of ray records): the device reads each packet's records once,
 * straight into the packet's lanes. */
typedef struct SgpuRayBatch {
    const SgpuRay* rays;    /* count records (4-byte aligned); read during the call only */
    uint32_t count;         /* rays in the batch, at most SGPU_RAY_BATCH_MAX */
    uint32_t coherence;     /* SgpuRayCoherence */
    uint32_t hitFields;     /* SgpuHitFields the hits receive (SGPU_HIT_FIELDS_ALL: every field) */
} SgpuRayBatch;

struct SgpuDispatch;

typedef struct SgpuHost {
    uint32_t abiVersion;
    uint32_t size;
    /* Closest hit (the first accepted hit with ACCEPT_FIRST_HIT_AND_END_SEARCH). Returns 1 and
     * fills the hit (when given) with the committed hit, else 0. The query may be null. */
    int (*traceRay)(const SgpuView* accel, const SgpuRay* ray, const SgpuQuery* query, SgpuHit* hit);
    /* Any accepted hit within [tMin, tMax]: 1 when occluded. When hit is given, it receives
     * the committed hit (the accepted hit that ended the search). */
    int (*occluded)(const SgpuView* accel, const SgpuRay* ray, const SgpuQuery* query, SgpuHit* hit);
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
    uint64_t (*atomicAddU64)(uint64_t* address, uint64_t value);
    /* A kernel's own validation failure (an index out of bounds): reported through the
     * device's message queue with the kernel's name. */
    void (*report)(const struct SgpuDispatch* dispatch, const char* message);
    /* Batched queries: bit i of the result is set when ray i hit (is occluded); hits[i] is
     * written for those rays only (hits may be null), with the fields the batch's hitFields
     * ask for. Each ray gives the same answer as the single query. */
    uint64_t (*traceRays)(const SgpuView* accel, const SgpuRayBatch* rays, const SgpuQuery* query, SgpuHit* hits);
    uint64_t (*occludedRays)(const SgpuView* accel, const SgpuRayBatch* rays, const SgpuQuery* query, SgpuHit* hits);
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
