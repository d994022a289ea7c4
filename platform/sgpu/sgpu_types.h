/*
 * Supplies the vocabulary that callers and the device share: signed result codes, enumerations
 * with fixed 32-bit storage and plain records that callers fill in and pass by reference or
 * pointer. The records own no GPU objects and their pointers are borrowed, so whatever they point
 * to must stay alive while a call reads it. Where one record serves several kinds of object, a
 * type or dimension field decides which other fields count. Defaults are chosen so that a caller
 * sets only what differs, and small static helpers build the common resources and barriers. Flag
 * enumerations get their bit operators from one macro, applied only to those that need combining.
 */
#pragma once
// Result codes, enumerations and plain records of the software GPU device.
// Numeric values of results, formats, states and flags are the ones the
// program prints, stores and compares, so they keep their established numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace sgpu {

using HRESULT = std::int32_t;

namespace hr {
// Codes are signed, so a value with its top bit set is negative once cast: 0x80070057 becomes
// -2147024809. Succeeded and failed need nothing but that sign.
constexpr HRESULT Ok = 0;
// This counts as a success too, so testing a result for equality with Ok is stricter than calling
// succeeded.
constexpr HRESULT False = 1;
constexpr HRESULT NotImpl = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT NoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT Pointer = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT Fail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT OutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT InvalidArg = static_cast<HRESULT>(0x80070057u);
// Codes starting with 0x887A carry the numbers of DXGI errors, and the two starting with 0x887E
// those of Direct3D 12 errors.
constexpr HRESULT InvalidCall = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT NotFound = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT Unsupported = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DeviceRemoved = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DeviceHung = static_cast<HRESULT>(0x887A0006u);
constexpr HRESULT DeviceReset = static_cast<HRESULT>(0x887A0007u);
constexpr HRESULT WasStillDrawing = static_cast<HRESULT>(0x887A000Au);
constexpr HRESULT DriverInternalError = static_cast<HRESULT>(0x887A0020u);
constexpr HRESULT AlreadyExists = static_cast<HRESULT>(0x887A0036u);
constexpr HRESULT AdapterNotFound = static_cast<HRESULT>(0x887E0001u);
constexpr HRESULT DriverVersionMismatch = static_cast<HRESULT>(0x887E0002u);
} // namespace hr

inline bool succeeded(HRESULT r) { return r >= 0; }
inline bool failed(HRESULT r) { return r < 0; }

// Wait results and the endless time-out of event waits.
constexpr std::uint32_t kWaitObject0 = 0;
// Wait results are not HRESULTs. 258 is positive, so succeeded would report a timed-out wait as a
// success; compare with these constants instead.
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// The reason of the last failing call on this thread ("CreateCommittedResource: size 0").
const std::string& lastFailure();

// Scoped enumerations have no bit operators, so this defines |, & and any for one of them, going
// through the underlying integer. A typical test is any(state & ResourceStates::CopySource). There
// is no ~ or |=, and uses of the macro take no semicolon.
#define SGPU_FLAG_OPS(E)                                                                        \
    inline constexpr E operator|(E a, E b) {                                                    \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) |                       \
                              static_cast<std::underlying_type_t<E>>(b));                       \
    }                                                                                           \
    inline constexpr E operator&(E a, E b) {                                                    \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) &                       \
                              static_cast<std::underlying_type_t<E>>(b));                       \
    }                                                                                           \
    inline constexpr bool any(E a) { return static_cast<std::underlying_type_t<E>>(a) != 0; }

