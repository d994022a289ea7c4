#pragma once
// The global compute root signature every ray kernel runs under: 34 root parameters,
// three descriptor tables over the renderer's heap and two static samplers, shifted by
// the descriptor base of the heap's base region.

#include <cstdint>

#include "platform/sgpu/sgpu.h"

namespace gpu {

inline constexpr std::int32_t kDescriptorBase = 16;
// 16 low slots and the base region up to base + 16511.
inline constexpr std::uint32_t kHeapDescriptors = 16528;

sgpu::RootSignatureDesc globalRootSignatureDesc(std::int32_t descriptorBase);
sgpu::Ref<sgpu::Blob> serializeRootSignature(std::int32_t descriptorBase);
// The warm-up service's object when the device and the bytes are the service's, else a new one.
sgpu::Ref<sgpu::RootSignature> createRootSignature(sgpu::Device* device, std::int32_t descriptorBase);
// A renderer's: as above, except that a warm-up service without a device yet takes this device
// and the new object as its own, so that the kernels it compiles reach the renderer.
sgpu::Ref<sgpu::RootSignature> createRendererRootSignature(sgpu::Device* device, std::int32_t descriptorBase);

}  // namespace gpu
