// Render history: adding a 3840 x 2160 OpenEXR render (read, sRGB, 8-bit PNG copy, thumbnail,
// list) against ImageMagick's `convert in.exr -depth 8 out.png` of the same file in the same
// run. The best of three runs each.
//
//   HISTORY_ADD size=3840x2160 add_ms=… peer_ms=… ratio=…

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "image/exr.h"
#include "platform/os/argv_process.h"
#include "ui/cameras/render_history.h"

namespace {

namespace fs = std::filesystem;
using bench_timing::Clock;

// Runs argv to its end, its output gathered in `output`; true when it ended with 0.
bool run(const std::vector<std::string>& argv, std::string& output) {
    return os_process::runWithOutput(argv, [&](std::string_view chunk) { output.append(chunk); }) == 0;
}

// The program's path from PATH (the spawn takes a path).
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin";
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const fs::path candidate = fs::path(list.substr(at, end - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    return name;
}

// A render-like picture: smooth gradients, a bright window and some texture.
void writeRender(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    std::vector<float> r(std::size_t(w) * h), g(r.size()), b(r.size());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const float u = float(x) / w, v = float(y) / h;
            const float window = (u > 0.6f && u < 0.8f && v > 0.2f && v < 0.5f) ? 6.0f : 0.0f;
            const float grain = 0.02f * std::sin(float(x) * 0.7f) * std::cos(float(y) * 0.3f);
            r[i] = 0.3f * u + 0.1f + window + grain;
            g[i] = 0.25f * v + 0.12f + window * 0.9f + grain;
            b[i] = 0.2f * (1 - u) + 0.15f + window * 0.8f + grain;
        }
    writeExr(path, w, h, {{"R", r.data()}, {"G", g.data()}, {"B", b.data()}}, true, kExrCompressionZip, {});
}

}  // namespace

int main() {
    const std::uint32_t w = 3840, h = 2160;
    const fs::path folder = fs::temp_directory_path() / ("halcyte-history-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path exr = folder / "render.exr";
    writeRender(exr, w, h);
    double add = 1e30, peer = 1e30;
    for (int i = 0; i < 3; ++i) {
        cameras::RenderHistoryEntry entry;
        entry.camera = "Current view";
        auto t0 = Clock::now();
        cameras::addRenderHistoryEntry(folder / "history", exr, entry, cameras::kRenderHistoryMaximum);
        add = std::min(add, bench_timing::ms(t0, Clock::now()));
        t0 = Clock::now();
        std::string output;
        if (!run({onPath("convert"), exr.string(), "-depth", "8", (folder / "peer.png").string()}, output)) {
            std::fprintf(stderr, "convert failed: %s\n", output.c_str());
            fs::remove_all(folder);
            return 1;
        }
        peer = std::min(peer, bench_timing::ms(t0, Clock::now()));
    }
    std::printf("HISTORY_ADD size=%ux%u add_ms=%s peer_ms=%s ratio=%s\n", w, h, bench_timing::two(add).c_str(),
                bench_timing::two(peer).c_str(), bench_timing::three(add / peer).c_str());
    fs::remove_all(folder);
    return 0;
}
