#pragma once
// The GPU block-compression encoder: one compute device on the hardware adapter with the
// most dedicated memory (or the one HALCYTE_GPU names by LUID), set up once per process;
// a chain is one submission (every level uploaded, one dispatch per level, one readback),
// with up to four chains in flight.

#include <cstdint>
#include <string>
#include <vector>

namespace texc {

struct GpuLevel {
    const std::uint32_t* texels = nullptr;
    std::uint32_t size = 0;
};

// Runs the set-up on the first call (later callers wait for it); true when available.
bool gpuEncoderAvailable();
// The chosen adapter's name (empty until one was chosen).
std::string gpuAdapterName();
// Why the encoder is unavailable ("no hardware adapter", "HALCYTE_BC_GPU=0" ...).
std::string gpuEncoderError();
// Encodes a chain; false on any failure (the caller encodes it on the CPU). Never throws
// for GPU errors.
bool encodeChainGpu(int mode0, int modeRest, const std::vector<GpuLevel>& levels, std::uint8_t* out,
                    std::uint64_t outSize);

// The LUID that HALCYTE_GPU asks for ("luid:HIGH-LOW", hexadecimal): false when the text is
// unset or unreadable.
bool parseLuidRequest(const std::string& text, std::uint32_t* high, std::uint32_t* low);
// True when HALCYTE_BC_GPU switches the encoder off: its first character is 0, or it is
// "off" in any case; values of 16 characters or more count as unset.
bool gpuSwitchedOff(const std::string& text);

}  // namespace texc
