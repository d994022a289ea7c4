// Descriptor heaps and the views written into them.

#include "platform/sgpu/descriptors.h"

#include <cmath>
#include <cstring>
#include <map>
#include <shared_mutex>

#include "platform/sgpu/resource.h"

namespace sgpu {

namespace {

// Held shared by descriptorHeapOf and exclusively by the heap constructor and destructor. As a
// function-local static it is built on first use, so a heap made during static initialization
// still finds it ready.
std::shared_mutex& heapMapMutex() {
    static std::shared_mutex m;
    return m;
}
// Live heaps keyed by the address of their first view. The map is ordered so that an address
// inside a heap can be found from the nearest key at or below it. The pointers carry no reference;
// the destructor removes its own entry.
std::map<std::uint64_t, DescriptorHeap*>& heapMap() {
    static std::map<std::uint64_t, DescriptorHeap*> m;
    return m;
}

// A handle is the address of a view, so this is a plain cast with no check. Call it once
// destinationHeap or descriptorHeapOf has accepted the handle; before that the address may point
// anywhere.
SgpuView* slot(CpuDescriptorHandle h) { return reinterpret_cast<SgpuView*>(h.ptr); }

// Compares storage, not meaning: two formats fit when a unit takes the same bytes and covers the
// same block of texels. An 8-byte texel and an 8-byte 4x4 block therefore do not fit each other,
// although their sizes agree. A format missing from the table fits nothing but itself.
bool formatsCompatible(Format view, Format resource) {
    if (view == Format::UNKNOWN || view == resource) return true;
    FormatInfo a = formatInfo(view), b = formatInfo(resource);
    return a.known && b.known && a.bytesPerUnit == b.bytesPerUnit && a.blockSize == b.blockSize;
}

// Marks a view with memory of its own whose texels are four 8-bit UNORM channels (sRGB or
// not), so kernels sample it through their short path (texel offsets within a mip in 32
// bits), and gives that path the top mip's sizes and offset steps ready to use.
void markUnorm8(SgpuView& v) {
    // Reads the view's own format, so the caller must have set v.format before textureView runs; a
    // view may reinterpret the resource's format. A typeless format is treated as plain UNORM
    // here, not as sRGB.
    const auto f = static_cast<Format>(v.format);
    const bool srgb = f == Format::R8G8B8A8_UNORM_SRGB || f == Format::B8G8R8A8_UNORM_SRGB;
    const bool rgba = f == Format::R8G8B8A8_UNORM || f == Format::R8G8B8A8_TYPELESS || f == Format::R8G8B8A8_UNORM_SRGB;
    const bool bgra = f == Format::B8G8R8A8_UNORM || f == Format::B8G8R8A8_TYPELESS || f == Format::B8G8R8A8_UNORM_SRGB;
    if ((!rgba && !bgra) || !v.data || v.arraySize == 0 || v.mipLevels == 0 || v.mipLevels > SGPU_VIEW_MAX_MIPS ||
        v.mipOffset[0] != 0)
        return;
    const bool blocks = (v.flags & SGPU_VIEW_FLAG_BLOCKS) != 0;
    // Block rows hold four texel rows, so a height of 10 gives (10 + 3) / 4 = 3 of them. Times the
    // pitch this is the top mip's size in bytes, which must stay below 2^31 for 32-bit texel
    // offsets.
    const std::uint64_t rows = blocks ? (v.height + 3u) / 4u : v.height;
    if (rows * v.mipPitch[0] >= (1ull << 31)) return;
    // The short path works texel coordinates and offset steps as 16-bit words and texel
    // indices of 4 bytes: a row step (linear) or a block-row step (blocks) past 32767, a
    // side past 32768 or a pitch that is no whole number of them leave the view unmarked.
    const std::uint32_t pitch = v.mipPitch[0];
    // With blocks, a mip 256 texels wide has 64 blocks of 64 bytes, a pitch of 4096 and a step of
    // 4096 / 16 - 4 = 252. For y = 5 the offset is 5 * 4 + 4 * 252 = 1028 texels, the same as 1 *
    // 4 + 1024. A block pitch of 0 wraps to a huge step and is turned away by the next test.
    const std::uint32_t rowStep = blocks ? pitch / 16u - 4u : pitch / 4u;
    if (v.width > 32768u || v.height > 32768u || pitch % (blocks ? 64u : 4u) != 0 || rowStep > 32767u) return;
    // The one-mip flag goes by the mips the view shows, so a single-mip view of a texture with a
    // full chain gets it too, provided the order is RGBA and the format is not sRGB.
    v.flags |= SGPU_VIEW_FLAG_UNORM8 | (bgra ? static_cast<std::uint32_t>(SGPU_VIEW_FLAG_BGRA) : 0u) |
               (srgb ? static_cast<std::uint32_t>(SGPU_VIEW_FLAG_SRGB) : 0u) |
               (rgba && !srgb && v.mipLevels == 1 ? static_cast<std::uint32_t>(SGPU_VIEW_FLAG_RGBA8_ONE_MIP) : 0u);
    v.topSize[0] = static_cast<float>(v.width);
    v.topSize[1] = static_cast<float>(v.height);
    // The last texel indices are ready for clamping coordinates. The subtraction cannot wrap,
    // because textureView keeps width and height at 1 or more.
    v.topLast[0] = static_cast<float>(v.width - 1);
    v.topLast[1] = static_cast<float>(v.height - 1);
    // In texels of 4 bytes, blocks: x + (x & ~3) * 3 is x % 4 + (x / 4) * 16, and y * 4 +
    // (y & ~3) * (pitch / 16 - 4) is (y % 4) * 4 + (y / 4) * pitch / 4; rows: x + y * pitch / 4.
    for (int k = 0; k < 8; k += 2) {
        // The same x, y pair is written four times over, at k = 0, 2, 4 and 6, filling eight
        // 16-bit entries. The casts lose nothing, since rowStep was limited to 32767 above.
        v.topSteps[k] = 1;
        v.topSteps[k + 1] = static_cast<std::int16_t>(blocks ? 4u : rowStep);
        v.topBlockSteps[k] = static_cast<std::int16_t>(blocks ? 3u : 0u);
        v.topBlockSteps[k + 1] = static_cast<std::int16_t>(blocks ? rowStep : 0u);
    }
}

// A shader resource view's ResourceMinLODClamp counts the resource's mips; kernels take it
// relative to the view's first mip. A clamped view leaves the short sampling path, which
// assumes every sample may land on the top mip.
void clampLod(SgpuView& v, float clamp) {
    // With a clamp of 3.5 on a view that starts at mip 2, kernels get 1.5; a clamp of 2 or less
    // gives 0 and leaves the flags alone. This has to run after textureView, which sets firstMip
    // and the flags cleared here. The block and tile flags stay, since they describe the memory
    // layout.
    v.minLodClamp = clamp > static_cast<float>(v.firstMip) ? clamp - static_cast<float>(v.firstMip) : 0.0f;
    if (v.minLodClamp > 0.0f)
        v.flags &= ~static_cast<std::uint32_t>(SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_BGRA | SGPU_VIEW_FLAG_SRGB |
                                               SGPU_VIEW_FLAG_RGBA8_ONE_MIP);
}

// Fills the texture part of a view: the (mip, first slice) subresource, its pitches
// and where each viewed mip lies (or, for reserved resources, their tiles and the
// device's count of unmapped reads, null without the debug layer).
void textureView(SgpuView& v, Resource& r, std::uint32_t mip, std::uint32_t mips, std::uint32_t firstSlice,
                 std::uint32_t slices, std::uint64_t* unmappedReads) {
    // The caller must have checked mip, mips and slices against the resource and filled in v.kind
    // and v.format. Three layouts follow: block-tiled memory, linear memory, and reserved
    // resources that are reached through a tile table.
    const ResourceDesc& d = r.getDesc();
    std::uint32_t allMips = d.mipLevels;
    const bool volume = d.dimension == ResourceDimension::Texture3D;
    // A 3D texture has one subresource per mip, holding its depth slices one after another.
    std::uint32_t sub = volume ? mip : mip + firstSlice * allMips;
    // With 10 mips, mip 2 of slice 3 is subresource 2 + 3 * 10 = 32. In a 3D texture it is simply
    // 2, and the depth slice is reached by a byte offset instead.
    PlacedSubresourceFootprint f = r.footprint(sub);
    FormatInfo info = formatInfo(d.format);
    // Small mips stop at one texel: a width of 5 at mip 3 shifts to 0 and is raised to 1.
    v.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(d.width >> mip));
    v.height = std::max<std::uint32_t>(1, d.height >> mip);
    v.rowPitch = f.footprint.rowPitch;
    std::uint64_t depthOffset = 0;  // a volume view's first depth slice
    if (volume) {
        // Rows are counted in blocks, rounded up: a height of 10 with 4x4 blocks gives 3 rows. One
        // depth slice then takes 3 row pitches, and a window starting at slice 2 begins 6 row
        // pitches in.
        const std::uint64_t rows = (v.height + info.blockSize - 1) / info.blockSize;
        v.slicePitch = rows * f.footprint.rowPitch;
        depthOffset = firstSlice * v.slicePitch;
    } else {
        // Subresources go mip by mip within a slice, so slices are a constant distance apart.
        v.slicePitch = d.depthOrArraySize > 1 ? r.footprint(mip + allMips).offset - r.footprint(mip).offset : 0;
    }
    v.stride = info.bytesPerUnit;
    // For textures this is the size of the whole allocation, whereas buffer views store just the
    // bytes they show.
    v.size = r.allocationSize();
    v.firstMip = mip;
    v.firstSlice = firstSlice;
    v.arraySize = slices;
    v.mipLevels = mips;
    // The pointer is stored without taking a reference, so a view does not keep its resource
    // alive. The serial stored with it can be tested through Device::isLiveSerial without touching
    // the resource.
    v.resource = &r;
    v.serial = r.serial();
    if (r.blockTiled()) {
        const BlockTiledSubresource& b = r.blockTiling(sub);
        v.flags |= SGPU_VIEW_FLAG_BLOCKS;
        // The data pointer already includes the first viewed subresource, so the mip offsets below
        // are relative to it and mipOffset[0] is 0, which markUnorm8 requires. The pitches set
        // from the linear footprint above are replaced with those of the block layout.
        v.data = r.data() + b.offset;
        v.rowPitch = b.rowPitch;
        v.slicePitch = d.depthOrArraySize > 1 ? r.blockTiling(mip + allMips).offset - b.offset : 0;
        for (std::uint32_t i = 0; i < mips; ++i) {
            const BlockTiledSubresource& m = r.blockTiling(sub + i);
            v.mipOffset[i] = m.offset - b.offset;
            v.mipPitch[i] = m.rowPitch;
        }
        markUnorm8(v);
        return;
    }
    // Plain linear memory: the same scheme as for blocks, with the offset of a volume's first
    // depth slice added to the data pointer. For textures that are not volumes that offset is 0.
    if (!r.reserved()) {
        v.data = r.data() + f.offset + depthOffset;
        for (std::uint32_t i = 0; i < mips; ++i) {
            PlacedSubresourceFootprint m = r.footprint(sub + i);
            v.mipOffset[i] = m.offset - f.offset;
            v.mipPitch[i] = m.footprint.rowPitch;
        }
        markUnorm8(v);
        return;
    }
    // A reserved texture has no single run of memory, so the data pointer stays null and kernels
    // go through the tile table. This branch does not call markUnorm8, because the short path
    // needs direct memory.
    const Resource::TileLayout& t = r.tileLayout();
    v.flags |= SGPU_VIEW_FLAG_TILED;
    v.data = nullptr;
    v.tiles = r.tileTable();
    v.unmappedTileReads = unmappedReads;
    // Tile sizes are turned from texels into blocks: a tile 512 texels wide with 4x4 blocks
    // becomes 128 units wide. For uncompressed formats the block size is 1 and nothing changes.
    v.tileWidth = t.tileWidth / info.blockSize;
    v.tileHeight = t.tileHeight / info.blockSize;
    v.tilesPerSlice = t.tilesPerSlice;
    // Packed mips take the last tiles of a slice. With 22 tiles a slice of which 1 is packed, they
    // start at tile 21.
    v.packedTileStart = t.tilesPerSlice - t.packedTilesPerSlice;
    // Counted from the view's first mip: with 5 standard mips, a view from mip 2 has 3 tiled ones,
    // and a view from mip 6 has 0 because it shows packed mips alone.
    v.tiledMips = t.standardMips > mip ? t.standardMips - mip : 0;
    for (std::uint32_t i = 0; i < mips; ++i) {
        std::uint32_t m = mip + i;
        // The two arrays change meaning at v.tiledMips. Below it they hold a tile index and a
        // width in tiles; from there on they hold a byte offset from the first packed mip and a
        // pitch in bytes.
        if (m < t.standardMips) {
            v.mipOffset[i] = t.mips[m].startTileIndexInOverallResource;
            v.mipPitch[i] = t.mips[m].widthInTiles;
        } else {
            v.mipOffset[i] = r.footprint(m).offset - r.footprint(t.standardMips).offset;
            v.mipPitch[i] = r.footprint(m).footprint.rowPitch;
        }
    }
}

// Formats whose blocks this device cannot decode, so views of them are refused.
const char* undecodableName(Format f) {
    // A null result means the format may be viewed. Shader resource views ask this; unordered
    // access views refuse block-compressed formats as a whole through isBlockCompressed.
    switch (f) {
    case Format::BC6H_TYPELESS: case Format::BC6H_UF16: case Format::BC6H_SF16: return "BC6H";
    case Format::BC7_TYPELESS: case Format::BC7_UNORM: case Format::BC7_UNORM_SRGB: return "BC7";
    default: return nullptr;
    }
}

const char* heapTypeName(DescriptorHeapType t) {
    switch (t) {
    case DescriptorHeapType::CbvSrvUav: return "CBV/SRV/UAV";
    case DescriptorHeapType::Sampler: return "sampler";
    case DescriptorHeapType::Rtv: return "render-target";
    default: return "depth-stencil";
    }
}

std::string wrongHeap(const char* what, DescriptorHeapType is, DescriptorHeapType wanted) {
    return std::string(what) + " is in a " + heapTypeName(is) + " heap, not a " + heapTypeName(wanted) + " heap";
}

// Whether a destination handle lies in a heap of the wanted type; otherwise the
// message id and the reason.
bool destinationHeap(CpuDescriptorHandle dest, DescriptorHeapType wanted, std::uint32_t* id, std::string* why) {
    // Asks for room for one view, so an address in the middle of a view or one past the last is
    // turned away too. The heap pointer is used after the lookup has dropped its lock, so the
    // caller must keep the heap alive during the call.
    DescriptorHeap* heap = dest.ptr ? descriptorHeapOf(dest.ptr, 1) : nullptr;
    if (!heap) {
        *id = message_id::kInvalidArgument;
        *why = "the handle is not in a descriptor heap";
        return false;
    }
    if (heap->getDesc().type != wanted) {
        *id = message_id::kDescriptorHeapType;
        *why = wrongHeap("the handle", heap->getDesc().type, wanted);
        return false;
    }
    return true;
}

// A refused descriptor call: a validation message and the thread's last failure.
void refuse(const Device& device, const char* call, const std::string& why,
            std::uint32_t id = message_id::kInvalidArgument) {
    // Leaves the destination slot untouched, since this is also used when the handle points to no
    // slot. The create calls that have a valid slot clear it themselves.
    std::string text = std::string(call) + ": " + why;
    device.message(MessageCategory::StateCreation, MessageSeverity::Error, id, text);
    detail::setLastFailure(text);
}

} // namespace

