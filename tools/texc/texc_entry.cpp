/*
 * Turns a command line into one call of a k4texc mode and the outcome into an exit code.
 * k4texcMain answers the bare and the help call itself, copies the arguments into strings and
 * passes them to dispatch, which compares the command word with the known ones and takes anything
 * else for a session folder. Argument checks and option parsing report a problem by throwing, and
 * the single catch in k4texcMain prints it.
 */
#include "tools/texc/texc_entry.h"

#include "tools/texc/chain_encoder.h"
#include "tools/texc/crops.h"
#include "tools/texc/early_albedo.h"
#include "tools/texc/gpu_compare.h"
#include "tools/texc/hbc_warm.h"
#include "tools/texc/self_tests.h"
#include "tools/texc/session_compress.h"
#include "tools/texc/stream_mode.h"
#include "tools/texc/texc_options.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace texc {
namespace {

// A command with fewer arguments than it needs fails with its usage line.
void need(const std::vector<std::string>& args, std::size_t count, const char* usage) {
    if (args.size() < count) throw std::runtime_error(usage);
}

int dispatch(const std::vector<std::string>& args) {
    // args[1] exists because k4texcMain has already returned for argc <= 1.
    const std::string& command = args[1];
    if (command == "selftest") return selfTest();
    if (command == "hbc-warm") {
        need(args, 3, "hbc-warm <texture-cache-folder> [--threads N]");
        std::uint32_t threads = 4;
        // The option counts only right after the folder and with a value: `--threads 0` gives 1
        // through clampThreads, no option leaves 4.
        if (args.size() >= 5 && args[3] == "--threads") threads = clampThreads(parseSignedDecimal(args[4]));
        return hbcWarm(args[2], threads, std::cin);
    }
    if (command == "verify-mips") return verifyMips();
    if (command == "stream-caps") {
        std::fputs("early-albedo\nsurface-fill\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    if (command == "early-albedo") {
        need(args, 5, "early-albedo <materials.k4bc> <materials.bin> <out.k4bc>");
        return earlyAlbedo(args[2], args[3], args[4]);
    }
    if (command == "gpu-compare") {
        need(args, 3, "gpu-compare <session> [layers]");
        return gpuCompare(args[2], args.size() >= 4 ? parseUnsignedDecimal(args[3]) : 0);
    }
    if (command == "crops") {
        need(args, 6, "crops <session> <cache> <dir> albedo:N surface:N ...");
        // The layer specs start at args[5], hence the minimum of 6, which demands at least one.
        return writeCrops(args[2], args[3], args[4], std::vector<std::string>(args.begin() + 5, args.end()));
    }
    if (command == "stream") {
        need(args, 3, "stream <out.k4bc> --size N [options]");
        ParsedOptions parsed = parseOptions(args, 3, true);
        // An explicit --out wins over the positional path.
        if (parsed.options.out.empty()) parsed.options.out = args[2];
        if (parsed.options.skipAlbedo) throw std::runtime_error("stream needs the albedo layers");
        setGpuMode(parsed.gpuMode);
        return stream(parsed.options, parsed.size);
    }
    // No command word matched, so args[1] is the session folder and the options start at 2; a
    // mistyped command also lands here.
    ParsedOptions parsed = parseOptions(args, 2, false);
    parsed.options.session = args[1];
    setGpuMode(parsed.gpuMode);
    return compress(parsed.options);
}

}  // namespace

int k4texcMain(int argc, char** argv) {
    if (argc <= 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        std::fflush(stdout);
        return 0;
    }
    try {
        const std::vector<std::string> args(argv, argv + argc);
        return dispatch(args);
    } catch (const std::exception& e) {
        // Flushed first so that buffered normal output comes out before the error text.
        std::fflush(stdout);
        std::fprintf(stderr, "k4texc: %s\n", e.what());
        return 1;
    }
}

}  // namespace texc
