// texc_bench: the texture compressor's chains beside libsquish, and k4texc as a process.
//
//   TEXC_ENCODE format=<BC1|BC3|BC4|BC5> threads=<n> mb_s=<ours> psnr=<ours> squish_mb_s=<cluster fit>
//               squish_psnr=<cluster fit> squish_range_mb_s=<range fit> squish_range_psnr=<range fit> ratio=<ours/cluster>
//   TEXC_RUN encoder=<cpu|gpu> threads=<n> layers=<n> size=<n> ms=<total> mb_s=<source bytes per second> chains=<n>
//
// Sources are the mip levels of real pictures (ImageMagick's logo:, wizard: and granite:):
// opaque colour for BC1, a cut-out and a soft alpha for BC3, roughness for BC4 and
// renormalised normals of a height field for BC5. Both encoders take the same bands of
// block rows from one shared queue on the same threads; a fast encoder repeats its passes
// within one run so that every run lasts about 0.15 s. MB/s counts source RGBA8 bytes.
// libsquish's colour fits apply to BC1 and BC3; its BC4 and BC5 have one fit, printed twice.
//
// Usage: texc_bench [--size N] [--threads N] [--repeat N]

#include "image/mip_chain.h"
#include "support/texture_session.h"
#include "support/process_driver.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/layer_encoders.h"
#include "tools/texc/quality_metrics.h"

#include <squish.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <filesystem>
#include <vector>

// libsquish spreads one CompressImage call over an OpenMP team of its own; both encoders get
// the same threads here, so each band thread holds the peer's team to itself. Weak: a
// libsquish built without OpenMP leaves it unresolved.
extern "C" __attribute__((weak)) void omp_set_num_threads(int);

namespace {

using Clock = std::chrono::steady_clock;
using texture_session::Texels;

struct Level {
    std::uint32_t side;
    std::vector<std::uint32_t> ours;   // texels as k4texc encodes them
    std::vector<std::uint8_t> theirs;  // the same values as libsquish takes them (RGBA bytes)
};

struct Format {
    const char* name;
    int mode;
    std::uint32_t dxgi;
    int squishFlags;
    std::vector<Level> levels;
};

struct Band {
    std::size_t level;
    std::uint32_t firstRow, rows;
};

std::vector<Band> bandsOf(const std::vector<Level>& levels) {
    std::vector<Band> bands;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const std::uint32_t b = (levels[l].side + 3) / 4;
        for (std::uint32_t r = 0; r < b; r += 8) bands.push_back({l, r, std::min(8u, b - r)});
    }
    return bands;
}

// The work on one band; `keep` is false for the repeated passes, which write elsewhere
// (scratchFor) so that two passes never write the same bytes at once.
using BandWork = std::function<void(const Band&, bool keep)>;

// Seconds for `passes` passes over the bands, the threads started once. Work items are
// (pass, band) pairs from one queue, so a pass never waits for the slowest band of the last.
double runBands(std::uint32_t threads, const std::vector<Band>& bands, const BandWork& work, std::size_t passes = 1) {
    const std::size_t items = passes * bands.size();
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (std::uint32_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < items;) work(bands[i % bands.size()], i < bands.size());
        });
    for (std::thread& t : pool) t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per pass, best of `repeat` runs, each run at least about kMinRunSeconds long so that
// a fast encoder is not measured by the start of its threads and the scheduler's latency.
constexpr double kMinRunSeconds = 0.15;
double secondsPerPass(std::uint32_t threads, const std::vector<Band>& bands, const BandWork& work, int repeat) {
    const double first = runBands(threads, bands, work);
    const std::size_t passes = first >= kMinRunSeconds ? 1 : static_cast<std::size_t>(std::ceil(kMinRunSeconds / std::max(first, 1e-6)));
    double best = passes == 1 ? first : 1e30;
    for (int r = 0; r < repeat; ++r) best = std::min(best, runBands(threads, bands, work, passes) / double(passes));
    return best;
}

// A thread's own output for a band of a repeated pass.
std::uint8_t* scratchFor(std::size_t bytes) {
    thread_local std::vector<std::uint8_t> scratch;
    if (scratch.size() < bytes) scratch.resize(bytes);
    return scratch.data();
}

std::size_t levelBytes(const Level& l, std::uint32_t blockBytes) {
    const std::size_t b = (l.side + 3) / 4;
    return b * b * blockBytes;
}