// The vector gets its full length here and must not be resized afterwards: handles are raw
// addresses into it, and its start is the map key. The views start out zeroed.
DescriptorHeap::DescriptorHeap(Device* device, const DescriptorHeapDesc& desc)
    : DeviceChild(device), desc_(desc), views_(desc.numDescriptors, SgpuView{}) {
    std::unique_lock<std::shared_mutex> lock(heapMapMutex());
    heapMap()[reinterpret_cast<std::uint64_t>(views_.data())] = this;
}

// The entry goes while views_ still exists, because members are destroyed after this body. A
// lookup holding the shared lock can therefore still call contains() on a heap it found, and the
// key cannot yet belong to a newer heap.
DescriptorHeap::~DescriptorHeap() {
    std::unique_lock<std::shared_mutex> lock(heapMapMutex());
    heapMap().erase(reinterpret_cast<std::uint64_t>(views_.data()));
}

CpuDescriptorHandle DescriptorHeap::getCPUDescriptorHandleForHeapStart() const {
    return {reinterpret_cast<std::size_t>(views_.data())};
}

GpuDescriptorHandle DescriptorHeap::getGPUDescriptorHandleForHeapStart() const {
    if (desc_.flags != DescriptorHeapFlags::ShaderVisible) return {0};
    return {reinterpret_cast<std::uint64_t>(views_.data())};
}

