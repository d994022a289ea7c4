#pragma once
// GPU choice texts: how a user's or script's text names an adapter of the list, how the
// environment, the saved preference and the automatic choice are weighed, and the texts
// the settings dialog stores and shows.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

struct AdapterInfo {
    std::string name;  // the adapter description as the driver reports it
    std::uint64_t luid = 0;  // high part in the upper 32 bits
    std::uint64_t dedicatedVideoMemory = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    bool dxr11 = false;
    std::uint32_t order = 0;
    bool indirect = false;
};

struct GpuChoice {
    int index = -1;
    std::string source;  // "env", "preference", "auto" or "none"
    std::string reason;
};

// Index of the adapter a text names, or -1 (index, LUID, name#ordinal, exact name, name part).
int parseGpuSpec(const std::vector<AdapterInfo>& adapters, const std::string& text);
// "luid:HIGH-LOW" or "0x" + 64-bit value.
bool parseLuidSpec(const std::string& text, std::uint64_t* luid);
GpuChoice resolveAdapterChoice(const std::vector<AdapterInfo>& adapters, const std::string& environmentText,
                               const std::string& preferredText);
std::string gpuSpecForIndex(const std::vector<AdapterInfo>& adapters, int index);
std::string gpuMenuLabel(const AdapterInfo& adapter);
// "luid:%08X-%08X".
std::string luidText(std::uint64_t luid);
std::string trimWhitespace(const std::string& text);

}  // namespace gpu
