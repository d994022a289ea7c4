// Video encoding: 120 frames of 1920 x 1080 PNG to H.264 at one bit rate, by our in-process
// writer and by the ffmpeg program in the same run. Prints
// "VIDEO BENCH fps=… ffmpeg_fps=… ratio=…" (ours over ffmpeg's). Scratch files live in a
// temporary folder that is removed at the end.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "animation/video_writer.h"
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

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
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

    auto start = std::chrono::steady_clock::now();
    video::encodeMp4(frames, folder / "ours.mp4", settings);
    const double ours = since(start);

    start = std::chrono::steady_clock::now();
    const int code = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-framerate", "30", "-i",
                          (folder / "f%04d.png").string(), "-c:v", "libx264", "-profile:v", "high", "-b:v",
                          std::to_string(bitrate), "-pix_fmt", "yuv420p", (folder / "theirs.mp4").string()});
    const double theirs = since(start);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (code != 0) {
        std::printf("VIDEO BENCH fps=%.2f ffmpeg=failed code=%d\n", kFrames / ours, code);
        return 1;
    }
    std::printf("VIDEO BENCH fps=%.2f ffmpeg_fps=%.2f ratio=%.3f frames=%d size=%dx%d bitrate=%u\n", kFrames / ours,
                kFrames / theirs, theirs / ours, kFrames, kWidth, kHeight, bitrate);
    return 0;
}