// The numbering has gaps, for example from 18 to 23, so a table indexed by format must cope with
// unnamed entries. As the storage type is fixed, a cast from a stored number can also yield a
// value that is not listed.
enum class Format : std::uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS = 1, R32G32B32A32_FLOAT = 2, R32G32B32A32_UINT = 3, R32G32B32A32_SINT = 4,
    R32G32B32_TYPELESS = 5, R32G32B32_FLOAT = 6, R32G32B32_UINT = 7, R32G32B32_SINT = 8,
    R16G16B16A16_TYPELESS = 9, R16G16B16A16_FLOAT = 10, R16G16B16A16_UNORM = 11, R16G16B16A16_UINT = 12,
    R16G16B16A16_SNORM = 13, R16G16B16A16_SINT = 14,
    R32G32_TYPELESS = 15, R32G32_FLOAT = 16, R32G32_UINT = 17, R32G32_SINT = 18,
    R10G10B10A2_TYPELESS = 23, R10G10B10A2_UNORM = 24, R10G10B10A2_UINT = 25, R11G11B10_FLOAT = 26,
    R8G8B8A8_TYPELESS = 27, R8G8B8A8_UNORM = 28, R8G8B8A8_UNORM_SRGB = 29, R8G8B8A8_UINT = 30,
    R8G8B8A8_SNORM = 31, R8G8B8A8_SINT = 32,
    R16G16_TYPELESS = 33, R16G16_FLOAT = 34, R16G16_UNORM = 35, R16G16_UINT = 36, R16G16_SNORM = 37, R16G16_SINT = 38,
    R32_TYPELESS = 39, D32_FLOAT = 40, R32_FLOAT = 41, R32_UINT = 42, R32_SINT = 43,
    R8G8_TYPELESS = 48, R8G8_UNORM = 49, R8G8_UINT = 50, R8G8_SNORM = 51, R8G8_SINT = 52,
    R16_TYPELESS = 53, R16_FLOAT = 54, D16_UNORM = 55, R16_UNORM = 56, R16_UINT = 57, R16_SNORM = 58, R16_SINT = 59,
    R8_TYPELESS = 60, R8_UNORM = 61, R8_UINT = 62, R8_SNORM = 63, R8_SINT = 64, A8_UNORM = 65,
    R9G9B9E5_SHAREDEXP = 67,
    // BC formats store 4x4 texel blocks, 8 bytes each for BC1 and BC4 and 16 for the others. Row
    // sizes count blocks: a BC1 texture 256 texels wide has 64 blocks or 512 bytes per row.
    BC1_TYPELESS = 70, BC1_UNORM = 71, BC1_UNORM_SRGB = 72,
    BC2_TYPELESS = 73, BC2_UNORM = 74, BC2_UNORM_SRGB = 75,
    BC3_TYPELESS = 76, BC3_UNORM = 77, BC3_UNORM_SRGB = 78,
    BC4_TYPELESS = 79, BC4_UNORM = 80, BC4_SNORM = 81,
    BC5_TYPELESS = 82, BC5_UNORM = 83, BC5_SNORM = 84,
    B8G8R8A8_UNORM = 87, B8G8R8X8_UNORM = 88, B8G8R8A8_TYPELESS = 90, B8G8R8A8_UNORM_SRGB = 91,
    BC6H_TYPELESS = 94, BC6H_UF16 = 95, BC6H_SF16 = 96,
    BC7_TYPELESS = 97, BC7_UNORM = 98, BC7_UNORM_SRGB = 99,
};

// No member is 0, so a zero-filled record does not name a valid heap type; the default in
// HeapProperties sets one explicitly.
enum class HeapType : std::uint32_t { Default = 1, Upload = 2, Readback = 3, Custom = 4 };
enum class CpuPageProperty : std::uint32_t { Unknown = 0, NotAvailable = 1, WriteCombine = 2, WriteBack = 3 };
enum class MemoryPool : std::uint32_t { Unknown = 0, L0 = 1, L1 = 2 };

// The Deny flags narrow what a heap may hold and can be joined: 0x40 | 0x80 = 0xC0 shuts out both
// kinds of texture and leaves buffers.
enum class HeapFlags : std::uint32_t {
    None = 0, Shared = 0x1, DenyBuffers = 0x4, AllowDisplay = 0x8, DenyRtDsTextures = 0x40,
    DenyNonRtDsTextures = 0x80, CreateNotResident = 0x800, CreateNotZeroed = 0x1000,
};
SGPU_FLAG_OPS(HeapFlags)

enum class ResourceStates : std::uint32_t {
    // Common is the absence of every bit. It must be compared with ==, because any(state & Common)
    // is false whatever the state.
    Common = 0, VertexAndConstantBuffer = 0x1, IndexBuffer = 0x2, RenderTarget = 0x4,
    UnorderedAccess = 0x8, DepthWrite = 0x10, DepthRead = 0x20, NonPixelShaderResource = 0x40,
    PixelShaderResource = 0x80, StreamOut = 0x100, IndirectArgument = 0x200, CopyDest = 0x400,
    CopySource = 0x800, ResolveDest = 0x1000, ResolveSource = 0x2000,
    // GenericRead is the union of six read states: 0x1 + 0x2 + 0x40 + 0x80 + 0x200 + 0x800 =
    // 0xAC3. DepthRead is not among them. Present has the same value as Common, so the two cannot
    // be told apart once stored.
    RaytracingAccelerationStructure = 0x400000, GenericRead = 0xAC3, Present = 0,
};
SGPU_FLAG_OPS(ResourceStates)

enum class ResourceDimension : std::uint32_t { Unknown = 0, Buffer = 1, Texture1D = 2, Texture2D = 3, Texture3D = 4 };
enum class TextureLayout : std::uint32_t { Unknown = 0, RowMajor = 1, UndefinedSwizzle64KB = 2, StandardSwizzle64KB = 3 };

