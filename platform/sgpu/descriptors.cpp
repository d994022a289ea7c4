// Descriptor heaps and the views written into them.

#include "platform/sgpu/descriptors.h"

#include <cstring>
#include <map>
#include <shared_mutex>

#include "platform/sgpu/resource.h"

namespace sgpu {

namespace {

std::shared_mutex& heapMapMutex() {
    static std::shared_mutex m;
    return m;
}
std::map<std::uint64_t, DescriptorHeap*>& heapMap() {
    static std::map<std::uint64_t, DescriptorHeap*> m;
    return m;
}

SgpuView* slot(CpuDescriptorHandle h) { return reinterpret_cast<SgpuView*>(h.ptr); }

bool formatsCompatible(Format view, Format resource) {
    if (view == Format::UNKNOWN || view == resource) return true;
    FormatInfo a = formatInfo(view), b = formatInfo(resource);
    return a.known && b.known && a.bytesPerUnit == b.bytesPerUnit && a.blockSize == b.blockSize;
}

// Fills the texture part of a view: the (mip, first slice) subresource and its pitches.
void textureView(SgpuView& v, Resource& r, std::uint32_t mip, std::uint32_t firstSlice, std::uint32_t slices) {
    const ResourceDesc& d = r.getDesc();
    std::uint32_t mips = d.mipLevels;
    std::uint32_t sub = mip + firstSlice * mips;
    PlacedSubresourceFootprint f = r.footprint(sub);
    v.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(d.width >> mip));
    v.height = std::max<std::uint32_t>(1, d.height >> mip);
    v.rowPitch = f.footprint.rowPitch;
    // Subresources go mip by mip within a slice, so slices are a constant distance apart.
    v.slicePitch = d.depthOrArraySize > 1 ? r.footprint(mip + mips).offset - r.footprint(mip).offset : 0;
    v.stride = formatInfo(d.format).bytesPerUnit;
    v.size = r.allocationSize();
    v.firstMip = mip;
    v.firstSlice = firstSlice;
    v.arraySize = slices;
    v.resource = &r;
    v.serial = r.serial();
    if (r.reserved()) {
        v.flags |= SGPU_VIEW_FLAG_TILED;
        v.data = nullptr;
    } else {
        v.data = r.data() + f.offset;
    }
}

} // namespace

DescriptorHeap::DescriptorHeap(Device* device, const DescriptorHeapDesc& desc)
    : DeviceChild(device), desc_(desc), views_(desc.numDescriptors, SgpuView{}) {
    std::unique_lock<std::shared_mutex> lock(heapMapMutex());
    heapMap()[reinterpret_cast<std::uint64_t>(views_.data())] = this;
}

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

bool DescriptorHeap::contains(std::uint64_t address, std::uint32_t count) const {
    auto begin = reinterpret_cast<std::uint64_t>(views_.data());
    std::uint64_t end = begin + views_.size() * sizeof(SgpuView);
    return address >= begin && address + static_cast<std::uint64_t>(count) * sizeof(SgpuView) <= end &&
           (address - begin) % sizeof(SgpuView) == 0;
}

DescriptorHeap* descriptorHeapOf(std::uint64_t address, std::uint32_t count) {
    std::shared_lock<std::shared_mutex> lock(heapMapMutex());
    auto& m = heapMap();
    auto it = m.upper_bound(address);
    if (it == m.begin()) return nullptr;
    --it;
    return it->second->contains(address, count) ? it->second : nullptr;
}

HRESULT Device::createDescriptorHeap(const DescriptorHeapDesc& desc, DescriptorHeap** heap) {
    if (HRESULT r = failIfRemoved("createDescriptorHeap"); failed(r)) return r;
    if (!heap || desc.numDescriptors == 0)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createDescriptorHeap: a count and an output are required");
    if (desc.numDescriptors > 1000000)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createDescriptorHeap: more than 1000000 descriptors");
    *heap = new DescriptorHeap(this, desc);
    return hr::Ok;
}

std::uint32_t Device::getDescriptorHandleIncrementSize(DescriptorHeapType) const {
    return static_cast<std::uint32_t>(sizeof(SgpuView));
}

