/*
 * Converts command-line text into the option record the compression modes run on. Both number
 * parsers share readDigits, which collects sign, magnitude and overflow without throwing, and each
 * then applies its own range and messages. parseOptions walks the arguments once from left to
 * right, so a repeated option takes its last value.
 */
#include "tools/texc/texc_options.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

namespace texc {
namespace {

// `any` tells a real 0 from text without digits; `magnitude` is usable only while `overflow` is
// false.
struct Digits {
    bool negative = false;
    bool any = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

// Leading blanks, an optional sign and the longest run of digits; trailing text is ignored.
Digits readDigits(const std::string& text, std::uint64_t limit) {
    Digits d;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        d.any = true;
        // Further digits are skipped once the limit is passed, so the 64-bit magnitude cannot wrap
        // back into range.
        if (d.overflow) continue;
        d.magnitude = d.magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (d.magnitude > limit) d.overflow = true;
    }
    return d;
}

}  // namespace

std::uint32_t defaultThreadCount() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
    return std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

std::uint32_t clampThreads(std::int32_t value) {
    // Tested while still signed: cast first, -3 would become a huge count and end up as
    // kMaxThreads.
    if (value < 2) return 1;
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(value), kMaxThreads);
}

std::int32_t parseSignedDecimal(const std::string& text) {
    // The limit is one above the largest positive value, because 2147483648 is valid with a minus
    // sign; the check below rejects it without one.
    const Digits d = readDigits(text, 0x80000000ull);
    if (!d.any) throw std::runtime_error("invalid stoi argument");
    if (d.overflow || (!d.negative && d.magnitude > 0x7FFFFFFFull)) throw std::runtime_error("stoi argument out of range");
    // Negated in 64 bits, as 2147483648 does not fit a 32-bit signed integer.
    return d.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(d.magnitude))
                      : static_cast<std::int32_t>(d.magnitude);
}

std::uint32_t parseUnsignedDecimal(const std::string& text) {
    const Digits d = readDigits(text, 0xFFFFFFFFull);
    if (!d.any) throw std::runtime_error("invalid stoul argument");
    if (d.overflow) throw std::runtime_error("stoul argument out of range");
    const auto value = static_cast<std::uint32_t>(d.magnitude);
    // Unsigned wraparound: "-1" gives 4294967295.
    return d.negative ? 0u - value : value;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, std::size_t first, bool streamMode) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    o.threads = defaultThreadCount();
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` onto the value, so the loop's own step then goes past it. The next argument is
        // taken whatever it looks like: `--out --report` sets the output to "--report".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::runtime_error("Missing value for " + a);
            return args[++i];
        };
        if (a == "--out") o.out = value();
        else if (a == "--report") o.report = value();
        else if (a == "--albedo") {
            const std::string& v = value();
            // Any word other than bc3 and bc1a selects bc1 without an error; --surface and --gpu
            // fall back to their defaults the same way.
            o.albedo = v == "bc3" ? kAlbedoBc3 : v == "bc1a" ? kAlbedoBc1a : kAlbedoBc1;
        } else if (a == "--surface") {
            const std::string& v = value();
            o.surface = v == "bc5" ? kSurfaceBc5 : v == "both" ? kSurfaceBoth : kSurfaceBc3;
        } else if (a == "--threads") o.threads = clampThreads(parseSignedDecimal(value()));
        else if (a == "--layers") o.layers = parseUnsignedDecimal(value());
        else if (a == "--keep-unused") o.keepUnused = true;
        else if (a == "--skip-albedo") o.skipAlbedo = true;
        else if (a == "--skip-surface") o.skipSurface = true;
        else if (a == "--no-analyze") o.analyze = false;
        else if (a == "--hash-index") o.hashIndex = true;
        else if (a == "--reuse") o.reuse = value();
        else if (a == "--size" && streamMode) parsed.size = parseUnsignedDecimal(value());
        else if (a == "--gpu") {
            const std::string& v = value();
            parsed.gpuMode = v == "on" ? 1 : v == "off" ? 2 : 0;
        } else throw std::runtime_error("Unknown option " + a);
    }
    return parsed;
}

}  // namespace texc
