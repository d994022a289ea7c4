#pragma once
// Root signatures: the description, its deterministic serialised form (our own
// little-endian layout: the same description always gives the same bytes) and
// the device object parsed back from those bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sgpu/device.h"

namespace sgpu {

struct DescriptorRange {
    DescriptorRangeType rangeType = DescriptorRangeType::Srv;
    std::uint32_t numDescriptors = 1;
    std::uint32_t baseShaderRegister = 0;
    std::uint32_t registerSpace = 0;
    std::uint32_t offsetInDescriptorsFromTableStart = kDescriptorRangeOffsetAppend;
};

struct RootParameter {
    RootParameterType parameterType = RootParameterType::Cbv;
    // Descriptor tables.
    std::vector<DescriptorRange> ranges;
    // Root descriptors and constants.
    std::uint32_t shaderRegister = 0;
    std::uint32_t registerSpace = 0;
    std::uint32_t num32BitValues = 0;
    ShaderVisibility shaderVisibility = ShaderVisibility::All;
};

struct StaticSamplerDesc {
    Filter filter = Filter::MinMagMipLinear;
    TextureAddressMode addressU = TextureAddressMode::Wrap;
    TextureAddressMode addressV = TextureAddressMode::Wrap;
    TextureAddressMode addressW = TextureAddressMode::Wrap;
    float mipLodBias = 0.0f;
    std::uint32_t maxAnisotropy = 1;
    ComparisonFunc comparisonFunc = ComparisonFunc::Always;
    StaticBorderColor borderColor = StaticBorderColor::TransparentBlack;
    float minLod = 0.0f;
    float maxLod = 3.402823466e+38f;
    std::uint32_t shaderRegister = 0;
    std::uint32_t registerSpace = 0;
    ShaderVisibility shaderVisibility = ShaderVisibility::All;
};

// A static sampler as a sampler description (its border colour as RGBA).
SamplerDesc staticSamplerDesc(const StaticSamplerDesc& desc);

struct RootSignatureDesc {
    std::vector<RootParameter> parameters;
    std::vector<StaticSamplerDesc> staticSamplers;
    RootSignatureFlags flags = RootSignatureFlags::None;
};

// Reference-counted bytes (serialised root signatures, cached pipelines, error texts).
class Blob final : public Object {
public:
    static Ref<Blob> create(std::vector<std::uint8_t> bytes);
    const void* getBufferPointer() const { return bytes_.data(); }
    std::size_t getBufferSize() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    explicit Blob(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    std::vector<std::uint8_t> bytes_;
};

// InvalidArg with a reason in *error (when given) for an inconsistent description.
HRESULT serializeRootSignature(const RootSignatureDesc& desc, RootSignatureVersion version, Blob** blob, Blob** error);
// Parses serialised bytes; false with a reason for anything malformed.
bool parseRootSignature(const void* bytes, std::size_t size, RootSignatureDesc* desc, std::string* reason);

// Where a register of a kernel's binding comes from.
struct RegisterSource {
    enum class Kind { None, RootDescriptor, RootConstants, Table, StaticSampler } kind = Kind::None;
    std::uint32_t parameter = 0;   // root parameter index (or static sampler index)
    std::uint32_t tableOffset = 0; // descriptors from the table start
    std::uint32_t available = 0;   // descriptors available from there within the range
};

class RootSignature final : public DeviceChild {
public:
    const RootSignatureDesc& desc() const { return desc_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // type: 't', 'u', 'b' or 's'.
    RegisterSource find(char type, std::uint32_t reg, std::uint32_t space) const;

private:
    friend class Device;
    RootSignature(Device* device, RootSignatureDesc desc, std::vector<std::uint8_t> bytes)
        : DeviceChild(device), desc_(std::move(desc)), bytes_(std::move(bytes)) {}
    RootSignatureDesc desc_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace sgpu
