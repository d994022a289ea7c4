#pragma once
// The one entry through which every layer encoder encodes a chain: the one-time choice of
// the GPU or the CPU encoder (with its banner line on standard error), the silent CPU
// fallback of a failed GPU chain, and the counters the run report prints.

#include "tools/texc/chain_codec.h"

#include <cstdint>
#include <vector>

namespace texc {

// --gpu: 0 auto, 1 on, 2 off. Set before the first chain is encoded.
void setGpuMode(int mode);
int gpuMode();

// Encodes the levels into `out`: level 0 with `mode0`, every other level with `modeRest`.
// Sets the chain's format and size; leaves its flags. Throws only the choice's error
// ("--gpu on: <reason>"), and then tries the choice again on the next call.
void encodeChain(int modeRest, std::uint32_t format, const std::vector<MipLevel>& levels, EncodedChain& out, int mode0);
inline void encodeChain(int mode, std::uint32_t format, const std::vector<MipLevel>& levels, EncodedChain& out) {
    encodeChain(mode, format, levels, out, mode);
}

// The choice itself (its banner on standard error): true for the GPU.
bool selectChainEncoder();

std::uint64_t gpuChainCount();
std::uint64_t cpuChainCount();

}  // namespace texc