void Device::createShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc, CpuDescriptorHandle dest) {
    if (!dest.ptr || !descriptorHeapOf(dest.ptr, 1)) {
        fail(hr::InvalidArg, MessageCategory::StateCreation, "createShaderResourceView: the handle is not in a descriptor heap");
        return;
    }
    SgpuView v{};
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
        v.format = static_cast<std::uint32_t>(desc->format);
        v.stride = desc->structureByteStride;
        *slot(dest) = v;
        return;
    }
    const ResourceDesc& rd = resource->getDesc();
    if (rd.dimension == ResourceDimension::Buffer) {
        if (!desc || desc->viewDimension != SrvDimension::Buffer) return bad("a buffer needs a buffer view description", message_id::kDescriptorKind);
        std::uint32_t stride = desc->structureByteStride;
        if (desc->bufferFlags == BufferSrvFlags::Raw) stride = 4;
        else if (stride == 0) stride = formatInfo(desc->format).bytesPerUnit;
        if (stride == 0) return bad("a buffer view needs a stride or a format", message_id::kDescriptorFormat);
        std::uint64_t begin = desc->firstElement * stride, bytes = static_cast<std::uint64_t>(desc->numElements) * stride;
        if (begin + bytes > rd.width)
            return bad("elements " + std::to_string(desc->firstElement) + "+" + std::to_string(desc->numElements) +
                           " reach past buffer '" + resource->name() + "'",
                       message_id::kOutOfBounds);
        v.kind = SGPU_VIEW_BUFFER_SRV;
        v.format = static_cast<std::uint32_t>(desc->format);
        v.data = resource->reserved() ? nullptr : resource->data() + begin;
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
    std::uint32_t mip = desc ? desc->mostDetailedMip : 0;
    std::uint32_t mips = desc && desc->mipLevels != 0xFFFFFFFFu ? desc->mipLevels : rd.mipLevels - mip;
    std::uint32_t first = 0, slices = rd.depthOrArraySize;
    if (desc && desc->viewDimension == SrvDimension::Texture2DArray) {
        first = desc->firstArraySlice;
        slices = desc->arraySize;
    } else if (desc && desc->viewDimension == SrvDimension::Texture2D) {
        slices = 1;
    } else if (desc && desc->viewDimension != SrvDimension::Texture2D) {
        return bad("only 2D texture and 2D array views exist here", message_id::kDescriptorKind);
    }
    if (mip + mips > rd.mipLevels || first + slices > rd.depthOrArraySize || mips == 0 || slices == 0)
        return bad("mips or slices outside texture '" + resource->name() + "'", message_id::kOutOfBounds);
    v.kind = SGPU_VIEW_TEXTURE_SRV;
    v.format = static_cast<std::uint32_t>(format);
    textureView(v, *resource, mip, first, slices);
    v.mipLevels = mips;
    if (desc && desc->viewDimension == SrvDimension::Texture2DArray) v.flags |= SGPU_VIEW_FLAG_ARRAY;
    *slot(dest) = v;
}

void Device::createUnorderedAccessView(Resource* resource, Resource*, const UnorderedAccessViewDesc* desc,
                                       CpuDescriptorHandle dest) {
    if (!dest.ptr || !descriptorHeapOf(dest.ptr, 1)) {
        fail(hr::InvalidArg, MessageCategory::StateCreation, "createUnorderedAccessView: the handle is not in a descriptor heap");
        return;
    }
    SgpuView v{};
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
    if (!any(rd.flags & ResourceFlags::AllowUnorderedAccess))
        return bad("'" + resource->name() + "' was not created for unordered access", message_id::kDescriptorKind);
    if (rd.dimension == ResourceDimension::Buffer) {
        if (!desc || desc->viewDimension != UavDimension::Buffer) return bad("a buffer needs a buffer view description", message_id::kDescriptorKind);
        std::uint32_t stride = desc->structureByteStride;
        if (desc->bufferFlags == BufferUavFlags::Raw) stride = 4;
        else if (stride == 0) stride = formatInfo(desc->format).bytesPerUnit;
        if (stride == 0) return bad("a buffer view needs a stride or a format", message_id::kDescriptorFormat);
        std::uint64_t begin = desc->firstElement * stride, bytes = static_cast<std::uint64_t>(desc->numElements) * stride;
        if (begin + bytes > rd.width)
            return bad("elements reach past buffer '" + resource->name() + "'", message_id::kOutOfBounds);
        v.kind = SGPU_VIEW_BUFFER_UAV;
        v.format = static_cast<std::uint32_t>(desc->format);
        v.data = resource->reserved() ? nullptr : resource->data() + begin;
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
    if (isBlockCompressed(format)) return bad("block-compressed textures cannot be written", message_id::kDescriptorFormat);
    if (!formatsCompatible(format, rd.format))
        return bad("view format does not fit texture '" + resource->name() + "'", message_id::kDescriptorFormat);
    std::uint32_t mip = desc ? desc->mipSlice : 0;
    std::uint32_t first = 0, slices = 1;
    if (desc && desc->viewDimension == UavDimension::Texture2DArray) {
        first = desc->firstArraySlice;
        slices = desc->arraySize;
    } else if (!desc) {
        slices = rd.depthOrArraySize;
    }
    if (mip >= rd.mipLevels || first + slices > rd.depthOrArraySize || slices == 0)
        return bad("mip or slices outside texture '" + resource->name() + "'", message_id::kOutOfBounds);
    v.kind = SGPU_VIEW_TEXTURE_UAV;
    v.format = static_cast<std::uint32_t>(format);
    textureView(v, *resource, mip, first, slices);
    v.mipLevels = 1;
    *slot(dest) = v;
}

void Device::createConstantBufferView(const ConstantBufferViewDesc* desc, CpuDescriptorHandle dest) {
    if (!dest.ptr || !descriptorHeapOf(dest.ptr, 1) || !desc) {
        fail(hr::InvalidArg, MessageCategory::StateCreation, "createConstantBufferView: a description and a heap handle are required");
        return;
    }
    SgpuView v{};
    v.kind = SGPU_VIEW_CBV;
    if (desc->bufferLocation) {
        Ref<Resource> holder;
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
                                   DescriptorHeapType) {
    if (!descriptorHeapOf(dest.ptr, count) || !descriptorHeapOf(src.ptr, count)) {
        fail(hr::InvalidArg, MessageCategory::StateCreation, "copyDescriptorsSimple: a range lies outside its heap");
        return;
    }
    std::memmove(slot(dest), slot(src), count * sizeof(SgpuView));
}

} // namespace sgpu