// Accepts a run of views that starts on a view boundary and ends inside the array. In a heap of 4
// views, a run of 2 from index 2 ends exactly at the end and passes, while a run of 3 fails.
bool DescriptorHeap::contains(std::uint64_t address, std::uint32_t count) const {
    auto begin = reinterpret_cast<std::uint64_t>(views_.data());
    std::uint64_t end = begin + views_.size() * sizeof(SgpuView);
    return address >= begin && address + static_cast<std::uint64_t>(count) * sizeof(SgpuView) <= end &&
           (address - begin) % sizeof(SgpuView) == 0;
}

DescriptorHeap* descriptorHeapOf(std::uint64_t address, std::uint32_t count) {
    std::shared_lock<std::shared_mutex> lock(heapMapMutex());
    auto& m = heapMap();
    // upper_bound gives the first heap that starts after the address, so the one before it is the
    // sole candidate, as the arrays do not overlap. With heaps starting at 1000 and 5000, address
    // 5000 steps back to the second and address 900 has none.
    auto it = m.upper_bound(address);
    if (it == m.begin()) return nullptr;
    --it;
    return it->second->contains(address, count) ? it->second : nullptr;
}

HRESULT Device::createDescriptorHeap(const DescriptorHeapDesc& desc, DescriptorHeap** heap) {
    if (HRESULT r = failIfRemoved("createDescriptorHeap"); failed(r)) return r;
    // An empty heap is refused because the address of its first view serves as its key in the heap
    // map and as its start handle.
    if (!heap || desc.numDescriptors == 0)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createDescriptorHeap: a count and an output are required");
    if (desc.numDescriptors > 1000000)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createDescriptorHeap: more than 1000000 descriptors");
    if (desc.flags == DescriptorHeapFlags::ShaderVisible && desc.type != DescriptorHeapType::CbvSrvUav &&
        desc.type != DescriptorHeapType::Sampler)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createDescriptorHeap: only CBV/SRV/UAV and sampler heaps can be shader visible");
    *heap = new DescriptorHeap(this, desc);
    return hr::Ok;
}