// DenyShaderResource works the other way round from the Allow flags: shader reads are permitted
// unless it is set, while the other uses must be asked for.
enum class ResourceFlags : std::uint32_t {
    None = 0, AllowRenderTarget = 0x1, AllowDepthStencil = 0x2, AllowUnorderedAccess = 0x4,
    DenyShaderResource = 0x8, AllowCrossAdapter = 0x10, AllowSimultaneousAccess = 0x20,
};
SGPU_FLAG_OPS(ResourceFlags)

struct SampleDesc { std::uint32_t count = 1; std::uint32_t quality = 0; };

struct HeapProperties {
    HeapType type = HeapType::Default;
    CpuPageProperty cpuPageProperty = CpuPageProperty::Unknown;
    MemoryPool memoryPoolPreference = MemoryPool::Unknown;
    std::uint32_t creationNodeMask = 0;
    std::uint32_t visibleNodeMask = 0;
};

// Describes buffers and textures alike. The defaults are those of a buffer with no bytes yet, so a
// texture must replace the dimension and the layout as well as its sizes.
struct ResourceDesc {
    ResourceDimension dimension = ResourceDimension::Buffer;
    std::uint64_t alignment = 0;
    // Bytes for a buffer and texels for a texture. It is 64 bits wide because buffers may exceed 4
    // GiB.
    std::uint64_t width = 0;
    std::uint32_t height = 1;
    // Holds the depth of a 3D texture but the number of slices for other textures, so read the
    // dimension before using it.
    std::uint16_t depthOrArraySize = 1;
    std::uint16_t mipLevels = 1;
    Format format = Format::UNKNOWN;
    SampleDesc sampleDesc{};
    TextureLayout layout = TextureLayout::RowMajor;
    ResourceFlags flags = ResourceFlags::None;

    // Sets just the size and flags and leans on the member defaults for the rest: Buffer, height
    // 1, one mip, UNKNOWN format and RowMajor. Changing one of those defaults changes every buffer
    // made here.
    static ResourceDesc buffer(std::uint64_t size, ResourceFlags f = ResourceFlags::None) {
        ResourceDesc d;
        d.width = size;
        d.flags = f;
        return d;
    }
    // The arguments are stored as given without checks; a mip count of 0, for example, is passed
    // on unchanged. Alignment stays 0 and the sample count stays 1.
    static ResourceDesc texture2D(Format fmt, std::uint64_t w, std::uint32_t h, std::uint16_t arraySize = 1,
                                  std::uint16_t mips = 1, ResourceFlags f = ResourceFlags::None) {
        ResourceDesc d;
        d.dimension = ResourceDimension::Texture2D;
        d.width = w;
        d.height = h;
        d.depthOrArraySize = arraySize;
        d.mipLevels = mips;
        d.format = fmt;
        // Replaces the RowMajor default, which is meant for buffers, and so leaves the arrangement
        // of the texels to the device.
        d.layout = TextureLayout::Unknown;
        d.flags = f;
        return d;
    }
};

struct HeapDesc {
    std::uint64_t sizeInBytes = 0;
    HeapProperties properties{};
    std::uint64_t alignment = 0;
    HeapFlags flags = HeapFlags::None;
};

// A half-open span of bytes in which end is the first byte not included. The default has begin
// equal to end and is therefore empty.
struct Range { std::size_t begin = 0; std::size_t end = 0; };
// The near corner comes first and then the far one, which is exclusive. A 2D region 64 wide and 32
// high is {0, 0, 0, 64, 32, 1}; with back left at 0 the box would be empty.
struct Box { std::uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 0; };

// Width, height and depth are in texels, whereas rowPitch is in bytes and includes the padding at
// the end of each row.
struct SubresourceFootprint {
    Format format = Format::UNKNOWN;
    std::uint32_t width = 0, height = 0, depth = 0, rowPitch = 0;
};
struct PlacedSubresourceFootprint {
    std::uint64_t offset = 0;
    SubresourceFootprint footprint{};
};

// A row of 100 texels at 4 bytes is 400 bytes long and is therefore padded to a pitch of 512.
constexpr std::uint32_t kTextureDataPitchAlignment = 256;
// Applies to where a subresource starts, not to its rows. Three rows of 256 bytes end at 768, so
// the next subresource begins at 1024.
constexpr std::uint32_t kTextureDataPlacementAlignment = 512;
constexpr std::uint64_t kDefaultResourcePlacementAlignment = 65536;
// A marker and not an index. It must be recognised before a subresource number is used to look
// anything up.
constexpr std::uint32_t kAllSubresources = 0xFFFFFFFFu;
constexpr std::uint64_t kTileSizeInBytes = 65536;
constexpr std::uint64_t kRaytracingAccelerationStructureByteAlignment = 256;
constexpr std::uint64_t kRaytracingInstanceDescsByteAlignment = 16;

