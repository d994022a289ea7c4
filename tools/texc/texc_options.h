#pragma once
// The option record of the two compression modes, the parsing of option values and the
// usage texts of k4texc.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texc {

// Albedo and surface modes; the numbers are stored in hash indexes, so they are fixed.
inline constexpr std::int32_t kAlbedoBc1 = 0, kAlbedoBc3 = 1, kAlbedoBc1a = 2;
inline constexpr std::int32_t kSurfaceBc3 = 0, kSurfaceBc5 = 1, kSurfaceBoth = 2;
// Worker threads are clamped to this many.
inline constexpr std::uint32_t kMaxThreads = 256;

struct Options {
    std::filesystem::path session;  // session mode: the folder
    std::filesystem::path out;      // stream mode: the output; session mode: --out
    std::filesystem::path report;   // analysis CSV
    std::int32_t albedo = kAlbedoBc1;
    std::int32_t surface = kSurfaceBc3;
    std::uint32_t threads = 1;
    std::uint32_t layers = 0;  // 0: every layer
    bool keepUnused = false;
    bool skipAlbedo = false;
    bool skipSurface = false;
    bool analyze = true;
    bool hashIndex = false;
    std::filesystem::path reuse;
};

inline constexpr const char* kUsage =
    "usage: k4texc <session> [options] | crops <session> <cache> <dir> specs... | selftest\n";

// The hardware thread count, at least 1 and at most kMaxThreads.
std::uint32_t defaultThreadCount();
// A thread count given on the command line: below 2 gives 1, above kMaxThreads gives kMaxThreads.
std::uint32_t clampThreads(std::int32_t value);

// Base-10 conversions with the messages of the standard conversions: leading blanks and a
// sign are accepted, trailing text is ignored. Signed: "invalid stoi argument", "stoi
// argument out of range" (32-bit). Unsigned: "invalid stoul argument", "stoul argument out
// of range" (32-bit; a negative value wraps as the standard conversion does).
std::int32_t parseSignedDecimal(const std::string& text);
std::uint32_t parseUnsignedDecimal(const std::string& text);

struct ParsedOptions {
    Options options;
    std::uint32_t size = 0;  // --size (stream mode only)
    int gpuMode = 0;         // --gpu: 1 on, 2 off, 0 auto
};

// Reads args[first ...] as options. `streamMode` admits --size. Throws "Unknown option X",
// "Missing value for X" and the number messages.
ParsedOptions parseOptions(const std::vector<std::string>& args, std::size_t first, bool streamMode);

}  // namespace texc