// The heap type does not matter: samplers, buffers and textures share one view structure. Stepping
// a handle by another amount lands between views, which contains() rejects.
std::uint32_t Device::getDescriptorHandleIncrementSize(DescriptorHeapType) const {
    return static_cast<std::uint32_t>(sizeof(SgpuView));
}

void Device::createShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc, CpuDescriptorHandle dest) {
    std::uint32_t id = 0;
    // This check comes first because the failure path below writes to the slot; until the handle
    // is known to be good, a refusal may report but not write.
    if (std::string why; !destinationHeap(dest, DescriptorHeapType::CbvSrvUav, &id, &why))
        return refuse(*this, "createShaderResourceView", why, id);
    SgpuView v{};
    // From here on a failure also overwrites the slot with a null view, so that a kernel does not
    // go on reading whatever the slot held before.
    auto bad = [&](const std::string& why, std::uint32_t id = message_id::kInvalidArgument) {
        message(MessageCategory::StateCreation, MessageSeverity::Error, id, "createShaderResourceView: " + why);
        detail::setLastFailure("createShaderResourceView: " + why);
        SgpuView n{};
        n.kind = SGPU_VIEW_NULL;
        *slot(dest) = n;
    };
    if (!resource && !desc) return bad("a null resource needs a description");
    if (desc && desc->viewDimension == SrvDimension::RaytracingAccelerationStructure) {
        if (resource) return bad("an acceleration-structure view takes its address, not a resource");
        v.kind = SGPU_VIEW_ACCELERATION_STRUCTURE;
        v.data = reinterpret_cast<std::uint8_t*>(desc->location);
        // An address of 0 is allowed and gives a view with null data and a serial of 0. Otherwise
        // the resource is held just long enough to read its serial; the view keeps the address.
        if (desc->location) {
            Ref<Resource> holder = resourceAt(desc->location);
            if (!holder) return bad("the acceleration-structure address belongs to no resource", message_id::kOutOfBounds);
            v.serial = holder->serial();
        }
        *slot(dest) = v;
        return;
    }
    if (!resource) {
        // Null view of the described kind: reads give zero.
        v.kind = desc->viewDimension == SrvDimension::Buffer ? SGPU_VIEW_BUFFER_SRV : SGPU_VIEW_TEXTURE_SRV;
        // Data and size stay zero from v{}. The kind, format and stride tell kernels what shape of
        // read to answer.
        v.format = static_cast<std::uint32_t>(desc->format);
        v.stride = desc->structureByteStride;
        *slot(dest) = v;
        return;
    }
    const ResourceDesc& rd = resource->getDesc();
    if (rd.dimension == ResourceDimension::Buffer) {
        if (!desc || desc->viewDimension != SrvDimension::Buffer) return bad("a buffer needs a buffer view description", message_id::kDescriptorKind);
        std::uint32_t stride = desc->structureByteStride;
        // A raw view counts in 4-byte words whatever stride the description gives. Otherwise a
        // structure stride wins, and a typed view falls back to the bytes of its format.
        if (desc->bufferFlags == BufferSrvFlags::Raw) stride = 4;
        else if (stride == 0) stride = formatInfo(desc->format).bytesPerUnit;
        if (stride == 0) return bad("a buffer view needs a stride or a format", message_id::kDescriptorFormat);
        // First element 10 and count 5 at a stride of 16 give a start of 160 and a length of 80,
        // so the buffer must hold at least 240 bytes.
        std::uint64_t begin = desc->firstElement * stride, bytes = static_cast<std::uint64_t>(desc->numElements) * stride;
        if (begin + bytes > rd.width)
            return bad("elements " + std::to_string(desc->firstElement) + "+" + std::to_string(desc->numElements) +
                           " reach past buffer '" + resource->name() + "'",
                       message_id::kOutOfBounds);
        v.kind = SGPU_VIEW_BUFFER_SRV;
        v.format = static_cast<std::uint32_t>(desc->format);
        // The pointer already includes the first element, so index 0 in a kernel is the first
        // element of the view, and width holds the element count for bounds.
        v.data = resource->data() + begin;
        v.size = bytes;
        v.stride = stride;
        v.width = desc->numElements;
        v.flags = desc->bufferFlags == BufferSrvFlags::Raw ? static_cast<std::uint32_t>(SGPU_VIEW_FLAG_RAW) : 0u;
        v.resource = resource;
        v.serial = resource->serial();
        *slot(dest) = v;
        return;
    }
    Format format = desc && desc->format != Format::UNKNOWN ? desc->format : rd.format;
    if (!formatsCompatible(format, rd.format))
        return bad("view format " + std::to_string(static_cast<std::uint32_t>(format)) + " does not fit texture '" +
                       resource->name() + "'",
                   message_id::kDescriptorFormat);
    if (any(rd.flags & ResourceFlags::DenyShaderResource)) return bad("texture '" + resource->name() + "' denies shader reads");
    if (const char* name = undecodableName(format))
        return bad(std::string("texture '") + resource->name() + "' is in " + name +
                       ", a format this device has no decoder for, so it cannot be viewed",
                   message_id::kDescriptorFormat);
    std::uint32_t mip = desc ? desc->mostDetailedMip : 0;
    std::uint32_t mips = desc && desc->mipLevels != 0xFFFFFFFFu ? desc->mipLevels : rd.mipLevels - mip;
    const float clamp = desc ? desc->resourceMinLodClamp : 0.0f;
    // The first test is written as a negation so that NaN, for which every comparison is false, is
    // refused as well. isfinite then catches infinity.
    if (!(clamp >= 0.0f) || !std::isfinite(clamp))
        return bad("the minimum LOD clamp " + std::to_string(clamp) + " is not a finite number at least 0");
    std::uint32_t first = 0, slices = rd.depthOrArraySize;
    if (rd.dimension == ResourceDimension::Texture3D) {
        // Kernels address a volume's depth like array slices, within one mip.
        if (desc && desc->viewDimension != SrvDimension::Texture3D)
            return bad("a 3D texture takes 3D views only", message_id::kDescriptorKind);
        // A description asking for all remaining mips passes just when it starts at the last one:
        // of 4 mips, starting at 3 leaves 1, while starting at 0 leaves 4 and is refused.
        if (mip >= rd.mipLevels || mips != 1) return bad("a 3D view holds one mip here", message_id::kOutOfBounds);
        v.kind = SGPU_VIEW_TEXTURE_SRV;
        v.format = static_cast<std::uint32_t>(format);
        // Depth halves with each mip, so a volume 16 deep shows 4 slices at mip 2. They are passed
        // as a slice count starting at 0.
        textureView(v, *resource, mip, 1, 0, std::max<std::uint32_t>(1, rd.depthOrArraySize >> mip),
                    unmappedTileReadCounter());
        clampLod(v, clamp);
        *slot(dest) = v;
        return;
    }
    if (desc && desc->viewDimension == SrvDimension::Texture2DArray) {
        first = desc->firstArraySlice;
        slices = desc->arraySize;
    } else if (desc && desc->viewDimension == SrvDimension::Texture2D) {
        // A plain 2D view shows slice 0 alone, also when the texture is an array.
        slices = 1;
    } else if (desc && desc->viewDimension != SrvDimension::Texture2D) {
        return bad("only 2D texture and 2D array views exist here", message_id::kDescriptorKind);
    }
    if (mip + mips > rd.mipLevels || first + slices > rd.depthOrArraySize || mips == 0 || slices == 0)
        return bad("mips or slices outside texture '" + resource->name() + "'", message_id::kOutOfBounds);
    v.kind = SGPU_VIEW_TEXTURE_SRV;
    v.format = static_cast<std::uint32_t>(format);
    textureView(v, *resource, mip, mips, first, slices, unmappedTileReadCounter());
    // Has to follow textureView, which sets the first mip the clamp is measured from and may have
    // turned on the short sampling path.
    clampLod(v, clamp);
    // The flag follows the description, not the slice count: an array view of one slice carries it
    // too.
    if (desc && desc->viewDimension == SrvDimension::Texture2DArray) v.flags |= SGPU_VIEW_FLAG_ARRAY;
    *slot(dest) = v;
}

