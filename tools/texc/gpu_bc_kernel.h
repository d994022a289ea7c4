#pragma once
// The compute kernel of the GPU block-compression encoder: one 4 x 4 block per thread,
// 64 threads per group, one dispatch per mip level. It is compiled into k4texc and
// registered with the software GPU as the built-in module "k4texc", entry "main". Colour
// blocks are its own (gpu-compare compares them with the CPU's); alpha-style blocks (BC4,
// BC5 and BC3's alpha) come from the CPU's block encoder, so both encoders write them alike.
//
// Bindings: b0 the four root constants (Params), t0 the texels of every level of the chain
// back to back (RGBA8 words), t1 the single-colour tables, u0 the chain bytes.

#include <array>
#include <cstdint>
#include <string>

namespace texc {

struct Params {
    std::uint32_t texelOffset;   // index of the level's first texel in t0
    std::uint32_t size;          // level side
    std::uint32_t outputOffset;  // byte offset of the level's first block in u0
    std::uint32_t mode;          // 0 BC1, 1 BC1 with 1-bit alpha, 2 BC3, 3 BC4 of alpha, 4 BC5 of red and green
};

inline constexpr std::uint32_t kBcKernelGroupSize = 64;

// The kernel file the pipeline is created from (it names the built-in module).
const std::string& bcKernelManifest();
// Registers the kernel with the software GPU (once per process).
void registerBcKernel();

// Four tables of 256 entries (5-bit and 6-bit endpoints; four-colour 2/3 interpolation,
// then three-colour midpoint): entry v holds e0 | e1 << 8 for the pair whose interpolated
// value lies nearest v, ties to the closer endpoints, first found kept.
std::array<std::uint32_t, 1024> buildSingleColourTables();

// One block of `mode` (as the kernel encodes it), for tests: 8 or 16 bytes.
void encodeKernelBlock(std::uint32_t mode, const std::uint32_t texels[16], const std::uint32_t* tables,
                       std::uint8_t* out);

}  // namespace texc