enum class CommandListType : std::uint32_t { Direct = 0, Bundle = 1, Compute = 2, Copy = 3 };
enum class CommandQueuePriority : std::int32_t { Normal = 0, High = 100, GlobalRealtime = 10000 };
enum class CommandQueueFlags : std::uint32_t { None = 0, DisableGpuTimeout = 1 };
struct CommandQueueDesc {
    CommandListType type = CommandListType::Direct;
    // A plain integer and not a CommandQueuePriority, so the named levels have to be cast when
    // they are assigned.
    std::int32_t priority = 0;
    CommandQueueFlags flags = CommandQueueFlags::None;
    std::uint32_t nodeMask = 0;
};

enum class FenceFlags : std::uint32_t { None = 0, Shared = 1 };

enum class DescriptorHeapType : std::uint32_t { CbvSrvUav = 0, Sampler = 1, Rtv = 2, Dsv = 3 };
enum class DescriptorHeapFlags : std::uint32_t { None = 0, ShaderVisible = 1 };
struct DescriptorHeapDesc {
    DescriptorHeapType type = DescriptorHeapType::CbvSrvUav;
    std::uint32_t numDescriptors = 0;
    DescriptorHeapFlags flags = DescriptorHeapFlags::None;
    std::uint32_t nodeMask = 0;
};
// The CPU and GPU handles are separate types so that the compiler rejects one where the other is
// expected, even though both wrap a single integer. The default of 0 refers to no descriptor.
struct CpuDescriptorHandle { std::size_t ptr = 0; };
struct GpuDescriptorHandle { std::uint64_t ptr = 0; };

using GpuVirtualAddress = std::uint64_t;

enum class SrvDimension : std::uint32_t {
    Unknown = 0, Buffer = 1, Texture1D = 2, Texture1DArray = 3, Texture2D = 4, Texture2DArray = 5,
    Texture2DMs = 6, Texture2DMsArray = 7, Texture3D = 8, TextureCube = 9, TextureCubeArray = 10,
    RaytracingAccelerationStructure = 11,
};
// Shared dimensions have the same numbers as in SrvDimension. The values 6 and 7 are absent
// because this list has no multisampled views, and cubes are absent too.
enum class UavDimension : std::uint32_t {
    Unknown = 0, Buffer = 1, Texture1D = 2, Texture1DArray = 3, Texture2D = 4, Texture2DArray = 5, Texture3D = 8,
};
enum class BufferSrvFlags : std::uint32_t { None = 0, Raw = 1 };
enum class BufferUavFlags : std::uint32_t { None = 0, Raw = 1 };
// Three bits per component select its source, with bit 12 set as a marker: 0 + (1 << 3) + (2 << 6)
// + (3 << 9) + (1 << 12) = 0x1688. Red, green, blue and alpha thus each read their own channel.
constexpr std::uint32_t kDefaultShader4ComponentMapping = 0x1688;

// The fields of all view kinds lie side by side instead of in a union. viewDimension tells which
// group applies, and the others may keep their defaults.
struct ShaderResourceViewDesc {
    Format format = Format::UNKNOWN;
    SrvDimension viewDimension = SrvDimension::Unknown;
    std::uint32_t shader4ComponentMapping = kDefaultShader4ComponentMapping;
    // Buffer views.
    std::uint64_t firstElement = 0;
    std::uint32_t numElements = 0;
    // Size of one structure in bytes. firstElement and numElements count elements and not bytes:
    // with a stride of 16, element 10 starts 160 bytes in.
    std::uint32_t structureByteStride = 0;
    BufferSrvFlags bufferFlags = BufferSrvFlags::None;
    // Texture views.
    std::uint32_t mostDetailedMip = 0;
    // All ones asks for every mip from mostDetailedMip down, so it must be resolved against the
    // texture before it serves as a count.
    std::uint32_t mipLevels = 0xFFFFFFFFu;
    std::uint32_t firstArraySlice = 0;
    std::uint32_t arraySize = 1;
    float resourceMinLodClamp = 0.0f;
    // Acceleration-structure views.
    GpuVirtualAddress location = 0;
};

// Unlike a shader resource view this selects a single mip through mipSlice, since a writable view
// covers one level at a time.
struct UnorderedAccessViewDesc {
    Format format = Format::UNKNOWN;
    UavDimension viewDimension = UavDimension::Unknown;
    std::uint64_t firstElement = 0;
    std::uint32_t numElements = 0;
    std::uint32_t structureByteStride = 0;
    std::uint64_t counterOffsetInBytes = 0;
    BufferUavFlags bufferFlags = BufferUavFlags::None;
    std::uint32_t mipSlice = 0;
    std::uint32_t firstArraySlice = 0;
    std::uint32_t arraySize = 1;
};

