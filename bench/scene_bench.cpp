// Scene loading throughput and CRC-32 speed.
//   scene_bench [folder for the generated scene, default $TMPDIR/halcyte-bench-scene]
// Prints:
//   CRC32 gbps=<ours, one core> zlib_gbps=<zlib's crc32, one core> ratio=<ours / zlib>
//   LOAD gbps=<Asset::load of a >= 2 GB scene from the page cache> cat_gbps=<cat of the same files to /dev/null>
//        ratio=<load / cat> bytes=<the scene's bytes>

#include "scene/asset.h"
#include "platform/os/crc32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// Times two things and prints a line for each: CRC-32 over a buffer in memory, and Asset loads of
// a large generated scene against a cat process reading the same four files. The scene is kept on
// disk between runs, and the marker file written last tells a later run that it can be reused.
// Each figure is the fastest of five runs, and each ratio is the yardstick's time divided by ours,
// so above 1 means ours is faster. While the loads run, descriptor 1 normally points at /dev/null,
// and it is restored before the result is printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Keeps the fastest run, since other work on the machine can only lengthen a run. With runs at 0
// the result stays 1e30.
template <typename F>
double bestSeconds(int runs, const F& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        body();
        best = std::min(best, secondsSince(t));
    }
    return best;
}

void crcBench() {
    std::vector<unsigned char> data(std::size_t(256) << 20);
    // The fixed seed gives the same bytes in each execution, so figures from two builds can be
    // compared.
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    // Adding each checksum to a volatile keeps the compiler from dropping calls whose results are
    // otherwise unread.
    volatile std::uint32_t sink = 0;
    const double ours = bestSeconds(5, [&] { sink = sink + crc32_ieee::update(0, data.data(), data.size()); });
    const double zlib = bestSeconds(5, [&] {
        sink = sink + static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    });
    // Gigabytes of 10^9 bytes, not gigabits: the buffer is 268,435,456 bytes, so a run of 0.02 s
    // prints 13.42.
    const double gb = static_cast<double>(data.size()) / 1e9;
    std::printf("CRC32 gbps=%.2f zlib_gbps=%.2f ratio=%.2f\n", gb / ours, gb / zlib, zlib / ours);
    std::fflush(stdout);
}