// The second resource parameter is accepted and ignored. The steps match those for shader resource
// views, but a texture view here holds one mip and takes no LOD clamp.
void Device::createUnorderedAccessView(Resource* resource, Resource*, const UnorderedAccessViewDesc* desc,
                                       CpuDescriptorHandle dest) {
    std::uint32_t id = 0;
    if (std::string why; !destinationHeap(dest, DescriptorHeapType::CbvSrvUav, &id, &why))
        return refuse(*this, "createUnorderedAccessView", why, id);
    SgpuView v{};
    // A failure leaves a zeroed view in the slot, replacing what was there.
    auto bad = [&](const std::string& why, std::uint32_t id = message_id::kInvalidArgument) {
        message(MessageCategory::StateCreation, MessageSeverity::Error, id, "createUnorderedAccessView: " + why);
        detail::setLastFailure("createUnorderedAccessView: " + why);
        *slot(dest) = SgpuView{};
    };
    if (!resource) {
        if (!desc) return bad("a null resource needs a description");
        v.kind = desc->viewDimension == UavDimension::Buffer ? SGPU_VIEW_BUFFER_UAV : SGPU_VIEW_TEXTURE_UAV;
        v.format = static_cast<std::uint32_t>(desc->format);
        v.stride = desc->structureByteStride;
        *slot(dest) = v;
        return;
    }
    const ResourceDesc& rd = resource->getDesc();
    // Checked before the split into buffers and textures, so both must have been created with the
    // flag.
    if (!any(rd.flags & ResourceFlags::AllowUnorderedAccess))
        return bad("'" + resource->name() + "' was not created for unordered access", message_id::kDescriptorKind);
    if (rd.dimension == ResourceDimension::Buffer) {
        if (!desc || desc->viewDimension != UavDimension::Buffer) return bad("a buffer needs a buffer view description", message_id::kDescriptorKind);
        std::uint32_t stride = desc->structureByteStride;
        if (desc->bufferFlags == BufferUavFlags::Raw) stride = 4;
        else if (stride == 0) stride = formatInfo(desc->format).bytesPerUnit;
        if (stride == 0) return bad("a buffer view needs a stride or a format", message_id::kDescriptorFormat);
        // The same arithmetic as for shader reads: the end of the last element must not pass the
        // buffer's width in bytes.
        std::uint64_t begin = desc->firstElement * stride, bytes = static_cast<std::uint64_t>(desc->numElements) * stride;
        if (begin + bytes > rd.width)
            return bad("elements reach past buffer '" + resource->name() + "'", message_id::kOutOfBounds);
        v.kind = SGPU_VIEW_BUFFER_UAV;
        v.format = static_cast<std::uint32_t>(desc->format);
        v.data = resource->data() + begin;
        v.size = bytes;
        v.stride = stride;
        v.width = desc->numElements;
        v.flags = desc->bufferFlags == BufferUavFlags::Raw ? static_cast<std::uint32_t>(SGPU_VIEW_FLAG_RAW) : 0u;
        v.resource = resource;
        v.serial = resource->serial();
        *slot(dest) = v;
        return;
    }
    Format format = desc && desc->format != Format::UNKNOWN ? desc->format : rd.format;
    // Looks at the view's format. An uncompressed view over a block-compressed texture is caught
    // by the next check, because the block sizes differ.
    if (isBlockCompressed(format)) return bad("block-compressed textures cannot be written", message_id::kDescriptorFormat);
    if (!formatsCompatible(format, rd.format))
        return bad("view format does not fit texture '" + resource->name() + "'", message_id::kDescriptorFormat);
    std::uint32_t mip = desc ? desc->mipSlice : 0;
    std::uint32_t first = 0, slices = 1;
    if (rd.dimension == ResourceDimension::Texture3D) {
        // A window of depth slices (all of them unless the description narrows it).
        if (desc && desc->viewDimension != UavDimension::Texture3D)
            return bad("a 3D texture takes 3D views only", message_id::kDescriptorKind);
        // A mip that does not exist gets a depth of 0, which avoids shifting by an out-of-range
        // amount; the test below then refuses it.
        const std::uint32_t depth = mip < rd.mipLevels ? std::max<std::uint32_t>(1, rd.depthOrArraySize >> mip) : 0;
        first = desc ? desc->firstArraySlice : 0;
        // At mip 2 a volume 32 deep has 8 slices, so starting at 3 with an all-ones count leaves
        // 5. The min keeps a start past the end from wrapping: it gives 0 slices, which is
        // refused.
        slices = desc && desc->arraySize != 0xFFFFFFFFu ? desc->arraySize : depth - std::min(first, depth);
        if (mip >= rd.mipLevels || first + slices > depth || slices == 0)
            return bad("mip or depth slices outside texture '" + resource->name() + "'", message_id::kOutOfBounds);
        v.kind = SGPU_VIEW_TEXTURE_UAV;
        v.format = static_cast<std::uint32_t>(format);
        textureView(v, *resource, mip, 1, first, slices, unmappedTileReadCounter());
        *slot(dest) = v;
        return;
    }
    if (desc && desc->viewDimension == UavDimension::Texture2DArray) {
        first = desc->firstArraySlice;
        slices = desc->arraySize;
    } else if (!desc) {
        // Without a description the view covers all slices of mip 0.
        slices = rd.depthOrArraySize;
    }
    if (mip >= rd.mipLevels || first + slices > rd.depthOrArraySize || slices == 0)
        return bad("mip or slices outside texture '" + resource->name() + "'", message_id::kOutOfBounds);
    v.kind = SGPU_VIEW_TEXTURE_UAV;
    v.format = static_cast<std::uint32_t>(format);
    textureView(v, *resource, mip, 1, first, slices, unmappedTileReadCounter());
    *slot(dest) = v;
}