// Names its memory by address and size alone. There is no Resource pointer here, so the record by
// itself does not keep a buffer alive.
struct ConstantBufferViewDesc {
    GpuVirtualAddress bufferLocation = 0;
    std::uint32_t sizeInBytes = 0;
};

enum class ResourceBarrierType : std::uint32_t { Transition = 0, Aliasing = 1, Uav = 2 };
// A split transition is recorded as two barriers, first with BeginOnly and later with EndOnly;
// None performs the whole transition in one.
enum class ResourceBarrierFlags : std::uint32_t { None = 0, BeginOnly = 1, EndOnly = 2 };
class Resource;
// The type decides which fields are read. The pointers are borrowed, so filling in a barrier adds
// no reference to the resources.
struct ResourceBarrier {
    ResourceBarrierType type = ResourceBarrierType::Transition;
    ResourceBarrierFlags flags = ResourceBarrierFlags::None;
    Resource* resource = nullptr; // transition and UAV barriers; null UAV barrier = every resource
    std::uint32_t subresource = kAllSubresources;
    ResourceStates stateBefore = ResourceStates::Common;
    ResourceStates stateAfter = ResourceStates::Common;
    Resource* resourceAfter = nullptr; // aliasing barriers

    // Leaves type and flags at their defaults, which give a complete transition. For a split one,
    // set flags on the returned record and keep the same states and subresource in both halves.
    static ResourceBarrier transition(Resource* r, ResourceStates before, ResourceStates after,
                                      std::uint32_t sub = kAllSubresources) {
        ResourceBarrier b;
        b.resource = r;
        b.stateBefore = before;
        b.stateAfter = after;
        b.subresource = sub;
        return b;
    }
    // Only the type and the resource matter here; the two states keep their default and do not
    // describe a change.
    static ResourceBarrier uav(Resource* r) {
        ResourceBarrier b;
        b.type = ResourceBarrierType::Uav;
        b.resource = r;
        return b;
    }
};

enum class TextureCopyType : std::uint32_t { SubresourceIndex = 0, PlacedFootprint = 1 };
// Type chooses between the two ways of naming a place: subresourceIndex for a texture, or
// placedFootprint for texels laid out in a buffer.
struct TextureCopyLocation {
    Resource* resource = nullptr;
    TextureCopyType type = TextureCopyType::SubresourceIndex;
    std::uint32_t subresourceIndex = 0;
    PlacedSubresourceFootprint placedFootprint{};
};

struct ResourceAllocationInfo {
    std::uint64_t sizeInBytes = 0;
    std::uint64_t alignment = 0;
};

// Indirect execution: only dispatch arguments (three 32-bit group counts) exist here.
enum class IndirectArgumentType : std::uint32_t { Dispatch = 2 };
struct IndirectArgumentDesc {
    IndirectArgumentType type = IndirectArgumentType::Dispatch;
};
struct CommandSignatureDesc {
    // Distance between argument records: three 32-bit group counts are 3 * 4 = 12 bytes, so the
    // default packs them without gaps.
    std::uint32_t byteStride = 12;
    std::uint32_t numArgumentDescs = 1;
    // Borrowed array of numArgumentDescs entries. That count defaults to 1 while this pointer
    // defaults to null, so a caller must supply the array.
    const IndirectArgumentDesc* argumentDescs = nullptr;
    std::uint32_t nodeMask = 0;
};

enum class QueryHeapType : std::uint32_t { Occlusion = 0, Timestamp = 1, PipelineStatistics = 2 };
// These are not numbered like the heap types: a timestamp is 2 here but 1 in QueryHeapType, so one
// must not be cast to the other.
enum class QueryType : std::uint32_t { Occlusion = 0, BinaryOcclusion = 1, Timestamp = 2 };
struct QueryHeapDesc {
    QueryHeapType type = QueryHeapType::Timestamp;
    std::uint32_t count = 0;
    std::uint32_t nodeMask = 0;
};

