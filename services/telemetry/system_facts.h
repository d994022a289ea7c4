#pragma once
// The facts about this machine that go with every batch of usage events and into problem
// reports: the system, the processor, the memory and the hardware GPUs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace telemetry {

struct GpuFacts {
    std::string name;    // "<driver> <vendor>:<device>", e.g. "amdgpu 1002:73bf"
    std::string driver;  // the driver module's version; empty when it reports none
    std::uint64_t vramMb = 0;
};

struct SystemFacts {
    std::string os;  // "Linux " and the kernel release
    std::string cpu;
    std::uint64_t ramMb = 0;
    std::vector<GpuFacts> gpus;
};

// Where the facts are read; tests hand in folders of their own.
struct FactRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
};

// Read afresh from `roots`. `ramMb` comes from the running system (sysinfo).
SystemFacts readSystemFacts(const FactRoots& roots);
// This process's facts, read once.
const SystemFacts& systemFacts();
// {"os", "cpu", "ram_mb", "gpus": [{"name", "driver", "vram_mb"}]} in that order.
std::string systemFactsJson(const SystemFacts& facts);

}  // namespace telemetry