void Device::createConstantBufferView(const ConstantBufferViewDesc* desc, CpuDescriptorHandle dest) {
    // Refused before the handle is looked at, so the slot keeps its old view in this case.
    if (!desc) return refuse(*this, "createConstantBufferView", "a description is required");
    std::uint32_t id = 0;
    if (std::string why; !destinationHeap(dest, DescriptorHeapType::CbvSrvUav, &id, &why))
        return refuse(*this, "createConstantBufferView", why, id);
    SgpuView v{};
    v.kind = SGPU_VIEW_CBV;
    // A location of 0 is accepted and gives a constant buffer view with null data and size 0.
    if (desc->bufferLocation) {
        Ref<Resource> holder;
        // Finds the host memory behind the address, provided the whole range lies in one
        // addressable resource. holder keeps that resource alive until its serial is stored;
        // afterwards the view holds no reference.
        std::uint8_t* p = hostRange(desc->bufferLocation, desc->sizeInBytes, &holder);
        if (!p || desc->sizeInBytes % 256 != 0) {
            message(MessageCategory::StateCreation, MessageSeverity::Error, message_id::kOutOfBounds,
                    "createConstantBufferView: the range is not inside one buffer or its size is not a multiple of 256");
            *slot(dest) = SgpuView{};
            return;
        }
        v.data = p;
        v.size = desc->sizeInBytes;
        v.resource = holder.get();
        v.serial = holder->serial();
    }
    *slot(dest) = v;
}