// Feature queries (a small subset, each with its established feature number).
enum class Feature : std::uint32_t { Options = 0, Architecture = 1, FeatureLevels = 2, Options1 = 8, Options5 = 27 };
// Tiers grow with ability, so a caller can test for a minimum with >= after casting or directly on
// the enumerators.
enum class TiledResourcesTier : std::uint32_t { NotSupported = 0, Tier1 = 1, Tier2 = 2, Tier3 = 3, Tier4 = 4 };
enum class RaytracingTier : std::uint32_t { NotSupported = 0, Tier1_0 = 10, Tier1_1 = 11 };
// The top hexadecimal digit is the major version and the next one the minor: 0xc100 is 12.1.
// Higher levels compare greater.
enum class FeatureLevel : std::uint32_t { Level11_0 = 0xb000, Level12_0 = 0xc000, Level12_1 = 0xc100, Level12_2 = 0xc200 };
struct FeatureDataOptions {
    bool doublePrecisionFloatShaderOps = true;
    TiledResourcesTier tiledResourcesTier = TiledResourcesTier::Tier2;
    std::uint32_t resourceBindingTier = 3;
    // 40 bits span 2^40 bytes, which is 1 TiB for a single resource.
    std::uint32_t maxGpuVirtualAddressBitsPerResource = 40;
};
struct FeatureDataOptions1 {
    bool waveOps = true;
    // Minimum and maximum are equal, so the wave size is fixed at one lane and a wave operation
    // sees only its own lane's value.
    std::uint32_t waveLaneCountMin = 1;
    std::uint32_t waveLaneCountMax = 1;
    std::uint32_t totalLaneCount = 1;
    bool expandedComputeResourceStates = true;
    bool int64ShaderOps = true;
};
struct FeatureDataOptions5 {
    bool srvOnlyTiledResourceTier3 = false;
    std::uint32_t renderPassesTier = 0;
    RaytracingTier raytracingTier = RaytracingTier::Tier1_1;
};
struct FeatureDataArchitecture {
    std::uint32_t nodeIndex = 0;
    bool tileBasedRenderer = false;
    bool uma = true;
    bool cacheCoherentUma = true;
};

// Reserved (tiled) resources.
struct TiledResourceCoordinate { std::uint32_t x = 0, y = 0, z = 0, subresource = 0; };
// Without useBox the region is a run of numTiles tiles. With it, width, height and depth give a
// block of tiles; a box of 4 by 2 by 1 covers 8.
struct TileRegionSize {
    std::uint32_t numTiles = 0;
    bool useBox = false;
    std::uint32_t width = 0;
    std::uint16_t height = 0, depth = 0;
};
// Texels covered by one 64 KiB tile. At 4 bytes per texel, 128 * 128 * 4 = 65536, so such a 2D
// tile is 128 by 128 by 1.
struct TileShape { std::uint32_t widthInTexels = 0, heightInTexels = 0, depthInTexels = 0; };
// Packed mips are the small ones at the end of the chain that share tiles, so they are described
// together by one start index and one tile count.
struct PackedMipInfo {
    std::uint8_t numStandardMips = 0;
    std::uint8_t numPackedMips = 0;
    std::uint32_t numTilesForPackedMips = 0;
    std::uint32_t startTileIndexInOverallResource = 0;
};
// A standard mip occupies the product of its three sizes in consecutive tiles: 4 by 2 by 1
// starting at tile 16 takes tiles 16 to 23.
struct SubresourceTiling {
    std::uint32_t widthInTiles = 0;
    std::uint16_t heightInTiles = 0;
    std::uint16_t depthInTiles = 0;
    std::uint32_t startTileIndexInOverallResource = 0;
};
// Stands in the start index of a packed mip, which has no tiles to itself. Check for it before
// doing arithmetic with that index.
constexpr std::uint32_t kPackedTile = 0xFFFFFFFFu;
// Null removes mappings, Skip leaves the existing ones alone, and ReuseSingleTile points a whole
// range at one heap tile.
enum class TileRangeFlags : std::uint32_t { None = 0, Null = 1, Skip = 2, ReuseSingleTile = 4 };
enum class TileMappingFlags : std::uint32_t { None = 0, NoHazard = 1 };

// Root signatures.
enum class RootParameterType : std::uint32_t { DescriptorTable = 0, Constants32Bit = 1, Cbv = 2, Srv = 3, Uav = 4 };
// The numbers differ from RootParameterType, where Srv is 3 and Uav is 4. Both sets are written
// into serialised root signatures, so renumbering either would change the meaning of stored bytes.
enum class DescriptorRangeType : std::uint32_t { Srv = 0, Uav = 1, Cbv = 2, Sampler = 3 };
enum class ShaderVisibility : std::uint32_t { All = 0 };
enum class RootSignatureVersion : std::uint32_t { V1_0 = 1, V1_1 = 2 };
enum class RootSignatureFlags : std::uint32_t { None = 0 };
// A marker meaning that a range starts where the previous one in its table ended.
// RootSignature::find resolves it, and it must not be added to as if it were an offset.
constexpr std::uint32_t kDescriptorRangeOffsetAppend = 0xFFFFFFFFu;

