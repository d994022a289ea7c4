// texture_service_bench: the bitmap texture service loading Pillow-made PNGs from cold
// (decoded, mip-mapped, block-compressed and cached) beside ImageMagick writing mipmapped
// DXT5 DDS files of the same images with the same number of threads, and from the warm cache
// (its files in memory, read once before either side) until every bitmap is resident beside
// `cat` of the cache files.
//   texture_service_bench [count, default 200] [side, default 2048] [folder]
// With a folder the pictures and the cache are kept there; when it already holds them (from
// an earlier run with the same count and side) the cold side is skipped and the warm side
// runs alone in a fresh process. The pictures' digests are kept there too (with each file's
// size and modification time), so a warm-only run reads no picture.
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <fstream>
#include <iterator>
#include <sstream>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "platform/sgpu/sgpu.h"
#include "support/process_driver.h"
#include "textures/texsvc_impl.h"

namespace {

namespace fs = std::filesystem;
using bench_timing::Clock;

struct Gpu {
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    Gpu() {
        sgpu::createFactory(nullptr, factory.put());
        factory->enumAdapters(0, adapter.put());
        sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put());
        device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put());
    }
};

std::vector<std::uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program's full path from PATH's absolute entries.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "/usr/bin");
    for (std::string entry; std::getline(entries, entry, ':');)
        if (!entry.empty() && entry[0] == '/' && fs::is_regular_file(fs::path(entry) / name)) return (fs::path(entry) / name).string();
    return "/usr/bin/" + name;
}

// The SHA-256 of each picture. With a digest file, a picture whose size and modification
// time match its line there is not read again; the file is rewritten when any line changed.
std::vector<std::array<std::uint8_t, 32>> digestsOf(const std::vector<fs::path>& pictures, const fs::path& digestFile) {
    std::map<std::string, std::string> kept; // "name size mtime" -> hexadecimal digest
    if (!digestFile.empty()) {
        std::ifstream in(digestFile);
        for (std::string line; std::getline(in, line);)
            if (const auto space = line.rfind(' '); space != std::string::npos) kept[line.substr(0, space)] = line.substr(space + 1);
    }
    std::vector<std::array<std::uint8_t, 32>> digests;
    std::string lines;
    bool changed = false;
    for (const fs::path& p : pictures) {
        const auto stamp = fs::last_write_time(p).time_since_epoch().count();
        const std::string id = p.filename().string() + " " + std::to_string(fs::file_size(p)) + " " + std::to_string(stamp);
        std::array<std::uint8_t, 32> digest{};
        const auto it = kept.find(id);
        if (it != kept.end() && it->second.size() == 64) {
            for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(it->second.substr(2 * i, 2), nullptr, 16));
        } else {
            const std::vector<std::uint8_t> bytes = bytesOf(p);
            digest = texsvc::sha256(bytes.data(), bytes.size());
            changed = true;
        }
        digests.push_back(digest);
        lines += id + " " + texsvc::hexString(digest.data(), digest.size()) + "\n";
    }
    if (!digestFile.empty() && changed) {
        const fs::path partial = digestFile.string() + ".partial";
        std::ofstream(partial) << lines;
        fs::rename(partial, digestFile);
    }
    return digests;
}

