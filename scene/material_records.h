#pragma once
// material-records.bin: per material layer a small program of ops over texture slots
// that sample bitmaps. Every count, offset and index is checked before it is used.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace material_records {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NewerVersion : public Error {
public:
    using Error::Error;
};

struct Layer {
    std::array<std::uint8_t, 96> bytes{};
    std::uint32_t program() const;
    std::uint32_t slotReference(int i) const;  // 0..7
    // The layer's fallback colour (r, g, b, a), the four floats at byte 72.
    std::array<float, 4> fallbackColour() const;
};

struct Bitmap {
    std::array<std::uint8_t, 32> sourceDigest{};
    std::uint8_t use = 0;
    std::uint8_t format = 0;
    std::uint8_t transfer = 0;
    std::uint8_t channel = 0;
    float exponent = 0;
    std::uint16_t maxEdge = 0;
    std::string name;
    std::uint32_t carried0 = 0;
    std::uint32_t carried1 = 0;
    std::array<std::uint8_t, 20> cacheKey{};
};

struct Slot {
    std::array<std::uint8_t, 64> bytes{};
    std::uint32_t bitmap() const;
};

struct Op {
    std::uint16_t opcode = 0;
    std::array<std::uint8_t, 4> registers{};
    std::array<std::uint8_t, 16> constants{};
    std::uint32_t slot = 0;
};

struct Program {
    std::uint32_t firstOp = 0;
    std::uint32_t opCount = 0;
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
};

using Param = std::array<std::uint8_t, 16>;

struct Container {
    std::uint32_t version = 0;
    std::uint32_t faceChecksum = 0;
    std::uint32_t headerWord9 = 0;
    std::uint32_t rfb1Count = 0;
    std::vector<Layer> layers;
    std::vector<Bitmap> bitmaps;
    std::vector<Slot> slots;
    std::vector<Op> ops;
    std::vector<Program> programs;
    std::vector<Param> params;
};

// Decodes and checks the bytes of a material-records.bin. `expectedLayers` -1 skips the
// layer count check; the face checksum is compared only when `checkFaceChecksum` is set.
Container parse(const std::vector<std::uint8_t>& bytes, std::int32_t expectedLayers,
                std::uint32_t expectedFaceChecksum, bool checkFaceChecksum);

}  // namespace material_records

// The whole file; "material-records.bin cannot be opened" when it cannot be opened.
std::vector<std::uint8_t> readMaterialRecordsFile(const std::filesystem::path& path);