// Filters: bit 0 mip, bit 2 mag and bit 4 min linear; 0x40 anisotropic; bits 7-8 the
// reduction (0 standard, 1 comparison, 2 minimum, 3 maximum), e.g. 0x115 = minimum trilinear.
enum class Filter : std::uint32_t {
    MinMagMipPoint = 0, MinMagPointMipLinear = 0x1, MinPointMagLinearMipPoint = 0x4, MinPointMagMipLinear = 0x5,
    MinLinearMagMipPoint = 0x10, MinLinearMagPointMipLinear = 0x11, MinMagLinearMipPoint = 0x14,
    MinMagMipLinear = 0x15, MinMagAnisotropicMipPoint = 0x54, Anisotropic = 0x55,
    // The reduction is (filter >> 7) & 3: 0x95 gives 1, 0x115 gives 2 and 0x195 gives 3, all over
    // the same trilinear bits 0x15.
    ComparisonMinMagMipLinear = 0x95, MinimumMinMagMipLinear = 0x115, MaximumMinMagMipLinear = 0x195,
};
// Numbering starts at 1 here and in ComparisonFunc, so a zeroed sampler record holds no valid mode
// or function.
enum class TextureAddressMode : std::uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };
enum class ComparisonFunc : std::uint32_t { Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8 };
enum class StaticBorderColor : std::uint32_t { TransparentBlack = 0, OpaqueBlack = 1, OpaqueWhite = 2 };

// A sampler of a sampler heap.
struct SamplerDesc {
    Filter filter = Filter::MinMagMipLinear;
    TextureAddressMode addressU = TextureAddressMode::Wrap;
    TextureAddressMode addressV = TextureAddressMode::Wrap;
    TextureAddressMode addressW = TextureAddressMode::Wrap;
    float mipLodBias = 0.0f;
    std::uint32_t maxAnisotropy = 1;
    // StaticSamplerDesc defaults to Always instead. staticSamplerDesc copies its value over this
    // one, so the two defaults do not mix.
    ComparisonFunc comparisonFunc = ComparisonFunc::Never;
    float borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float minLod = 0.0f;
    // The largest finite float, which in effect leaves the LOD without an upper limit.
    float maxLod = 3.402823466e+38f;
};

// Acceleration structures.
enum class AccelerationStructureType : std::uint32_t { TopLevel = 0, BottomLevel = 1 };
enum class AccelerationStructureBuildFlags : std::uint32_t {
    None = 0, AllowUpdate = 0x1, AllowCompaction = 0x2, PreferFastTrace = 0x4, PreferFastBuild = 0x8,
    MinimizeMemory = 0x10, PerformUpdate = 0x20,
};
SGPU_FLAG_OPS(AccelerationStructureBuildFlags)
enum class AccelerationStructureCopyMode : std::uint32_t { Clone = 0, Compact = 1, Visualization = 2, Serialize = 3, Deserialize = 4 };
// Decides which of the two geometry pointers in the build inputs is read: one array of records, or
// an array of pointers to them.
enum class ElementsLayout : std::uint32_t { Array = 0, ArrayOfPointers = 1 };
enum class GeometryType : std::uint32_t { Triangles = 0, ProceduralPrimitiveAabbs = 1 };
enum class GeometryFlags : std::uint32_t { None = 0, Opaque = 1, NoDuplicateAnyhitInvocation = 2 };
// These have no bit operators of their own. An instance record keeps them as an 8-bit integer, so
// combine them as integers.
enum class InstanceFlags : std::uint32_t { None = 0, TriangleCullDisable = 1, TriangleFrontCounterclockwise = 2, ForceOpaque = 4, ForceNonOpaque = 8 };
enum class PostbuildInfoType : std::uint32_t { CompactedSize = 0, ToolsVisualization = 1, Serialization = 2, CurrentSize = 3 };

struct GpuVirtualAddressAndStride { GpuVirtualAddress startAddress = 0; std::uint64_t strideInBytes = 0; };

struct TrianglesGeometryDesc {
    GpuVirtualAddress transform3x4 = 0;
    // The index format also decides whether indexCount and indexBuffer matter; with UNKNOWN the
    // vertices are taken in order, three per triangle.
    Format indexFormat = Format::UNKNOWN; // R32_UINT, R16_UINT or UNKNOWN (no index buffer)
    Format vertexFormat = Format::R32G32B32_FLOAT;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0;
    GpuVirtualAddress indexBuffer = 0;
    // Vertex i lies at startAddress + i * strideInBytes, so positions may sit among other vertex
    // data.
    GpuVirtualAddressAndStride vertexBuffer{};
};
struct GeometryDesc {
    GeometryType type = GeometryType::Triangles;
    GeometryFlags flags = GeometryFlags::None;
    TrianglesGeometryDesc triangles{};
};