int run(const std::vector<std::string>& argv) {
    test_support::ProcessOptions options;
    options.timeout = std::chrono::hours(2);
    const test_support::ProcessResult r =
        test_support::runProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    if (r.exitCode != 0) std::cerr << argv[0] << ": " << r.err << "\n";
    return r.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::stoi(argv[1]) : 200;
    const int side = argc > 2 ? std::stoi(argv[2]) : 2048;
    const std::uint32_t threads = std::max(1u, std::thread::hardware_concurrency() > 4 ? std::thread::hardware_concurrency() - 4 : 1u);
    const bool kept = argc > 3;
    const fs::path folder =
        kept ? fs::path(argv[3]) : fs::temp_directory_path() / ("texture_service_bench-" + std::to_string(::getpid()));
    const bool warmOnly = kept && fs::exists(folder / "complete");
    fs::create_directories(folder / "src");
    fs::create_directories(folder / "dds");
    // Smooth pictures with a little noise, each its own.
    if (!warmOnly && run({onPath("python3"), "-c",
             "import os, sys, numpy\nfrom PIL import Image\nn, s, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
             "y, x = numpy.mgrid[0:s, 0:s] / s\n"
             "for i in range(n):\n"
             "    if os.path.exists(f'{out}/{i:03d}.png'): continue\n"
             "    r = numpy.random.default_rng(i)\n"
             "    a = numpy.stack([x * 255, y * 255, (x + y + i / n) % 1 * 255, numpy.full_like(x, 255)], -1)\n"
             "    a = numpy.clip(a + r.normal(0, 4, a.shape), 0, 255).astype('uint8')\n"
             "    Image.fromarray(a, 'RGBA').save(f'{out}/{i:03d}.png', compress_level=1)\n",
             std::to_string(count), std::to_string(side), (folder / "src").string()}) != 0)
        return 1;
    std::vector<fs::path> pictures;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.png", i);
        pictures.push_back(folder / "src" / name);
    }
    const std::vector<std::array<std::uint8_t, 32>> digests = digestsOf(pictures, kept ? folder / "digests" : fs::path());
    std::vector<texsvc::BitmapRequest> requests;
    for (int i = 0; i < count; ++i) {
        texsvc::BitmapRequest r;
        r.sourcePath = pictures[i];
        r.key.sourceDigest = digests[i];
        r.key.use = texsvc::kUseAlbedo;
        r.key.format = texsvc::kFormatBc3Srgb;
        r.key.transfer = texsvc::kTransferSrgb;
        requests.push_back(r);
    }
    Gpu gpu;
    texsvc::ServiceOptions options;
    options.cacheFolder = folder / "cache";
    options.loaderThreads = static_cast<std::int32_t>(threads);
    options.videoMemoryBytes = 8ull << 30;

    // Cold: every bitmap decoded, encoded and written to the cache.
    auto start = Clock::now();
    if (!warmOnly) {
        texsvc::BitmapService service(gpu.device.get(), gpu.queue.get(), options);
        for (const auto& r : requests) service.registerBitmap(r);
        service.pump(3600000);
    }
    const double coldS = bench_timing::ms(start, Clock::now()) / 1000;
    start = Clock::now();
    std::string script = "ls " + (folder / "src").string() + "/*.png | xargs -P " + std::to_string(threads) +
                         " -I{} sh -c 'convert \"$1\" -define dds:compression=dxt5 -define dds:mipmaps=" +
                         std::to_string(texsvc::mipLevelCount(side, side) - 1) + " \"" + (folder / "dds").string() +
                         "/$(basename \"$1\" .png).dds\"' _ {}";
    if (!warmOnly) {
        run({"/bin/sh", "-c", script});
        const double magickS = bench_timing::ms(start, Clock::now()) / 1000;
        std::cout << "TEXSVC cold_s=" << bench_timing::two(coldS) << " magick_s=" << bench_timing::two(magickS)
                  << " ratio=" << bench_timing::two(coldS / magickS) << " bitmaps=" << count << " side=" << side
                  << " threads=" << threads << std::endl;
        if (kept) std::ofstream(folder / "complete") << count << " " << side << "\n";
    }

    // Warm: every bitmap from the cache until its whole chain is resident (the service's
    // teardown after that is not counted). Both sides read the cache files from memory: read
    // once first, so that the side timed first does not alone pay for files the kernel has
    // dropped since they were written.
    const std::string catCache = "find " + (folder / "cache").string() + " -name '*.hbc' -exec cat {} + > /dev/null";
    run({"/bin/sh", "-c", catCache});
    start = Clock::now();
    double warmS = 0;
    {
        texsvc::BitmapService service(gpu.device.get(), gpu.queue.get(), options);
        texsvc::Impl& impl = service.impl();
        service.setUnlimited(true);
        for (const auto& r : requests) service.registerBitmap(r);
        for (;;) {
            service.pump(3600000);
            // The kernels ask for level 0 of every bitmap.
            for (std::uint32_t h = 1; h <= requests.size(); ++h)
                if (impl.residency[h].live) impl.residency[h].requestNow = 0;
            service.beginFrame();
            service.pump(3600000);
            bool resident = true;
            for (std::uint32_t h = 1; h <= requests.size(); ++h) resident = resident && service.residencyOf(h).finestMip == 0;
            if (resident) break;
        }
        warmS = bench_timing::ms(start, Clock::now()) / 1000;
        std::cerr << service.statsText() << "\n";
    }
    start = Clock::now();
    run({"/bin/sh", "-c", catCache});
    const double catS = bench_timing::ms(start, Clock::now()) / 1000;
    // Milliseconds: on a quiet host both sides take a few tenths of a second at most.
    std::cout << "TEXSVC warm_s=" << bench_timing::three(warmS) << " cat_s=" << bench_timing::three(catS)
              << " ratio=" << bench_timing::three(warmS / catS) << " bitmaps=" << count << std::endl;
    if (!kept) fs::remove_all(folder);
    return 0;
}
