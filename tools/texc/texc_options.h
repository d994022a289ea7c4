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

// What `k4texc --help` (or -h) prints: the usage line, then every command and option.
inline constexpr const char* kHelp =
    "Compresses a prepared scene's albedo and surface layers into the block-compressed texture cache\n"
    "materials.k4bc that the scene loader takes.\n"
    "\n"
    "Commands:\n"
    "  k4texc <session> [options]       compress the scene folder's layers into <session>/materials.k4bc\n"
    "  k4texc stream <out.k4bc> --size N [options]\n"
    "                                   the same cache from the layer messages on standard input\n"
    "  k4texc early-albedo <materials.k4bc> <materials.bin> <out.k4bc>\n"
    "                                   the albedo array of a cache alone, stamped against materials.bin\n"
    "  k4texc hbc-warm <texture-cache-folder> [--threads N]\n"
    "                                   encode the texture requests read from standard input (one a line)\n"
    "  k4texc crops <session> <cache> <dir> albedo:N surface:N ...\n"
    "                                   per layer, a PNG of the worst 256 x 256 tile: source, decoded, error\n"
    "  k4texc gpu-compare <session> [layers]\n"
    "                                   one JSON object comparing the GPU and CPU encoders on the layers\n"
    "  k4texc selftest | verify-mips    self-checks of the encoders and the mip chains\n"
    "  k4texc stream-caps               the stream mode's capabilities, one a line\n"
    "\n"
    "Options of the session and stream modes:\n"
    "  --out <file>          the cache file (session mode: default <session>/materials.k4bc)\n"
    "  --report <file.csv>   the per-layer analysis as CSV\n"
    "  --albedo bc1|bc3|bc1a the albedo format (default bc1)\n"
    "  --surface bc3|bc5|both  the surface formats (default bc3)\n"
    "  --threads N           worker threads (default: the logical processors; 1..256)\n"
    "  --layers N            compress only the first N layers (0: all)\n"
    "  --keep-unused         encode surface layers that no face uses (else a constant stub)\n"
    "  --skip-albedo, --skip-surface   leave that array out\n"
    "  --no-analyze          skip the quality analysis of the encoded mips\n"
    "  --hash-index          write <cache>.hash, the layer index a later --reuse reads\n"
    "  --reuse <file.hash>   take unchanged layers from an earlier cache's hash index\n"
    "  --gpu on|off          the GPU encoder (sgpu) on or off (default: chosen at start)\n"
    "  --size N              (stream mode) the layers' texture size\n";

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
