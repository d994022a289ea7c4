// Live material slice speed.
//   live_material_bench [folder for the generated map, default $TMPDIR/halcyte-bench-live-material]
// Prints:
//   SLICE size=4096 ms=<a 4096^2 PNG map loaded, scaled to a 2048 slice, mip-chained and
//         BC1-encoded> magick_ms=<ImageMagick writing the same map as a mipmapped DXT1 DDS>
//         ratio=<ms / magick_ms> load_ms=, mips_ms=, encode_ms= (the parts of ms) bytes=<encoded>

#include "platform/imaging/imaging.h"
#include "renderer/live_texture_slice.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A smooth colour field with fine detail, so the scaler and the encoder see real work.
void writeMap(const fs::path& path, std::uint32_t side) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(side) * side * 3);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * side + x) * 3];
            p[0] = static_cast<std::uint8_t>(128 + 127 * std::sin(x * 0.011 + y * 0.003));
            p[1] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) >> 5);
        }
    imaging::writeFile(path, imaging::encodePng({side, side, imaging::PixelLayout::Bgr8, side * 3u, bgr.data()}));
}

// Runs a program to its end; returns its exit code.
int run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "halcyte-bench-live-material";
    fs::create_directories(folder);
    const fs::path map = folder / "map4096.png", dds = folder / "magick.dds";
    writeMap(map, 4096);

    const std::uint32_t slice = 2048, mips = 12;
    double best = 1e30, loadMs = 0, mipsMs = 0, encodeMs = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        live_slice::SliceImage image{false, live_slice::loadMaterialMapPixels(map, slice)};
        const double loaded = msSince(t);
        const std::vector<RgbaMipLevel> levels = live_slice::sliceLevels(image, slice, mips);
        const double chained = msSince(t);
        std::vector<std::uint8_t> out;
        for (const RgbaMipLevel& level : levels) {
            const std::uint32_t blocks = live_slice::blocksPerSide(level.side);
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(blocks) * blocks * 8);
            live_slice::encodeLevelBlocks(out.data() + at, level.side, level.texels.data(), blocks * 8u, 8, false);
        }
        bytes = out.size();
        const double total = msSince(t);
        if (total < best) {
            best = total;
            loadMs = loaded;
            mipsMs = chained - loaded;
            encodeMs = total - chained;
        }
    }
    double magick = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        const int code = run({"convert", map.string(), "-resize", "2048x2048!", "-define", "dds:compression=dxt1",
                              "-define", "dds:mipmaps=11", dds.string()});
        if (code != 0) {
            std::fprintf(stderr, "convert failed with %d\n", code);
            break;
        }
        magick = std::min(magick, msSince(t));
    }
    std::printf("SLICE size=4096 ms=%.1f magick_ms=%.1f ratio=%.3f load_ms=%.1f mips_ms=%.1f encode_ms=%.1f bytes=%zu\n",
                best, magick, best / magick, loadMs, mipsMs, encodeMs, bytes);
    std::error_code ec;
    fs::remove(map, ec);
    fs::remove(dds, ec);
    if (argc <= 1) fs::remove(folder, ec);
    return 0;
}