void Device::copyDescriptorsSimple(std::uint32_t count, CpuDescriptorHandle dest, CpuDescriptorHandle src,
                                   DescriptorHeapType type) {
    // Both ranges must lie whole within one heap, so a copy cannot run across the end of one. The
    // heaps may be the same one.
    DescriptorHeap* to = descriptorHeapOf(dest.ptr, count);
    DescriptorHeap* from = descriptorHeapOf(src.ptr, count);
    if (!to || !from) return refuse(*this, "copyDescriptorsSimple", "a range lies outside its heap");
    for (DescriptorHeap* h : {to, from})
        if (h->getDesc().type != type)
            return refuse(*this, "copyDescriptorsSimple", wrongHeap("a range", h->getDesc().type, type),
                          message_id::kDescriptorHeapType);
    // memmove, because source and destination may overlap in one heap. The views are copied byte
    // for byte, serials included, so SgpuView has to stay plain data without ownership.
    std::memmove(slot(dest), slot(src), count * sizeof(SgpuView));
}

// --- Samplers ---------------------------------------------------------------------------

bool samplerView(const SamplerDesc& d, SgpuView* out, std::string* reason) {
    // Bit 0 is mip, bit 2 mag and bit 4 min, each set for linear; bit 6 is anisotropic and the
    // bits from 7 up are the reduction. So 0x95 splits into base 0x15, linear throughout, and
    // reduction 1. 0x45 is refused, being anisotropic without a linear min. On failure *out is
    // left as it was.
    auto filter = static_cast<std::uint32_t>(d.filter);
    std::uint32_t base = filter & 0x7Fu, reduction = filter >> 7;
    bool anisotropic = (base & 0x40u) != 0;
    // Each of min, mag and mip is point or linear; anisotropic filters are linear in min and mag.
    bool known = reduction <= 3 && (base & ~0x55u) == 0 && (!anisotropic || (base & 0x14u) == 0x14u);
    if (!known) {
        *reason = "filter " + std::to_string(filter) + " is not a filter";
        return false;
    }
    for (TextureAddressMode m : {d.addressU, d.addressV, d.addressW})
        if (static_cast<std::uint32_t>(m) < 1 || static_cast<std::uint32_t>(m) > 5) {
            *reason = "address mode " + std::to_string(static_cast<std::uint32_t>(m)) + " is not an address mode";
            return false;
        }
    // The limit matters for anisotropic filters alone; with others the value is ignored and stored
    // as 1 below.
    if (anisotropic && d.maxAnisotropy > 16) {
        *reason = "maximum anisotropy " + std::to_string(d.maxAnisotropy) + " is above 16";
        return false;
    }
    // NaN is tested apart because minLod > maxLod is false for it. Equal limits are allowed and
    // pin the sampler to one level.
    if (std::isnan(d.minLod) || std::isnan(d.maxLod) || std::isnan(d.mipLodBias) || d.minLod > d.maxLod) {
        *reason = "the LOD range or bias is not a number range";
        return false;
    }
    const auto comparison = static_cast<std::uint32_t>(d.comparisonFunc);
    // Other reductions do not use the comparison function, so an out-of-range value passes there
    // and is stored as given.
    if (reduction == SGPU_REDUCTION_COMPARISON && (comparison < 1 || comparison > 8)) {
        *reason = "comparison function " + std::to_string(comparison) + " is not a comparison function";
        return false;
    }
    SgpuView v{};
    v.kind = SGPU_VIEW_SAMPLER;
    v.filter = filter;
    v.addressU = static_cast<std::uint32_t>(d.addressU);
    v.addressV = static_cast<std::uint32_t>(d.addressV);
    v.addressW = static_cast<std::uint32_t>(d.addressW);
    // An anisotropic sampler described with 0 gets 1, so the stored value is at least 1.
    v.maxAnisotropy = anisotropic ? std::max<std::uint32_t>(1, d.maxAnisotropy) : 1;
    v.comparisonFunc = comparison;
    v.minLod = d.minLod;
    v.maxLod = d.maxLod;
    auto flag = [](bool on, std::uint32_t bit) { return on ? bit : 0u; };
    v.samplerFlags = flag(base & 0x10u, SGPU_SAMPLER_MIN_LINEAR) | flag(base & 0x04u, SGPU_SAMPLER_MAG_LINEAR) |
                     flag(base & 0x01u, SGPU_SAMPLER_MIP_LINEAR) | flag(anisotropic, SGPU_SAMPLER_ANISOTROPIC);
    // Marks samplers whose min and mag filters agree, so a kernel need not find out which applies.
    // Base 0x15 is uniform and linear, 0x01 is uniform and point with linear mips, and 0x10 is not
    // uniform. Minimum and maximum reductions are left out.
    if (reduction < SGPU_REDUCTION_MINIMUM && ((base & 0x10u) != 0) == ((base & 0x04u) != 0))
        v.samplerFlags |= SGPU_SAMPLER_UNIFORM | ((base & 0x10u) ? static_cast<std::uint32_t>(SGPU_SAMPLER_UNIFORM_LINEAR) : 0u);
    v.reduction = reduction;
    v.mipLodBias = d.mipLodBias;
    for (int i = 0; i < 4; ++i) v.borderColor[i] = d.borderColor[i];
    *out = v;
    return true;
}

void Device::createSampler(const SamplerDesc* desc, CpuDescriptorHandle dest) {
    std::uint32_t id = 0;
    if (std::string why; !destinationHeap(dest, DescriptorHeapType::Sampler, &id, &why))
        return refuse(*this, "createSampler", why, id);
    SgpuView v{};
    std::string reason = desc ? "" : "a description is required";
    // samplerView writes the reason when it refuses; for a missing description the reason was set
    // above. Either way the slot is cleared before the refusal is reported.
    if (desc && samplerView(*desc, &v, &reason)) {
        *slot(dest) = v;
        return;
    }
    *slot(dest) = SgpuView{};
    refuse(*this, "createSampler", reason);
}

} // namespace sgpu
