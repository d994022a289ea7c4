// Video encoding: 120 frames of 1920 x 1080 PNG to H.264 at one bit rate, by our in-process
// writer and by the ffmpeg program in the same run. Prints
// "VIDEO BENCH fps=… ffmpeg_fps=… ratio=…" (ours over ffmpeg's) and the PSNR of each video
// against the frames in RGB. The two encoders run twice, in the order ours, ffmpeg, ffmpeg,
// ours, so that a load that rises or falls during the run weighs on both alike. Scratch files
// live in a temporary folder that is removed at the end.
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "animation/video/video_writer.h"
#include "platform/imaging/imaging.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 120, kWidth = 1920, kHeight = 1080;

// A smooth moving picture, so the PNG files stay small and the encoder has real motion.
void writeFrames(const fs::path& folder) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int f = 0; f < kFrames; ++f) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                const double cx = x - (400 + 8 * f), cy = y - 540;
                const bool disc = cx * cx + cy * cy < 200 * 200;
                p[0] = static_cast<std::uint8_t>(disc ? 40 : (x / 8 + f) & 255);
                p[1] = static_cast<std::uint8_t>(disc ? 200 : (y / 5) & 255);
                p[2] = static_cast<std::uint8_t>(disc ? 230 : 128 + 100 * std::sin((x + y + 10 * f) * 0.01));
            }
        imaging::EncodeInput in{kWidth, kHeight, imaging::PixelLayout::Bgr8, kWidth * 3, bgr.data()};
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.png", f);
        imaging::writeFile(folder / name, imaging::encodePng(in));
    }
}

// Runs the program; its standard error goes to `errorFile` when one is given.
int run(const std::vector<std::string>& argv, const fs::path& errorFile = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processor seconds (user and system) of this process or of its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The average PSNR of the video against the frames, both taken to RGB (the video decoded with
// the matrix it was encoded with: BT.709 TV range for ours, ffmpeg's default for its own);
// -1 when ffmpeg fails.
double psnr(const fs::path& folder, const std::string& video, const std::string& toRgb) {
    const fs::path log = folder / "psnr.txt";
    const int code = run({"ffmpeg", "-hide_banner", "-nostats", "-i", (folder / video).string(), "-framerate", "30",
                          "-i", (folder / "f%04d.png").string(), "-lavfi",
                          "[0:v]" + toRgb + ",format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr", "-f", "null", "-"},
                         log);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    const std::string all = text.str();
    const std::size_t at = all.rfind("average:");
    return code == 0 && at != std::string::npos ? std::atof(all.c_str() + at + 8) : -1;
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("halcyte-video-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    writeFrames(folder);
    std::vector<fs::path> frames;
    for (int f = 0; f < kFrames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.png", f);
        frames.push_back(folder / name);
    }
    const video::VideoSettings settings{kWidth, kHeight, 30, video::Quality::High, 0, 0};
    const std::uint32_t bitrate = video::targetBitrate(settings);

    double ours = 0, oursCpu = 0, theirs = 0;
    int code = 0;
    auto encodeOurs = [&] {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        video::encodeMp4(frames, folder / "ours.mp4", settings);
        ours += since(start);
        oursCpu += cpuSeconds(RUSAGE_SELF) - cpu;
    };
    auto encodeTheirs = [&] {
        const auto start = std::chrono::steady_clock::now();
        code = code ? code
                    : run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-framerate", "30", "-i",
                           (folder / "f%04d.png").string(), "-c:v", "libx264", "-profile:v", "high", "-b:v",
                           std::to_string(bitrate), "-pix_fmt", "yuv420p", (folder / "theirs.mp4").string()});
        theirs += since(start);
    };
    encodeOurs();
    encodeTheirs();
    encodeTheirs();
    encodeOurs();
    const double theirsCpu = cpuSeconds(RUSAGE_CHILDREN);
    const double oursPsnr = code ? -1 : psnr(folder, "ours.mp4", "scale=in_color_matrix=bt709:in_range=tv");
    const double theirsPsnr = code ? -1 : psnr(folder, "theirs.mp4", "scale");
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (code != 0) {
        std::printf("VIDEO BENCH fps=%.2f ffmpeg=failed code=%d\n", 2 * kFrames / ours, code);
        return 1;
    }
    std::printf("VIDEO BENCH fps=%.2f ffmpeg_fps=%.2f ratio=%.3f frames=%d size=%dx%d bitrate=%u cpu_seconds=%.1f "
                "ffmpeg_cpu_seconds=%.1f psnr=%.2f ffmpeg_psnr=%.2f\n",
                2 * kFrames / ours, 2 * kFrames / theirs, theirs / ours, kFrames, kWidth, kHeight, bitrate,
                oursCpu / 2, theirsCpu / 2, oursPsnr, theirsPsnr);
    return 0;
}
