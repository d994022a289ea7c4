// Texture upload and mip chain speed.
//   texture_bench [folder for the generated cache, default $TMPDIR/halcyte-bench-textures]
// Prints:
//   BCUPLOAD gbps=<materials.k4bc of about 1 GB from the page cache into sgpu texture arrays>
//            pread_gbps=<plain pread of the same file, one thread> ratio=<upload / pread>
//   MIPS mpix_s=<source megapixels per second of RGBA8 colour chains> threads=<parallel tasks>

#include "image/mip_chain.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/scene_build/bc_upload.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs body the given number of times and keeps the shortest wall time, so one run slowed by other
// work does not set the figure. With runs at 0 the result stays 1e30.
template <typename F>
double bestSeconds(int runs, const F& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        body();
        best = std::min(best, secondsSince(t));
    }
    return best;
}

// About 1 GB of BC3 albedo layers of side 1024, with real bytes in every block.
fs::path writeCache(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path path = folder / "materials.k4bc";
    bc_cache_writer::Array albedo;
    albedo.format = 77;
    albedo.size = 1024;
    const std::uint64_t layerBytes = bc_cache_writer::layerBytes(1024, 77);
    // The division rounds down, so the layers together hold at most 1 GiB. The count is right only
    // while the side and format passed to layerBytes match those set on albedo above.
    albedo.layers.assign(static_cast<std::size_t>((1ull << 30) / layerBytes), bc_cache_writer::Layer{77, 0, {}});
    bc_cache_writer::writeCache(path, {albedo});
    const std::uint64_t size = fs::file_size(path);
    // One 64 MiB block of random bytes is repeated through the file, which saves generating the
    // full gigabyte. The fixed seed gives the same bytes on each run of the program.
    std::vector<char> pattern(64 << 20);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i + 8 <= pattern.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&pattern[i], &v, 8);
    }
    // Opening with both in and out keeps the file as written; out alone would truncate it and lose
    // the header.
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::uint64_t dataStart = texture_bc::readCacheFile(path).header.dataStart;
    io.seekp(static_cast<std::streamoff>(dataStart));
    // Only bytes from dataStart on are replaced, so the header still describes the file. The last
    // write is cut to what remains, and the file keeps its size.
    for (std::uint64_t at = dataStart; at < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(pattern.size(), size - at);
        io.write(pattern.data(), static_cast<std::streamsize>(n));
        at += n;
    }
    // The stream is closed as the function returns, so its buffered bytes reach the file before
    // the caller opens it.
    return path;
}

void uploadBench(const fs::path& folder) {
    const fs::path path = writeCache(folder);
    const texture_bc::CacheFile cache = texture_bc::readCacheFile(path);
    const std::uint64_t bytes = fs::file_size(path);
    std::vector<std::uint8_t> buffer(texture_bc::kMaxReadBytes);
    const texture_bc::FileHandle file = texture_bc::openForRead(path);
    auto readAll = [&] {
        for (std::uint64_t at = 0; at < bytes; at += buffer.size())
            texture_bc::readExact(file, at, buffer.data(), std::min<std::uint64_t>(buffer.size(), bytes - at));
    };
    readAll();  // into the page cache
    const double pread = bestSeconds(3, readAll);

    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    // The queue is requested only when the device was created, since || stops at the first failure
    // and device would otherwise be null.
    if (sgpu::failed(sgpu::createDevice(nullptr, sgpu::FeatureLevel::Level12_0, device.put())) ||
        sgpu::failed(device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()))) {
        std::fprintf(stderr, "texture_bench: no device\n");
        std::exit(1);
    }
    const texture_bc::UploadTarget target{device.get(), queue.get(), texture_bc::kStagingBudget};
    std::uint64_t uploaded = 0;
    // The upload result is destroyed at the end of each run, inside the timed part, so releasing
    // it counts towards the time.
    const double upload = bestSeconds(3, [&] {
        const TextureArrayUpload up = texture_bc::uploadArrays(target, cache, 0, 0, false, nullptr);
        uploaded = up.fileBytes;
    });
    // Rates are in units of 1e9 bytes, not bits. Each side is divided by its own byte count: the
    // upload by the fileBytes it reported, the pread by the whole file size.
    std::printf("BCUPLOAD gbps=%.2f pread_gbps=%.2f ratio=%.2f bytes=%llu\n", uploaded / upload / 1e9, bytes / pread / 1e9,
                (uploaded / upload) / (bytes / pread), static_cast<unsigned long long>(uploaded));
    std::fflush(stdout);
    fs::remove(path);
}

void mipBench() {
    const std::uint32_t side = 1024, layers = 16;
    std::vector<std::uint32_t> texels(std::size_t(side) * side * layers);
    std::mt19937 rng(9);
    for (auto& t : texels) t = rng();
    const double seconds = bestSeconds(3, [&] { buildMipChains(texels, side, layers, true); });
    // Only source texels are counted, not those of the smaller mips: 1024 x 1024 x 16 is 16.8
    // megapixels, so a best run of 0.1 s prints 167.8.
    std::printf("MIPS mpix_s=%.1f threads=%u\n", double(side) * side * layers / seconds / 1e6, mipTaskCount(layers));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "halcyte-bench-textures";
    uploadBench(folder);
    mipBench();
    return 0;
}
