// HDRI preparation: the converter on 8192 x 4096 EXR, HDR and JPG files against oiiotool
// resampling the same file to 1024 x 512 in the same run, and a reload of a prepared file (a
// cache hit until the map and its table are read back whole) against reading the two files.
//
//   HDRI PREPARE format=exr size=8192x4096 ms=… oiiotool_ms=… ratio=…
//   HDRI RELOAD ms=… read_ms=… ratio=…

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "platform/os/argv_process.h"
#include "platform/os/helper_script.h"
#include "renderer/sky/live_environment_files.h"
#include "ui/lighting/environment_preparation.h"

namespace {

namespace fs = std::filesystem;
using bench_timing::Clock;

// Runs argv to its end, its output gathered in `output`; true when it ended with 0.
bool run(const std::vector<std::string>& argv, std::string& output) {
    return os_process::runWithOutput(argv, [&](std::string_view chunk) { output.append(chunk); }) == 0;
}

// The three sources, made by numpy once: a smooth sky with a bright sun.
const char* const kMakeImages = R"(import sys, numpy as np, OpenEXR
from PIL import Image
folder = sys.argv[1]
h, w = 4096, 8192
y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
rgb = np.stack([0.3 + 0.5 * x + 0 * y, 0.4 + 0.4 * y + 0 * x, 0.9 - 0.3 * y + 0 * x], axis=-1)
rgb[900:960, 3000:3060] = [5000.0, 4500.0, 4000.0]
with OpenEXR.File({"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage}, {"RGB": rgb}) as f:
    f.write(folder + "/sky.exr")
peak = rgb.max(axis=2)
m, e = np.frexp(peak)
scale = m * 256.0 / peak
pixels = np.zeros((h, w, 4), dtype=np.uint8)
pixels[..., :3] = np.clip(rgb * scale[..., None], 0, 255).astype(np.uint8)
pixels[..., 3] = e + 128
open(folder + "/sky.hdr", "wb").write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w) + pixels.tobytes())
Image.fromarray((np.clip(rgb, 0, 1) * 255).astype(np.uint8)).save(folder + "/sky.jpg", quality=92)
)";

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("hdri-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const os_process::HelperScript helper = os_process::locateHelperScript("prepare_environment.py");
    if (!helper.found) {
        std::fprintf(stderr, "prepare_environment.py not found beside the program\n");
        return 1;
    }
    std::string output;
    if (!run({helper.interpreter.string(), "-B", "-c", kMakeImages, folder.string()}, output)) {
        std::fprintf(stderr, "%s\n", output.c_str());
        return 1;
    }
    for (const char* format : {"exr", "hdr", "jpg"}) {
        const fs::path source = folder / (std::string("sky.") + format);
        const fs::path out = folder / (std::string("out-") + format);
        output.clear();
        const Clock::time_point a = Clock::now();
        const bool ours = run({helper.interpreter.string(), "-B", helper.script.string(), source.string(), "--output", out.string()}, output);
        const Clock::time_point b = Clock::now();
        std::string peerOutput;
        const bool peer = run({"/usr/bin/oiiotool", source.string(), "--resample", "1024x512", "-o", (out.string() + "-peer.exr")}, peerOutput);
        const Clock::time_point c = Clock::now();
        if (!ours || !peer) {
            std::fprintf(stderr, "%s%s\n", output.c_str(), peerOutput.c_str());
            return 1;
        }
        std::printf("HDRI PREPARE format=%s size=8192x4096 ms=%s oiiotool_ms=%s ratio=%s\n", format,
                    bench_timing::two(bench_timing::ms(a, b)).c_str(), bench_timing::two(bench_timing::ms(b, c)).c_str(),
                    bench_timing::two(bench_timing::ms(a, b) / bench_timing::ms(b, c)).c_str());
        std::fflush(stdout);
    }

    // The reload: the prepared EXR's folder found in the cache and read back whole.
    ::setenv("HALCYTE_CACHE_DIR", (folder / "cache").c_str(), 1);
    const std::string source = (folder / "sky.exr").string();
    const fs::path cached = environment_tab::environmentCacheFolder(source, false, environment_tab::HdriColorSpace::automatic);
    fs::create_directories(cached);
    for (const char* name : {"environment.bin", "environment-alias.bin"})
        fs::copy_file(folder / "out-exr" / name, cached / name, fs::copy_options::overwrite_existing);
    const Clock::time_point a = Clock::now();
    environment_tab::loadEnvironmentFile(source);
    const std::optional<fs::path> taken = environment_tab::takePendingEnvironmentFolder();
    if (!taken) return 1;
    const LiveEnvironmentFiles files = readLiveEnvironmentFiles(*taken);
    const Clock::time_point b = Clock::now();
    std::size_t bytes = 0;
    for (const char* name : {"environment.bin", "environment-alias.bin"}) {
        std::ifstream in(cached / name, std::ios::binary);
        const std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += all.size();
    }
    const Clock::time_point c = Clock::now();
    std::printf("HDRI RELOAD ms=%s read_ms=%s ratio=%s\n", bench_timing::two(bench_timing::ms(a, b)).c_str(),
                bench_timing::two(bench_timing::ms(b, c)).c_str(),
                bench_timing::two(bench_timing::ms(a, b) / bench_timing::ms(b, c)).c_str());
    fs::remove_all(folder);
    return files.map.empty() || bytes == 0 ? 1 : 0;
}
