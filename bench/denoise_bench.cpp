// The denoisers' costs.
//   NRD frame_ms=… plain_frame_ms=… ratio=…
//     frames of the sample room at 1920 x 1080 with the built-in real-time denoiser (its
//     passes and the compose kernel) against the same frames without it, in the same run:
//     the median of each, the two kinds of frame taken in turns.
//   DELTA frame_ms=… nrd_frame_ms=… ratio=… mirror_share=…
//     frames of a lit room with a smooth mirror at 960 x 540 with the real-time denoiser
//     and its delta pass against the same denoised frames without the pass (the medians, in
//     turns), and the share of the picture the mirror covers: the pass traces the mirror's
//     pixels again, so the ratio stays near 1 + that share.
//   DENOISE mpix=… ms_per_mpix=… py_ms_per_mpix=… ratio=… identical=…
//     the final-frame denoise request (colour with albedo and normal guides, guides
//     prefiltered in place, hdr, high quality) run warm through OidnContext::runFilter beside
//     the same request through pyoidn in a Python child, on the same input files.
//   IDLE DENOISE ms=… size=WxH threads=…
//     the studio's idle denoise pass on the same frame: the request its worker makes of a
//     device chosen as it chooses one (high quality, a cancel byte watched), warm (the filters
//     kept from the pass before, as for a view that rests again at the same size); the median
//     of the runs' whole times, what the studio logs as job_ms. threads: the CPUs this process
//     may run on, which OpenImageDenoise's CPU device uses.
// usage: denoise_bench [width height [runs]]   (default 1920 1080 3; the NRD frames are
// always 1920 x 1080)
//        denoise_bench idle                    the IDLE DENOISE line alone, 1920 x 1080

#include <sched.h>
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
#include "denoise/idle_denoise.h"
#include "denoise/nrd_hooks.h"
#include "denoise/oidn_context.h"
#include "kernels/lights/light_layout.h"
#include "kernels/path/trace_layout.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/tiny_scene.h"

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

// Milliseconds of the idle denoise pass on the frame, warm: the median of `runs`.
double idleDenoiseMs(const OidnApi* api, int w, int h, const std::vector<float>& colour, const std::vector<float>& albedo,
                     const std::vector<float>& normal, int runs) {
    OidnContext context = OidnContext::create(api);
    std::string message;
    if (!context.chooseDevice(0, true, message, nullptr)) {
        std::fprintf(stderr, "denoise_bench: %s\n", message.c_str());
        std::exit(1);
    }
    idle_denoise::Job job;
    job.colour = colour.data();
    job.albedo = albedo.data();
    job.normal = normal.data();
    job.width = w;
    job.height = h;
    job.quality = idle_denoise::Settings{}.quality;
    job.cancel = std::make_shared<std::atomic<unsigned char>>(0);
    const OidnFilterRequest request = idle_denoise::filterRequest(job, 0);
    std::vector<float> output;
    std::vector<double> times;
    for (int i = -1; i < runs; ++i) {  // the first run builds the filters
        OidnTimings t;
        std::string error;
        if (!context.runFilter(request, output, &t, &error)) {
            std::fprintf(stderr, "denoise_bench: %s\n", error.c_str());
            std::exit(1);
        }
        if (i >= 0) times.push_back(t.totalMs);
    }
    return median(times);
}

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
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

// A room [-2, 2] x [-2, 2] x [0, 3] lit by a point lamp, a smooth mirror (row 2, a metal
// face with the delta-mirror flag) of 1.2 x 1.2 on its back wall, seen from near the front
// wall.
std::unique_ptr<Asset> mirrorRoom() {
    tiny_scene::Builder s;
    s.place(s.rectangle(0, -2, -2, 2, 0, 3));
    s.place(s.rectangle(0, 2, -2, 2, 0, 3));
    s.place(s.rectangle(1, -2, -2, 2, 0, 3));
    s.place(s.rectangle(1, 2, -2, 2, 0, 3));
    s.place(s.rectangle(2, 0, -2, 2, -2, 2));
    s.place(s.rectangle(2, 3, -2, 2, -2, 2));
    s.place(s.rectangle(1, 1.98f, -0.6f, 0.6f, 0.9f, 2.1f, 2 | trace_layout::kFaceMetal));
    std::unique_ptr<Asset> a = s.take();
    a->textureTexels = {0xFFBCBCBCu};
    const std::size_t row = a->materialRows.size();
    a->materialRows.insert(a->materialRows.end(), a->materialRows.begin() + trace_layout::kRowWords,
                           a->materialRows.begin() + 2 * trace_layout::kRowWords);
    a->materialRows[row + trace_layout::row::kReflectionFlags] |= trace_layout::kReflectionOn | trace_layout::kReflectionDeltaMirror;
    SceneLight l;
    l.type = light_layout::kPoint;
    l.position = {0.5f, 0.0f, 2.6f};
    l.color = {1, 1, 1};
    l.radiance = 20.0f;
    l.axisV = {-2, -2, 0};
    l.flags = light_layout::kCastsShadows;
    a->lights.push_back(l);
    return a;
}

