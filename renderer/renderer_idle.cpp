// The idle denoise's part of the linear image: a denoised picture is shown through the post
// stage while the accumulation underneath goes on, so the accumulated image is put back as
// it was once the denoised one has been presented.

#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

void Renderer::restoreLinearImage(const std::vector<float>& rgba) {
    const auto bytes = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) * 16;
    if (rgba.size() * 4 != bytes) throw std::runtime_error("Linear image restore has the wrong size");
    ResourceRef upload = createBuffer(bytes, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "linear image restore upload");
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Linear image restore upload");
    std::memcpy(mapped, rgba.data(), bytes);
    upload->unmap(0, nullptr);
    resetCommandList();
    transitionBarrier(linearImage_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopyDest);
    list_->copyBufferRegion(linearImage_.get(), 0, upload.get(), 0, bytes);
    transitionBarrier(linearImage_.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    keptAlive_.push_back(upload);
    submitAndWait();
    releaseKeptResources(transient_);
}
