// The denoisers' costs.
//   NRD frame_ms=… plain_frame_ms=… ratio=…
//     frames of the sample room at 1920 x 1080 with the built-in real-time denoiser (its
//     passes and the compose kernel) against the same frames without it, in the same run:
//     the median of each, the two kinds of frame taken in turns.
//   DENOISE mpix=… ms_per_mpix=… py_ms_per_mpix=… ratio=… identical=…
//     the final-frame denoise request (colour with albedo and normal guides, guides
//     prefiltered in place, hdr, high quality) run warm through OidnContext::runFilter beside
//     the same request through pyoidn in a Python child, on the same input files.
// usage: denoise_bench [width height [runs]]   (default 1920 1080 3; the NRD frames are
// always 1920 x 1080)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "denoise/nrd_hooks.h"
#include "denoise/oidn_context.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void writeFloats(const fs::path& path, const std::vector<float>& v) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<float> v(static_cast<std::size_t>(in.tellg()) / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
    return v;
}

// A noisy interior-like frame: smooth shading over a few surfaces with per-pixel noise.
void makeFrame(int w, int h, std::vector<float>& colour, std::vector<float>& albedo, std::vector<float>& normal) {
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    colour.resize(pixels * 4);
    albedo.resize(pixels * 4);
    normal.resize(pixels * 4);
    std::uint32_t state = 12345;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 0xFFFFFF) / 16777216.0f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            const int surface = (x * 3 / w) + (y * 2 / h) * 3;
            const float a[3] = {0.2f + 0.1f * (surface % 3), 0.3f + 0.1f * (surface % 2), 0.5f - 0.05f * surface};
            const float light = 0.3f + 2.0f * std::exp(-((x - w * 0.6f) * (x - w * 0.6f) + (y - h * 0.3f) * (y - h * 0.3f)) /
                                                       (0.1f * w * w));
            for (int c = 0; c < 3; ++c) {
                albedo[i + c] = a[c];
                colour[i + c] = a[c] * light * (next() < 0.1f ? 8.0f * next() : 0.4f + 1.2f * next());
            }
            colour[i + 3] = albedo[i + 3] = 1;
            const float nx = surface % 2 ? 0.0f : 0.7071f;
            normal[i] = nx;
            normal[i + 1] = 0;
            normal[i + 2] = surface % 2 ? 1.0f : 0.7071f;
            normal[i + 3] = 0;
        }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the Python peer and collects its "run_ms=" lines.
std::vector<double> runPeer(const fs::path& folder, int w, int h, int runs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args = {"python3", std::string(HALCYTE_SOURCE_DIR) + "/tests/denoise/pyoidn_peer.py",
                                     folder.string(), std::to_string(w), std::to_string(h), "1", std::to_string(runs + 1)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    if (spawned != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("run_ms=", 0) == 0) times.push_back(std::atof(line.c_str() + 7));
    return times;
}

struct FrameTimes {
    double withNrd = 0, plain = 0;
};

// Milliseconds of frames of the sample room at 1920 x 1080, as a final render draws them:
// with the real-time denoiser on alternate turns of `frames` frames, after a warm-up of both.
// The medians.
FrameTimes nrdFrames(int turns, int frames) {
    const Asset room(fs::path(HALCYTE_SAMPLES_DIR) / "interior" / "scene.pgr");
    installNrdDenoiser();
    Renderer renderer(0, room, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 1920, 1080);
    CameraState camera;
    camera.azimuth = 0.35f;
    camera.elevation = 0.12f;
    camera.distance = 3.0f;
    camera.focus = {3.0f, -1.8f, 1.1f};
    LightingSettings lighting;
    lighting[lighting::word::fieldOfView] = 65;
    renderer.resetAccumulation(true);
    std::vector<double> times[2];
    for (int turn = -2; turn < 2 * turns; ++turn) {
        const bool nrd = turn % 2 != 0;
        renderer.setNrdActive(nrd);
        for (int k = 0; k < frames; ++k) {
            const auto start = std::chrono::steady_clock::now();
            renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
            renderer.waitIdle();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // The first frame of a turn restarts the history; the warm-up turns are not counted.
            if (turn >= 0 && k > 0) times[nrd].push_back(ms);
        }
    }
    return {median(times[1]), median(times[0])};
}

}  // namespace

int main(int argc, char** argv) {
    const int w = argc >= 3 ? std::atoi(argv[1]) : 1920;
    const int h = argc >= 3 ? std::atoi(argv[2]) : 1080;
    const int runs = argc >= 4 ? std::max(std::atoi(argv[3]), 1) : 3;
    // The renderer's own lines stay out of the figures while it draws.
    log_stream::useStandardError(true);
    const FrameTimes frames = nrdFrames(6, 4);
    log_stream::useStandardError(false);
    log_stream::Line("NRD")
        .field("frame_ms", log_stream::formatDefault(frames.withNrd))
        .field("plain_frame_ms", log_stream::formatDefault(frames.plain))
        .field("ratio", log_stream::formatDefault(frames.withNrd / frames.plain))
        .write();
    const OidnApi* api = oidn_library::loadFromFolder(executableFolder());
    if (!api) {
        std::fprintf(stderr, "denoise_bench: libOpenImageDenoise.so.2 is not next to the program\n");
        return 1;
    }
    std::vector<float> colour, albedo, normal;
    makeFrame(w, h, colour, albedo, normal);
    const fs::path folder = fs::temp_directory_path() / ("halcyte-denoise-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    writeFloats(folder / "color.f32", colour);
    writeFloats(folder / "albedo.f32", albedo);
    writeFloats(folder / "normal.f32", normal);

    OidnContext context = OidnContext::create(api);
    std::string message;
    if (!context.chooseDevice(2, true, message, nullptr)) {
        std::fprintf(stderr, "denoise_bench: %s\n", message.c_str());
        return 1;
    }
    OidnFilterRequest r;
    r.width = w;
    r.height = h;
    r.color = colour.data();
    r.albedo = albedo.data();
    r.normal = normal.data();
    std::vector<float> output;
    std::string error;
    if (!context.runFilter(r, output, nullptr, &error)) {  // the warm-up: device and filters ready
        std::fprintf(stderr, "denoise_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> ours;
    for (int i = 0; i < runs; ++i) {
        OidnTimings t;
        context.runFilter(r, output, &t, &error);
        ours.push_back(t.totalMs);
    }
    const std::vector<double> theirs = runPeer(folder, w, h, runs);
    const std::vector<float> peerOutput = readFloats(folder / "output.f32");
    const bool identical = peerOutput.size() == output.size() &&
                           std::memcmp(peerOutput.data(), output.data(), output.size() * 4) == 0;
    fs::remove_all(folder);
    if (theirs.empty()) {
        std::fprintf(stderr, "denoise_bench: the pyoidn peer did not run\n");
        return 1;
    }
    const double mpix = static_cast<double>(w) * h / 1e6;
    const double msPerMpix = median(ours) / mpix, pyMsPerMpix = median(theirs) / mpix;
    log_stream::Line("DENOISE")
        .field("mpix", log_stream::formatDefault(mpix))
        .field("ms_per_mpix", log_stream::formatDefault(msPerMpix))
        .field("py_ms_per_mpix", log_stream::formatDefault(pyMsPerMpix))
        .field("ratio", log_stream::formatDefault(msPerMpix / pyMsPerMpix))
        .field("identical", identical ? 1 : 0)
        .write();
    return 0;
}