struct DeltaTimes {
    double withPass = 0, without = 0, mirrorShare = 0;
};

// Denoised frames of the mirror room with the delta kernels held and without, in turns of
// `frames` frames after a warm-up of both; the medians. The mirror's share of the picture
// comes from the hit records (the pixels whose first surface is its face).
DeltaTimes deltaFrames(int turns, int frames) {
    const std::unique_ptr<Asset> room = mirrorRoom();
    installNrdDenoiser();
    const int w = 960, h = 540;
    CameraState camera;
    camera.explicitView = true;
    camera.eye = {0, -1.9f, 1.5f};
    camera.forward = {0, 1, 0};
    camera.up = {0, 0, 1};
    LightingSettings lighting;
    lighting[lighting::word::fieldOfView] = 75;
    lighting[lighting::word::environmentIntensity] = 0;
    lighting[lighting::word::sunIntensity] = 0;
    // renderers[1] holds the delta kernels, renderers[0] not.
    std::unique_ptr<Renderer> renderers[2];
    for (int held = 0; held < 2; ++held) {
        renderers[held] = std::make_unique<Renderer>(0, *room, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", w, h);
        renderers[held]->setDeltaKernelHeld(held != 0);
        renderers[held]->resetAccumulation(true);
    }
    renderers[0]->draw(camera, Vec3f{0, 0, 0}, lighting);
    renderers[0]->waitIdle();
    int mirror = 0;
    const std::uint32_t mirrorInstance = static_cast<std::uint32_t>(room->instances.size() - 1);
    for (const auto& r : renderers[0]->readHitRecords())
        if (r.distance >= 0 && r.instance == mirrorInstance) ++mirror;
    for (auto& r : renderers) r->enableNrd(false, 0.0f, true);
    std::vector<double> times[2];
    for (int turn = -2; turn < 2 * turns; ++turn) {
        const bool held = turn % 2 != 0;
        for (int k = 0; k < frames; ++k) {
            const auto start = std::chrono::steady_clock::now();
            renderers[held]->draw(camera, Vec3f{0, 0, 0}, lighting);
            renderers[held]->waitIdle();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (turn >= 0 && k > 0) times[held].push_back(ms);
        }
    }
    return {median(times[1]), median(times[0]), static_cast<double>(mirror) / (w * h)};
}

void writeIdleLine(const OidnApi* api, int w, int h, int runs) {
    std::vector<float> colour, albedo, normal;
    makeFrame(w, h, colour, albedo, normal);
    log_stream::Line("IDLE DENOISE")
        .field("ms", log_stream::formatDefault(idleDenoiseMs(api, w, h, colour, albedo, normal, runs)))
        .field("size", std::to_string(w) + "x" + std::to_string(h))
        .field("threads", usableCpus())
        .write();
}

}  // namespace

int main(int argc, char** argv) {
    const bool idleOnly = argc == 2 && std::string(argv[1]) == "idle";
    const int w = argc >= 3 ? std::atoi(argv[1]) : 1920;
    const int h = argc >= 3 ? std::atoi(argv[2]) : 1080;
    const int runs = argc >= 4 ? std::max(std::atoi(argv[3]), 1) : 3;
    if (idleOnly) {
        const OidnApi* api = oidn_library::loadFromFolder(executableFolder());
        if (!api) {
            std::fprintf(stderr, "denoise_bench: libOpenImageDenoise.so.2 is not next to the program\n");
            return 1;
        }
        writeIdleLine(api, w, h, runs);
        return 0;
    }
    // The renderer's own lines stay out of the figures while it draws.
    log_stream::useStandardError(true);
    const FrameTimes frames = nrdFrames(6, 4);
    const DeltaTimes delta = deltaFrames(4, 4);
    log_stream::useStandardError(false);
    log_stream::Line("NRD")
        .field("frame_ms", log_stream::formatDefault(frames.withNrd))
        .field("plain_frame_ms", log_stream::formatDefault(frames.plain))
        .field("ratio", log_stream::formatDefault(frames.withNrd / frames.plain))
        .write();
    log_stream::Line("DELTA")
        .field("frame_ms", log_stream::formatDefault(delta.withPass))
        .field("nrd_frame_ms", log_stream::formatDefault(delta.without))
        .field("ratio", log_stream::formatDefault(delta.withPass / delta.without))
        .field("mirror_share", log_stream::formatDefault(delta.mirrorShare))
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
    writeIdleLine(api, w, h, runs);
    return 0;
}
