// Root signatures: deterministic serialisation and lookup of registers.

#include "platform/sgpu/root_signature.h"

#include "platform/sgpu/byte_stream.h"
#include "platform/sgpu/descriptors.h"

#include <cstring>

namespace sgpu {

namespace {

// Every serialised signature begins with these four bytes, with no terminating zero.
// parseRootSignature compares them before it reads anything else, so foreign data is turned away
// before a word of it is taken as a count.
constexpr char kMagic[4] = {'S', 'G', 'R', 'S'};
// Written right after the magic and compared for equality on parsing. A change to the order or
// number of words written below needs a new value here, or older bytes would be read with the
// wrong layout.
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint64_t kMaxRootDwords = 64;

// Both serializeRootSignature and parseRootSignature run this, so bytes meet the same rules as a
// description built in code. On success *reason stays untouched; the serialiser relies on that,
// since it takes a non-empty reason as failure.
bool check(const RootSignatureDesc& desc, std::string* reason) {
    for (std::size_t i = 0; i < desc.parameters.size(); ++i) {
        const RootParameter& p = desc.parameters[i];
        if (p.parameterType == RootParameterType::DescriptorTable) {
            if (p.ranges.empty()) {
                *reason = "descriptor table " + std::to_string(i) + " has no ranges";
                return false;
            }
            for (const DescriptorRange& r : p.ranges) {
                if (r.numDescriptors == 0) {
                    *reason = "a range of parameter " + std::to_string(i) + " holds no descriptors";
                    return false;
                }
                // Samplers live in heaps of their own, so a table holds samplers or views, never both.
                if ((r.rangeType == DescriptorRangeType::Sampler) != (p.ranges[0].rangeType == DescriptorRangeType::Sampler)) {
                    *reason = "descriptor table " + std::to_string(i) + " mixes samplers with other descriptors";
                    return false;
                }
            }
        } else if (p.parameterType == RootParameterType::Constants32Bit && p.num32BitValues == 0) {
            *reason = "root constants " + std::to_string(i) + " hold no values";
            return false;
        }
    }
    // The root arguments fit 64 DWORDs: a table costs 1, a root descriptor 2 and root
    // constants 1 per value.
    std::uint64_t dwords = 0;
    // One table, one root CBV and 16 root constants take 1 + 2 + 16 = 19. The sum is 64 bits wide,
    // so huge num32BitValues counts cannot wrap round to a small total that would pass the limit.
    for (const RootParameter& p : desc.parameters)
        dwords += p.parameterType == RootParameterType::DescriptorTable ? 1
                  : p.parameterType == RootParameterType::Constants32Bit ? p.num32BitValues
                                                                          : 2;
    if (dwords > kMaxRootDwords) {
        *reason = "the root parameters take " + std::to_string(dwords) + " DWORDs, more than " +
                  std::to_string(kMaxRootDwords);
        return false;
    }
    // Each static sampler is converted as it would be for a sampler heap and the resulting view is
    // dropped; only samplerView's verdict and its text are used here.
    for (std::size_t i = 0; i < desc.staticSamplers.size(); ++i) {
        SgpuView unused;
        std::string why;
        if (!samplerView(staticSamplerDesc(desc.staticSamplers[i]), &unused, &why)) {
            *reason = "static sampler " + std::to_string(i) + ": " + why;
            return false;
        }
    }
    return true;
}

} // namespace

// Register, space and visibility are left out, because they say where the sampler is bound and not
// how it samples.
SamplerDesc staticSamplerDesc(const StaticSamplerDesc& s) {
    SamplerDesc d;
    d.filter = s.filter;
    d.addressU = s.addressU;
    d.addressV = s.addressV;
    d.addressW = s.addressW;
    d.mipLodBias = s.mipLodBias;
    d.maxAnisotropy = s.maxAnisotropy;
    d.comparisonFunc = s.comparisonFunc;
    // Two choices cover the three colours: transparent black gives (0,0,0,0), opaque black
    // (0,0,0,1) and opaque white (1,1,1,1).
    float alpha = s.borderColor == StaticBorderColor::TransparentBlack ? 0.0f : 1.0f;
    float grey = s.borderColor == StaticBorderColor::OpaqueWhite ? 1.0f : 0.0f;
    d.borderColor[0] = d.borderColor[1] = d.borderColor[2] = grey;
    d.borderColor[3] = alpha;
    d.minLod = s.minLod;
    d.maxLod = s.maxLod;
    return d;
}

Ref<Blob> Blob::create(std::vector<std::uint8_t> bytes) { return Ref<Blob>::adopt(new Blob(std::move(bytes))); }

// The version is checked but not written, so V1_0 and V1_1 give identical bytes for the same
// description. On success the caller receives the blob as a raw pointer detached from its Ref.
HRESULT serializeRootSignature(const RootSignatureDesc& desc, RootSignatureVersion version, Blob** blob, Blob** error) {
    // Both outputs are cleared before any check, so a failing call leaves no stale pointer behind
    // in either of them.
    if (blob) *blob = nullptr;
    if (error) *error = nullptr;
    std::string reason;
    if (version != RootSignatureVersion::V1_0 && version != RootSignatureVersion::V1_1) reason = "unknown root signature version";
    else if (!blob) reason = "no output blob";
    else check(desc, &reason);
    // An empty reason is the only sign of success here. A new check must therefore fill in a text,
    // or its failure would go unnoticed.
    if (!reason.empty()) {
        detail::setLastFailure("serializeRootSignature: " + reason);
        // The error blob holds just the characters of the text without a terminating zero, so
        // readers must go by getBufferSize.
        if (error) *error = Blob::create(std::vector<std::uint8_t>(reason.begin(), reason.end())).detach();
        return hr::InvalidArg;
    }
    ByteWriter w;
    // From here on the order of the writes is the format: parseRootSignature reads the same words
    // in the same order, and the two must change together.
    w.out.insert(w.out.end(), kMagic, kMagic + 4);
    w.u32(kFormatVersion);
    w.u32(static_cast<std::uint32_t>(desc.flags));
    w.u32(static_cast<std::uint32_t>(desc.parameters.size()));
    for (const RootParameter& p : desc.parameters) {
        w.u32(static_cast<std::uint32_t>(p.parameterType));
        w.u32(static_cast<std::uint32_t>(p.shaderVisibility));
        if (p.parameterType == RootParameterType::DescriptorTable) {
            // The range count comes before the ranges, since a table is the one kind of parameter
            // whose length varies.
            w.u32(static_cast<std::uint32_t>(p.ranges.size()));
            for (const DescriptorRange& r : p.ranges) {
                w.u32(static_cast<std::uint32_t>(r.rangeType));
                w.u32(r.numDescriptors);
                w.u32(r.baseShaderRegister);
                w.u32(r.registerSpace);
                w.u32(r.offsetInDescriptorsFromTableStart);
            }
        } else {
            w.u32(p.shaderRegister);
            w.u32(p.registerSpace);
            // Root descriptors write 0 in place of a value count. Parameters other than tables
            // thus all take five words, and a leftover num32BitValues in a descriptor cannot
            // change the bytes.
            w.u32(p.parameterType == RootParameterType::Constants32Bit ? p.num32BitValues : 0);
        }
    }
    w.u32(static_cast<std::uint32_t>(desc.staticSamplers.size()));
    for (const StaticSamplerDesc& s : desc.staticSamplers) {
        // A static sampler is a fixed run of 13 words, with the biases and LOD limits written as
        // floats among them.
        w.u32(static_cast<std::uint32_t>(s.filter));
        w.u32(static_cast<std::uint32_t>(s.addressU));
        w.u32(static_cast<std::uint32_t>(s.addressV));
        w.u32(static_cast<std::uint32_t>(s.addressW));
        w.f32(s.mipLodBias);
        w.u32(s.maxAnisotropy);
        w.u32(static_cast<std::uint32_t>(s.comparisonFunc));
        w.u32(static_cast<std::uint32_t>(s.borderColor));
        w.f32(s.minLod);
        w.f32(s.maxLod);
        w.u32(s.shaderRegister);
        w.u32(s.registerSpace);
        w.u32(static_cast<std::uint32_t>(s.shaderVisibility));
    }
    *blob = Blob::create(std::move(w.out)).detach();
    return hr::Ok;
}

// *desc is reset first and then filled as reading goes on, so after a false return it may hold
// part of a signature and must not be used.
bool parseRootSignature(const void* bytes, std::size_t size, RootSignatureDesc* desc, std::string* reason) {
    *desc = RootSignatureDesc{};
    // Eight bytes cover the magic and the version word. The size test comes before memcmp, so a
    // short buffer is not read past its end and size - 4 below cannot wrap.
    if (!bytes || size < 8 || std::memcmp(bytes, kMagic, 4) != 0) {
        *reason = "the bytes are not a serialised root signature";
        return false;
    }
    ByteReader r{static_cast<const std::uint8_t*>(bytes) + 4, size - 4};
    if (r.u32() != kFormatVersion) {
        *reason = "root signature format version is not " + std::to_string(kFormatVersion);
        return false;
    }
    desc->flags = static_cast<RootSignatureFlags>(r.u32());
    std::uint32_t n = r.u32();
    // A parameter costs at least one DWORD, so more than 64 could not pass check anyway. Clearing
    // r.ok here stops a nonsense count before the loop starts.
    if (n > 64) r.ok = false;
    for (std::uint32_t i = 0; i < n && r.ok; ++i) {
        RootParameter p;
        p.parameterType = static_cast<RootParameterType>(r.u32());
        p.shaderVisibility = static_cast<ShaderVisibility>(r.u32());
        if (p.parameterType == RootParameterType::DescriptorTable) {
            std::uint32_t nr = r.u32();
            // As with the parameter count, a larger number clears r.ok and the loop is never
            // entered, so no ranges are stored for it.
            if (nr > 4096) r.ok = false;
            for (std::uint32_t k = 0; k < nr && r.ok; ++k) {
                DescriptorRange d;
                d.rangeType = static_cast<DescriptorRangeType>(r.u32());
                d.numDescriptors = r.u32();
                d.baseShaderRegister = r.u32();
                d.registerSpace = r.u32();
                d.offsetInDescriptorsFromTableStart = r.u32();
                p.ranges.push_back(d);
            }
        } else if (static_cast<std::uint32_t>(p.parameterType) <= 4) {
            p.shaderRegister = r.u32();
            p.registerSpace = r.u32();
            p.num32BitValues = r.u32();
        } else {
            r.ok = false;
        }
        desc->parameters.push_back(std::move(p));
    }
    std::uint32_t ns = r.u32();
    if (ns > 2032) r.ok = false;
    for (std::uint32_t i = 0; i < ns && r.ok; ++i) {
        StaticSamplerDesc s;
        s.filter = static_cast<Filter>(r.u32());
        s.addressU = static_cast<TextureAddressMode>(r.u32());
        s.addressV = static_cast<TextureAddressMode>(r.u32());
        s.addressW = static_cast<TextureAddressMode>(r.u32());
        s.mipLodBias = r.f32();
        s.maxAnisotropy = r.u32();
        s.comparisonFunc = static_cast<ComparisonFunc>(r.u32());
        s.borderColor = static_cast<StaticBorderColor>(r.u32());
        s.minLod = r.f32();
        s.maxLod = r.f32();
        s.shaderRegister = r.u32();
        s.registerSpace = r.u32();
        s.shaderVisibility = static_cast<ShaderVisibility>(r.u32());
        desc->staticSamplers.push_back(s);
    }
    // The reader must end exactly at the last byte. Oversized counts and unknown parameter types
    // also arrive here through r.ok and share this message.
    if (!r.ok || r.left != 0) {
        *reason = "the serialised root signature is truncated or has trailing bytes";
        return false;
    }
    // Bytes can be well formed and still describe something inconsistent, such as a table without
    // ranges, so the rules are applied again to the result.
    return check(*desc, reason);
}

// The first match wins, in parameter order and then range order. Shader visibility plays no part,
// and a register that nothing declares gives Kind::None.
RegisterSource RootSignature::find(char type, std::uint32_t reg, std::uint32_t space) const {
    RegisterSource out;
    if (type == 's') // static samplers first, then sampler tables
        for (std::size_t i = 0; i < desc_.staticSamplers.size(); ++i)
            if (desc_.staticSamplers[i].shaderRegister == reg && desc_.staticSamplers[i].registerSpace == space)
                return {RegisterSource::Kind::StaticSampler, static_cast<std::uint32_t>(i), 0, 1};
    for (std::size_t i = 0; i < desc_.parameters.size(); ++i) {
        const RootParameter& p = desc_.parameters[i];
        auto index = static_cast<std::uint32_t>(i);
        switch (p.parameterType) {
        case RootParameterType::Cbv:
        case RootParameterType::Srv:
        case RootParameterType::Uav: {
            char t = p.parameterType == RootParameterType::Cbv ? 'b' : p.parameterType == RootParameterType::Srv ? 't' : 'u';
            if (t == type && p.shaderRegister == reg && p.registerSpace == space)
                return {RegisterSource::Kind::RootDescriptor, index, 0, 1};
            break;
        }
        case RootParameterType::Constants32Bit:
            if (type == 'b' && p.shaderRegister == reg && p.registerSpace == space)
                return {RegisterSource::Kind::RootConstants, index, 0, 1};
            break;
        case RootParameterType::DescriptorTable: {
            // Where an appending range starts. With 3 SRVs followed by 2 UAVs, both appended, the
            // UAVs start at 3; asking for the second UAV register gives table offset 4 with 1
            // descriptor available.
            std::uint32_t next = 0;
            for (const DescriptorRange& r : p.ranges) {
                std::uint32_t offset = r.offsetInDescriptorsFromTableStart == kDescriptorRangeOffsetAppend
                                           ? next
                                           : r.offsetInDescriptorsFromTableStart;
                // This runs for every range, matching or not and explicit offsets included,
                // because a later appending range continues from the end of the one before it.
                next = offset + r.numDescriptors;
                char t = r.rangeType == DescriptorRangeType::Srv   ? 't'
                         : r.rangeType == DescriptorRangeType::Uav ? 'u'
                         : r.rangeType == DescriptorRangeType::Cbv ? 'b'
                                                                   : 's';
                // The lower bound is tested first so that the unsigned subtraction cannot wrap.
                // Comparing the difference also avoids computing base + count, which could
                // overflow. With base 4 and 8 descriptors, register 6 lies 2 in and has 6 left.
                if (t == type && r.registerSpace == space && reg >= r.baseShaderRegister &&
                    reg - r.baseShaderRegister < r.numDescriptors)
                    return {RegisterSource::Kind::Table, index, offset + (reg - r.baseShaderRegister),
                            r.numDescriptors - (reg - r.baseShaderRegister)};
            }
            break;
        }
        }
    }
    return out;
}

// The unnamed first argument is ignored. The output is set to null before parsing, so it stays
// null when the bytes are rejected.
HRESULT Device::createRootSignature(std::uint32_t, const void* bytes, std::size_t size, RootSignature** signature) {
    if (HRESULT r = failIfRemoved("createRootSignature"); failed(r)) return r;
    if (!signature) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createRootSignature: null output");
    *signature = nullptr;
    RootSignatureDesc desc;
    std::string reason;
    if (!parseRootSignature(bytes, size, &desc, &reason))
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createRootSignature: " + reason);
    // Parsing has already ensured that the pointer is not null and that size bytes form one
    // complete signature, so the object can keep its own copy and the caller's buffer need not
    // outlive the call.
    auto b = static_cast<const std::uint8_t*>(bytes);
    *signature = new RootSignature(this, std::move(desc), std::vector<std::uint8_t>(b, b + size));
    return hr::Ok;
}

} // namespace sgpu