// PSNR of the decoded blocks against the source over the channels the format keeps.
double qualityOf(const Format& f, const std::vector<std::vector<std::uint8_t>>& blocks) {
    double sum = 0, samples = 0;
    for (std::size_t l = 0; l < f.levels.size(); ++l) {
        const Level& level = f.levels[l];
        std::vector<std::uint32_t> decoded(std::size_t(level.side) * level.side);
        texc::decodeLevelBlocks(f.dxgi, blocks[l].data(), level.side, decoded.data());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            const std::uint32_t s = level.ours[i], d = decoded[i];
            auto add = [&](int sourceShift, int decodedShift) {
                const double e = double((s >> sourceShift) & 0xFF) - double((d >> decodedShift) & 0xFF);
                sum += e * e;
                samples += 1;
            };
            if (f.mode == texc::kModeBc4) add(24, 0);
            else if (f.mode == texc::kModeBc5) add(0, 0), add(8, 8);
            else {
                add(0, 0), add(8, 8), add(16, 16);
                if (f.mode == texc::kModeBc3) add(24, 24);
            }
        }
    }
    return texc::psnr(sum, samples);
}

struct Result {
    double mbs, psnr;
};

double sourceMegabytes(const Format& f) {
    double bytes = 0;
    for (const Level& l : f.levels) bytes += double(l.side) * l.side * 4;
    return bytes / 1e6;
}

Result ours(const Format& f, std::uint32_t threads, int repeat) {
    const std::uint32_t block = texc::modeBlockBytes(f.mode);
    std::vector<std::vector<std::uint8_t>> out;
    for (const Level& l : f.levels) out.emplace_back(levelBytes(l, block));
    const std::vector<Band> bands = bandsOf(f.levels);
    const double best = secondsPerPass(threads, bands, [&](const Band& b, bool keep) {
            const Level& l = f.levels[b.level];
            // The level call writes the band where the whole level puts it: a scratch level
            // stands in for the kept one.
            std::uint8_t* level = keep ? out[b.level].data() : scratchFor(out[b.level].size());
            texc::encodeLevelRowsCpu(f.mode, l.ours.data(), l.side, b.firstRow, b.rows, level);
        }, repeat);
    return {sourceMegabytes(f) / best, qualityOf(f, out)};
}

Result squishFit(const Format& f, std::uint32_t threads, int repeat, int fit) {
    const std::uint32_t block = f.squishFlags & (squish::kDxt1 | squish::kBc4) ? 8 : 16;
    std::vector<std::vector<std::uint8_t>> out;
    for (const Level& l : f.levels) out.emplace_back(levelBytes(l, block));
    const std::vector<Band> bands = bandsOf(f.levels);
    const double best = secondsPerPass(threads, bands, [&](const Band& b, bool keep) {
            if (omp_set_num_threads) omp_set_num_threads(1);
            const Level& l = f.levels[b.level];
            const int height = static_cast<int>(std::min(b.rows * 4, l.side - std::min(l.side, b.firstRow * 4)));
            const std::size_t blocksPerRow = (l.side + 3) / 4;
            squish::CompressImage(l.theirs.data() + std::size_t(b.firstRow) * 4 * l.side * 4, static_cast<int>(l.side),
                                  std::max(height, 1), static_cast<int>(l.side * 4),
                                  (keep ? out[b.level].data() : scratchFor(out[b.level].size())) + b.firstRow * blocksPerRow * block,
                                  f.squishFlags | fit);
        }, repeat);
    return {sourceMegabytes(f) / best, qualityOf(f, out)};
}


// The mip levels of each layer, with libsquish's copy of every texel made by `squishTexel`.
std::vector<Level> mipLevels(const std::vector<Texels>& layers, std::uint32_t side, bool colour, bool renormalise,
                             std::uint32_t (*squishTexel)(std::uint32_t)) {
    std::vector<Level> out;
    for (const Texels& layer : layers) {
        std::vector<texc::MipLevel> chain = buildMipChain(layer, side, colour, colour);
        if (renormalise) chain = texc::renormalisedLevels(chain);
        for (texc::MipLevel& m : chain) {
            Level l{m.side, std::move(m.texels), {}};
            l.theirs.resize(l.ours.size() * 4);
            for (std::size_t i = 0; i < l.ours.size(); ++i) {
                const std::uint32_t t = squishTexel(l.ours[i]);
                std::memcpy(&l.theirs[4 * i], &t, 4);
            }
            out.push_back(std::move(l));
        }
    }
    return out;
}