// The 64-byte instance record that top-level builds read from GPU memory.
struct InstanceDesc {
    // Three rows of four floats, 48 bytes, with the translation in the last column; the fourth row
    // of the matrix is implied.
    float transform[3][4];
    // Each pair of 24 and 8 bits fills one 32-bit word, so the order of these fields is part of
    // the memory layout. An instanceId above 16777215 loses its upper bits.
    std::uint32_t instanceId : 24;
    std::uint32_t instanceMask : 8;
    std::uint32_t instanceContributionToHitGroupIndex : 24;
    std::uint32_t flags : 8;
    GpuVirtualAddress accelerationStructure;
};
// 48 bytes of transform, two 4-byte words and an 8-byte address make 64. Since builds read raw
// memory as an array of these, any padding would shift every record after the first.
static_assert(sizeof(InstanceDesc) == 64, "instance records are 64 bytes");

struct BuildRaytracingAccelerationStructureInputs {
    AccelerationStructureType type = AccelerationStructureType::BottomLevel;
    AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None;
    // Counts instances for a top-level build and geometries for a bottom-level one.
    std::uint32_t numDescs = 0;
    ElementsLayout descsLayout = ElementsLayout::Array;
    GpuVirtualAddress instanceDescs = 0;       // top level
    const GeometryDesc* geometryDescs = nullptr; // bottom level, Array layout
    const GeometryDesc* const* geometryDescPointers = nullptr; // bottom level, ArrayOfPointers layout
};
struct BuildRaytracingAccelerationStructureDesc {
    GpuVirtualAddress destAccelerationStructureData = 0;
    BuildRaytracingAccelerationStructureInputs inputs{};
    // The existing structure an update starts from, used together with PerformUpdate; a fresh
    // build leaves it at 0.
    GpuVirtualAddress sourceAccelerationStructureData = 0;
    GpuVirtualAddress scratchAccelerationStructureData = 0;
};
struct RaytracingAccelerationStructurePrebuildInfo {
    std::uint64_t resultDataMaxSizeInBytes = 0;
    std::uint64_t scratchDataSizeInBytes = 0;
    std::uint64_t updateScratchDataSizeInBytes = 0;
};
struct RaytracingAccelerationStructurePostbuildInfoDesc {
    GpuVirtualAddress destBuffer = 0;
    PostbuildInfoType infoType = PostbuildInfoType::CompactedSize;
};

// Debug messages.
enum class MessageCategory : std::uint32_t {
    ApplicationDefined = 0, Miscellaneous = 1, Initialization = 2, Cleanup = 3, Compilation = 4,
    StateCreation = 5, StateSetting = 6, StateGetting = 7, ResourceManipulation = 8, Execution = 9, Shader = 10,
};
// Lower numbers are more severe, so a filter that keeps errors and worse tests for values up to 1.
enum class MessageSeverity : std::uint32_t { Corruption = 0, Error = 1, Warning = 2, Info = 3, Message = 4 };

// Breadcrumb operations, numbered as device-removal reports print them.
enum class BreadcrumbOp : std::uint32_t {
    SetMarker = 0, ExecuteIndirect = 5, Dispatch = 6, CopyBufferRegion = 7, CopyTextureRegion = 8, CopyResource = 9, CopyTiles = 10,
    ClearUnorderedAccessView = 13, ResourceBarrier = 15, ResolveQueryData = 18, BeginSubmission = 19,
    EndSubmission = 20, BuildRaytracingAccelerationStructure = 31,
    EmitRaytracingAccelerationStructurePostbuildInfo = 32, CopyRaytracingAccelerationStructure = 33,
    EndQuery = 35,
};
enum class DredAllocationType : std::uint32_t {
    CommandQueue = 19, CommandAllocator = 20, PipelineState = 21, CommandList = 22, Fence = 23,
    DescriptorHeap = 24, Heap = 25, QueryHeap = 27, PipelineLibrary = 29, Resource = 34,
};

// DXGI adapter records.
enum class AdapterFlags : std::uint32_t { None = 0, Remote = 1, Software = 2 };
enum class GpuPreference : std::uint32_t { Unspecified = 0, MinimumPower = 1, HighPerformance = 2 };
enum class MemorySegmentGroup : std::uint32_t { Local = 0, NonLocal = 1 };
struct Luid { std::uint32_t lowPart = 0; std::int32_t highPart = 0; };
// Both halves must match, because the low part alone need not tell two adapters apart.
inline bool operator==(const Luid& a, const Luid& b) { return a.lowPart == b.lowPart && a.highPart == b.highPart; }

struct AdapterDesc {
    std::string description;
    std::uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
    std::uint64_t dedicatedVideoMemory = 0, dedicatedSystemMemory = 0, sharedSystemMemory = 0;
    Luid adapterLuid{};
    AdapterFlags flags = AdapterFlags::None;
};
// All values are unsigned byte counts. Usage can exceed the budget, so compare the two before
// subtracting, or the remaining amount wraps to a huge number.
struct QueryVideoMemoryInfo {
    std::uint64_t budget = 0, currentUsage = 0, availableForReservation = 0, currentReservation = 0;
};

} // namespace sgpu