void writeAll(std::ofstream& out, const void* data, std::size_t bytes) {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// A scene of 24 meshes of 1.9 million triangles: about 2.3 GB of files.
void generateScene(const std::filesystem::path& folder) {
    const std::uint32_t meshes = 24, gridEdge = 975;  // (975-1)^2 * 2 = 1,897,352 triangles per mesh
    const std::uint32_t vertices = gridEdge * gridEdge, triangles = (gridEdge - 1) * (gridEdge - 1) * 2;
    std::filesystem::create_directories(folder);
    // The 3ull makes the size a 64-bit product before it reaches the vector.
    std::vector<float> positions(3ull * vertices);
    std::vector<std::uint32_t> indices(3ull * triangles), colours(triangles, 0xFF808080u);
    for (std::uint32_t y = 0; y < gridEdge; ++y)
        for (std::uint32_t x = 0; x < gridEdge; ++x) {
            float* p = &positions[3ull * (y * gridEdge + x)];
            p[0] = static_cast<float>(x), p[1] = 0.0f, p[2] = static_cast<float>(y);
        }
    std::size_t t = 0;
    for (std::uint32_t y = 0; y + 1 < gridEdge; ++y)
        for (std::uint32_t x = 0; x + 1 < gridEdge; ++x) {
            // The cell's corners: b is beside a, c one row on, d opposite a. The first cell has
            // a=0, b=1, c=975, d=976, split along a-d into (0, 1, 976) and (0, 976, 975).
            const std::uint32_t a = y * gridEdge + x, b = a + 1, c = a + gridEdge, d = c + 1;
            const std::uint32_t quad[6] = {a, b, d, a, d, c};
            std::memcpy(&indices[3 * t], quad, sizeof quad);
            t += 2;
        }
    {
        std::ofstream out(folder / "scene.pgr", std::ios::binary | std::ios::trunc);
        const std::uint32_t head[4] = {0x31524750u, meshes, meshes, 0};
        writeAll(out, head, 16);
        for (std::uint32_t m = 0; m < meshes; ++m) {
            const std::uint32_t vt[2] = {vertices, triangles};
            writeAll(out, vt, 8);
            writeAll(out, positions.data(), 4 * positions.size());
            writeAll(out, indices.data(), 4 * indices.size());
            writeAll(out, colours.data(), 4 * colours.size());
        }
        for (std::uint32_t i = 0; i < meshes; ++i) {
            // The fourth column moves mesh i by 1000 * i along x. A grid is 974 wide, so
            // neighbours do not overlap: mesh 1 spans 1000 to 1974.
            const float transform[12] = {1, 0, 0, 1000.0f * i, 0, 1, 0, 0, 0, 0, 1, 0};
            writeAll(out, &i, 4);
            writeAll(out, transform, 48);
        }
    }
    {
        std::ofstream out(folder / "materials.bin", std::ios::binary | std::ios::trunc);
        // The second word counts the records that follow, 24 * 1,897,352 = 45,536,448, which fits
        // in 32 bits; 512 is the edge of the texel square written after them.
        const std::uint32_t head[4] = {0x324D4750u, meshes * triangles, 512, 1};
        writeAll(out, head, 16);
        std::vector<std::uint32_t> records(4ull * triangles);
        for (std::size_t f = 0; f < triangles; ++f) records[4 * f + 3] = 1;
        for (std::uint32_t m = 0; m < meshes; ++m) writeAll(out, records.data(), 4 * records.size());
        std::vector<std::uint32_t> texels(512 * 512, 0xFF8080FFu);
        writeAll(out, texels.data(), 4 * texels.size());
    }
    {
        std::ofstream out(folder / "normals.bin", std::ios::binary | std::ios::trunc);
        std::vector<std::uint32_t> normals(3ull * triangles, 0x7FFF0000u);
        for (std::uint32_t m = 0; m < meshes; ++m) writeAll(out, normals.data(), 4 * normals.size());
    }
    {
        std::ofstream out(folder / "environment.bin", std::ios::binary | std::ios::trunc);
        std::vector<float> sky(2097152, 0.5f);
        writeAll(out, sky.data(), 4 * sky.size());
    }
    // Must stay last: a run stopped halfway leaves no marker, so the next one generates the files
    // again.
    std::ofstream(folder / "complete") << "1\n";
}

void catFiles(const std::vector<std::string>& files) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection happens in the child only, so this process keeps its own standard output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("cat")};
    for (const std::string& f : files) argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting for cat to exit makes the caller's clock cover the whole read.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
    crcBench();
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(tmp ? tmp : "/tmp") / "halcyte-bench-scene";
    if (!std::filesystem::exists(folder / "complete")) generateScene(folder);
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    for (const char* name : {"scene.pgr", "materials.bin", "normals.bin", "environment.bin"}) {
        files.push_back((folder / name).string());
        bytes += std::filesystem::file_size(folder / name);
    }
    catFiles(files);  // brings the files into the page cache
    // The loader's own log lines would mix into the figures: they go to /dev/null meanwhile.
    std::fflush(stdout);
    // Keeps a second handle on the real standard output, needed to restore descriptor 1 after the
    // rounds.
    const int savedStdout = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!std::getenv("HALCYTE_ASSET_TIMING")) ::dup2(devNull, 1);  // with timing lines, keep them
    // Turn about, so that both see the same load of the machine; the best of each counts.
    double cat = 1e30, load = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t = Clock::now();
        catFiles(files);
        cat = std::min(cat, secondsSince(t));
        // The asset's block closes before the clock is read again, so its destruction counts as
        // load time.
        t = Clock::now();
        { Asset asset(folder / "scene.pgr"); }
        load = std::min(load, secondsSince(t));
    }
    // Flushed while descriptor 1 is still redirected; loader lines left in the buffer would
    // otherwise reach the real output after the restore.
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(devNull);
    ::close(savedStdout);
    const double gb = static_cast<double>(bytes) / 1e9;
    std::printf("LOAD gbps=%.2f cat_gbps=%.2f ratio=%.2f bytes=%llu\n", gb / load, gb / cat, cat / load,
                (unsigned long long)bytes);
    return 0;
}