std::uint32_t same(std::uint32_t t) { return t; }
std::uint32_t alphaToRed(std::uint32_t t) { return (t >> 24) | 0xFF000000u; }

void runProcessBench(std::uint32_t side, std::uint32_t threads) {
    char pattern[] = "/tmp/texc_bench_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return;
    texture_session::writeSession(folder, texture_session::standardSession(side));
    const double megabytes = 4.0 * side * side * 4 * 2 / 1e6;  // four albedo and four surface layers
    for (const char* encoder : {"cpu", "gpu"}) {
        std::vector<std::string> args = {folder, "--threads", std::to_string(threads), "--surface", "both", "--no-analyze"};
        if (std::strcmp(encoder, "cpu") == 0) args.insert(args.end(), {"--gpu", "off"});
        else args.insert(args.end(), {"--gpu", "on"});
        const test_support::ProcessResult r = test_support::runProcess(K4TEXC_BIN, args);
        auto number = [&](const char* key) {
            const std::size_t at = r.out.find(std::string("\"") + key + "\": ");
            return at == std::string::npos ? 0.0 : std::atof(r.out.c_str() + at + std::strlen(key) + 4);
        };
        const double ms = number("total_ms");
        std::printf("TEXC_RUN encoder=%s threads=%u layers=4 size=%u ms=%.1f mb_s=%.1f chains=%.0f exit=%d\n", encoder,
                    threads, side, ms, ms > 0 ? megabytes / (ms / 1000.0) : 0.0,
                    number(std::strcmp(encoder, "cpu") == 0 ? "cpu_chains" : "gpu_chains"), r.exitCode);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t side = 512, maxThreads = std::max(1u, std::thread::hardware_concurrency());
    int repeat = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) side = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--threads") == 0) maxThreads = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
    }
    const Texels logo = texture_session::picture("logo:", side), wizard = texture_session::picture("wizard:", side),
                 granite = texture_session::picture("granite:", side);
    Texels soft = wizard;
    for (std::size_t i = 0; i < soft.size(); ++i) soft[i] = (soft[i] & 0x00FFFFFFu) | ((granite[i] & 0xFF) << 24);
    const std::vector<Texels> surfaces = {texture_session::surfaceFromHeight(granite, wizard, side),
                                          texture_session::surfaceFromHeight(wizard, logo, side),
                                          texture_session::surfaceFromHeight(logo, granite, side)};
    std::vector<Format> formats;
    formats.push_back({"BC1", texc::kModeBc1, texc::kBc1, squish::kDxt1, mipLevels({logo, wizard, granite}, side, true, false, same)});
    formats.push_back({"BC3", texc::kModeBc3, texc::kBc3, squish::kDxt5,
                       mipLevels({texture_session::cutout(logo), soft}, side, true, false, same)});
    formats.push_back({"BC4", texc::kModeBc4, texc::kBc4, squish::kBc4, mipLevels(surfaces, side, false, false, alphaToRed)});
    formats.push_back({"BC5", texc::kModeBc5, texc::kBc5, squish::kBc5, mipLevels(surfaces, side, false, true, same)});

    std::vector<std::uint32_t> threadCounts = {1};
    if (maxThreads > 1) threadCounts.push_back(maxThreads);
    for (const Format& f : formats)
        for (std::uint32_t threads : threadCounts) {
            const Result a = ours(f, threads, repeat);
            const Result cluster = squishFit(f, threads, repeat, squish::kColourClusterFit);
            const Result range = squishFit(f, threads, repeat, squish::kColourRangeFit);
            std::printf("TEXC_ENCODE format=%s threads=%u mb_s=%.1f psnr=%.2f squish_mb_s=%.2f squish_psnr=%.2f "
                        "squish_range_mb_s=%.1f squish_range_psnr=%.2f ratio=%.1f\n",
                        f.name, threads, a.mbs, a.psnr, cluster.mbs, cluster.psnr, range.mbs, range.psnr, a.mbs / cluster.mbs);
            std::fflush(stdout);
        }
    for (std::uint32_t threads : threadCounts) runProcessBench(side, threads);
    return 0;
}
