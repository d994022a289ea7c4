/*
 * Builds the root signature description shared by the ray kernels' pipelines, serializes it, and
 * gets a signature object for a device. The serialized bytes serve as the key: createRootSignature
 * asks the warm-up for a matching shared signature before it makes one, and
 * createRendererRootSignature first tries to adopt one. Getting the warm-up's object matters
 * beyond saving memory, because createComputePipeline uses the pipeline cache just for a device
 * and root signature the warm-up shares.
 */
#include "gpu/root_signature.h"

#include "gpu/gpu_result.h"
#include "gpu/shader_warmup.h"  // circle: renderers share the root signature the warm-up makes here

namespace gpu {
namespace {

using sgpu::DescriptorRangeType;
using sgpu::RootParameterType;

sgpu::RootParameter rootView(RootParameterType type, std::uint32_t reg) {
    sgpu::RootParameter p;
    p.parameterType = type;
    p.shaderRegister = reg;
    return p;
}

sgpu::RootParameter table(std::vector<sgpu::DescriptorRange> ranges) {
    sgpu::RootParameter p;
    p.parameterType = RootParameterType::DescriptorTable;
    p.ranges = std::move(ranges);
    return p;
}

sgpu::DescriptorRange range(DescriptorRangeType type, std::uint32_t count, std::uint32_t reg, std::uint32_t space,
                            std::uint32_t offset) {
    sgpu::DescriptorRange r;
    r.rangeType = type;
    r.numDescriptors = count;
    r.baseShaderRegister = reg;
    r.registerSpace = space;
    r.offsetInDescriptorsFromTableStart = offset;
    return r;
}

}  // namespace

// Push order fixes the parameter indices, so inserting one renumbers those after it. The views t0
// to t4 are 0 to 4, the first table is 5, b0 is 6, the 32-bit constant is 23 and the two later
// tables are 27 and 28. base moves the descriptors that do not sit at a fixed offset.
sgpu::RootSignatureDesc globalRootSignatureDesc(std::int32_t base) {
    const auto B = static_cast<std::uint32_t>(base);
    const auto srv = RootParameterType::Srv, uav = RootParameterType::Uav, cbv = RootParameterType::Cbv;
    const auto S = DescriptorRangeType::Srv, U = DescriptorRangeType::Uav;
    sgpu::RootSignatureDesc d;
    auto& p = d.parameters;
    for (std::uint32_t t = 0; t <= 4; ++t) p.push_back(rootView(srv, t));
    // Offsets are explicit because the ranges do not follow register order. With base 20, u0 stays
    // at offset 0, u18 to u23 take 20 to 25, and t27 sits at 31.
    p.push_back(table({range(U, 1, 0, 0, 0), range(U, 6, 18, 0, B), range(S, 1, 27, 0, B + 11),
                       range(S, 1, 28, 0, B + 12), range(S, 1, 29, 0, B + 13), range(S, 1, 30, 0, B + 14),
                       range(U, 1, 24, 0, B + 15), range(S, 1, 31, 0, B + 16), range(U, 1, 25, 0, B + 17),
                       range(U, 1, 26, 0, B + 18), range(U, 1, 27, 0, B + 19), range(S, 1, 32, 0, B + 20),
                       range(U, 1, 28, 0, B + 117), range(S, 2, 33, 0, B + 16510)}));
    p.push_back(rootView(cbv, 0));
    for (std::uint32_t t = 5; t <= 9; ++t) p.push_back(rootView(srv, t));
    p.push_back(rootView(uav, 1));
    p.push_back(rootView(uav, 2));
    p.push_back(rootView(cbv, 1));
    for (std::uint32_t t = 10; t <= 15; ++t) p.push_back(rootView(srv, t));
    p.push_back(rootView(uav, 3));
    p.push_back(rootView(uav, 4));
    // A single value set directly in the root signature, at b2 because b0 and b1 are taken by the
    // constant buffer views.
    sgpu::RootParameter constants;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.shaderRegister = 2;
    constants.num32BitValues = 1;
    p.push_back(constants);
    for (std::uint32_t u = 5; u <= 7; ++u) p.push_back(rootView(uav, u));
    // Three ranges here meet without a gap: 96 descriptors from B + 21 end at B + 116, 16384 from
    // B + 117 end at B + 16500, and the next begins at B + 16501. Changing a count means moving
    // what follows. Spaces 1 to 3 keep their t0 apart from the root view at t0.
    p.push_back(table({range(S, 6, 16, 0, 0), range(S, 2, 24, 0, 14), range(S, 1, 26, 0, B + 9),
                       range(S, 96, 0, 1, B + 21), range(S, 16384, 0, 2, B + 117), range(S, 6, 0, 3, B + 16501),
                       range(U, 1, 0, 3, B + 16508)}));
    // Covers u8 to u14 from the start of its own table, independent of base; u15 follows as a root
    // view.
    p.push_back(table({range(U, 7, 8, 0, 0)}));
    p.push_back(rootView(srv, 22));
    p.push_back(rootView(uav, 15));
    p.push_back(rootView(srv, 23));
    p.push_back(rootView(uav, 16));
    p.push_back(rootView(uav, 17));

    sgpu::StaticSamplerDesc linear;
    linear.filter = sgpu::Filter::MinMagMipLinear;
    linear.shaderRegister = 0;
    sgpu::StaticSamplerDesc anisotropic;
    anisotropic.filter = sgpu::Filter::Anisotropic;
    anisotropic.maxAnisotropy = 16;
    anisotropic.shaderRegister = 1;
    // Samplers s0 and s1 are part of the signature itself, so no sampler descriptors have to be
    // bound for them.
    d.staticSamplers = {linear, anisotropic};
    return d;
}

sgpu::Ref<sgpu::Blob> serializeRootSignature(std::int32_t descriptorBase) {
    sgpu::Ref<sgpu::Blob> blob, error;
    throwIfFailed(sgpu::serializeRootSignature(globalRootSignatureDesc(descriptorBase), sgpu::RootSignatureVersion::V1_0,
                                               blob.put(), error.put()),
                  "Serialize root signature");
    return blob;
}

sgpu::Ref<sgpu::RootSignature> createRootSignature(sgpu::Device* device, std::int32_t descriptorBase) {
    // Serialized even when a shared signature exists, since the warm-up is asked with these bytes;
    // a different base gives different offsets and so different bytes.
    sgpu::Ref<sgpu::Blob> blob = serializeRootSignature(descriptorBase);
    if (sgpu::Ref<sgpu::RootSignature> shared = ShaderWarmup::instance().sharedRootSignature(device, blob->bytes()))
        return shared;
    sgpu::Ref<sgpu::RootSignature> signature;
    throwIfFailed(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), signature.put()),
                  "Root signature");
    return signature;
}

sgpu::Ref<sgpu::RootSignature> createRendererRootSignature(sgpu::Device* device, std::int32_t descriptorBase) {
    sgpu::Ref<sgpu::Blob> blob = serializeRootSignature(descriptorBase);
    if (sgpu::Ref<sgpu::RootSignature> adopted = ShaderWarmup::instance().adoptRootSignature(device, blob->bytes()))
        return adopted;
    // With nothing to adopt, this serializes again and may still return the shared signature
    // before creating a new one.
    return createRootSignature(device, descriptorBase);
}

}  // namespace gpu
