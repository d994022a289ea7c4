#pragma once
// The vocabulary of the texture cache: format and use codes, which format serves
// which use, mip level sizes, the encode request that names one cache entry, and the
// cache texture (an encoded or mapped mip chain).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace texsvc {

// Format codes. 1..4 are 4×4 block formats; a code above 9 behaves like 0.
inline constexpr std::uint8_t kFormatBc1Srgb = 1;
inline constexpr std::uint8_t kFormatBc3Srgb = 2;
inline constexpr std::uint8_t kFormatBc5 = 3;
inline constexpr std::uint8_t kFormatBc4 = 4;
inline constexpr std::uint8_t kFormatR8 = 5;
inline constexpr std::uint8_t kFormatR16 = 6;
inline constexpr std::uint8_t kFormatRgba8 = 7;
inline constexpr std::uint8_t kFormatRgba8Srgb = 8;
inline constexpr std::uint8_t kFormatRgba16f = 9;

// Use codes.
inline constexpr std::uint8_t kUseAlbedo = 0;
inline constexpr std::uint8_t kUseAlbedoAlpha = 1;
inline constexpr std::uint8_t kUseNormal = 2;
inline constexpr std::uint8_t kUseGrey = 3;
inline constexpr std::uint8_t kUseReflection = 4;
inline constexpr std::uint8_t kUseHdr = 5;

// Transfer codes: how 8-bit source samples are read as light.
inline constexpr std::uint8_t kTransferLinear = 0;
inline constexpr std::uint8_t kTransferGamma = 1;
inline constexpr std::uint8_t kTransferSrgb = 2;

const char* formatName(std::uint8_t format);
const char* useName(std::uint8_t use);
bool formatFitsUse(std::uint8_t use, std::uint8_t format);
std::uint32_t dxgiFormatOf(std::uint8_t format);
std::uint32_t bytesPerUnit(std::uint8_t format);
bool isBlockFormat(std::uint8_t format);
bool isSrgbFormat(std::uint8_t format);

// 1 + floor(log2(max(width, height))); 1 when both are at most 1.
std::uint32_t mipLevelCount(std::uint32_t width, std::uint32_t height);
// Bytes of level `level` of a width × height level 0, in 64 bits.
std::uint64_t mipLevelBytes(std::uint8_t format, std::uint32_t width, std::uint32_t height, std::uint32_t level);
// Bytes of one row of blocks (block formats) or texels.
std::uint64_t mipRowBytes(std::uint8_t format, std::uint32_t width, std::uint32_t level);

struct EncodeRequest {
    std::array<std::uint8_t, 32> sourceDigest{};  // SHA-256 of the source file
    std::uint8_t transfer = kTransferLinear;
    float gamma = 1.0f;                            // meaningful for transfer 1 only
    std::uint8_t use = kUseAlbedo;
    std::uint8_t format = kFormatBc1Srgb;
    std::uint16_t maxSize = 0;                     // largest side of level 0; 0 = no limit
    std::uint8_t channel = 0;                      // 0 all, 1 R, 2 G, 3 B, 4 A, 5 mean of RGB
};

// True when both requests name the same cache entry (gamma counts for transfer 1 only).
bool sameEncodeRequest(const EncodeRequest& a, const EncodeRequest& b);

// A mapped cache file, shared by every MipSet made from it; unmapped and closed when
// the last owner lets go.
struct Mapping {
    int fd = -1;
    const void* view = nullptr;
    std::uint64_t length = 0;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();
};

// Flags of a MipSet.
inline constexpr std::uint32_t kFlagGrey = 1;   // every source texel had red = green = blue
inline constexpr std::uint32_t kFlagAlpha = 2;  // some source texel was not fully opaque

struct MipSet {
    EncodeRequest request;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipCount = 0;
    std::uint32_t flags = 0;
    std::array<float, 4> mean{0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<std::uint64_t> levelOffsets;   // from `base`
    std::vector<std::uint64_t> levelSizes;
    std::vector<std::uint8_t> bytes;           // level data of an encoded set
    const std::uint8_t* base = nullptr;        // `bytes` or the mapped file
    std::shared_ptr<Mapping> mapping;          // keeps a mapped file open
    std::uint64_t fileSize = 0;                // length of the mapped file

    MipSet() = default;
    MipSet(MipSet&& other) noexcept;
    MipSet& operator=(MipSet&& other) noexcept;
    MipSet(const MipSet&) = delete;
    MipSet& operator=(const MipSet&) = delete;
};

}  // namespace texsvc
