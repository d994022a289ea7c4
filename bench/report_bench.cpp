// report_bench: the redaction of a 1 MiB log tail (all four passes, as the report preview
// runs it on the UI thread) against one 60 Hz frame; the redaction of one 1 MiB line (one
// path every 100 bytes, and spaces only) against a plain byte-by-byte copy of it, target ratio
// 6 or less, so that a long line costs what its length says; and log lines through the log
// stream with the session log's tee installed against the same lines without it (standard
// output to /dev/null, target ratio 3.0 or less with every line in the file at its line feed);
// and the report of a failed render as the UI thread files it with a 1 MiB session log (draft,
// policy, text report with redaction, report.json, queue trim) against the same frame, target
// ratio 8 or less.
//   REDACT bytes=1048576 redact_ms=… frame_ms=16.7 ratio=…
//   REDACT LINE kind=paths bytes=1048576 redact_ms=… copy_ms=… ratio=…
//   REPORT QUEUE log_bytes=1048576 queue_ms=… frame_ms=16.7 ratio=…
//   SESSION LOG TEE lines=100000 tee_us=… plain_us=… ratio=…

#include "bench_timing.h"
#include "quiet_stdout.h"
#include "app/process/log_stream.h"
#include "services/crash_file.h"
#include "services/report/redaction.h"
#include "services/report/report_files.h"
#include "services/report/report_flow.h"
#include "services/report/report_queue.h"
#include "services/service_config.h"
#include "services/session_log.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTailBytes = 1 << 20;
constexpr double kFrameMs = 1000.0 / 60.0;

// Log lines of the kinds a session writes, naming homes, scenes, textures and the cache.
std::string logTail() {
    const char* lines[] = {
        "SCENE LOAD path=/home/ana/Desktop/Villa final %d.max files=3 ms=412\n",
        "TEXSVC on cache=/home/ana/.cache/halcyte/content/textures max_bitmaps=16384\n",
        "TEXTURE LOAD file=\"/mnt/projects/Villa Blue/maps/brick_%d.png\" kb=2048 ms=12.5\n",
        "MATERIAL EDIT material=Brick red %d state=12.5%% mode=fast\n",
        "KERNEL LOAD path=/opt/halcyte/bin/kernels/trace_%d.ptx sampler=sobol blockers=none\n",
        "DATA LOCATIONS who=studio cache=\"/home/ana/.cache/halcyte\" temp=\"/home/ana/.cache/halcyte/temp/%d\"\n",
        "LIVE LINK host connected from ws-ana7 port=%d loading terrain.fbx, sky.hdr.\n",
        "FRAME GUARD hq bands=5 sample_ms=746 worst_band_ms=%d rows=540\n",
        "REPORT contact=ana.lee@studio.example.com step=\"viewing a scene\" id=%d\n",
    };
    std::string text;
    char line[256];
    for (int i = 0; text.size() < kTailBytes; ++i) {
        std::snprintf(line, sizeof line, lines[i % std::size(lines)], i);
        text += line;
    }
    text.resize(kTailBytes);
    return text;
}

// One line of `bytes` bytes made of `piece` again and again.
std::string longLine(const std::string& piece, std::size_t bytes) {
    std::string line;
    line.reserve(bytes + piece.size());
    while (line.size() < bytes) line += piece;
    line.resize(bytes);
    return line;
}

// The median of seven runs of `run`, in milliseconds.
template <typename Run>
double medianMs(Run run) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = bench_timing::Clock::now();
        run();
        times.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void longLineBench(const problem_report::RedactionValues& values) {
    // 100 bytes: a path with a space in a folder name, then words.
    const std::string pathPiece =
        "/home/ana/Projects/Villa Blue/maps/brick wall.png loaded for the floor of the main hall at last, ok ";
    const struct {
        const char* kind;
        std::string line;
    } lines[] = {
        {"paths", longLine(pathPiece, kTailBytes)},
        {"spaces", std::string(kTailBytes, ' ')},
    };
    for (const auto& l : lines) {
        std::size_t copied = 0;
        const double copy = medianMs([&] {
            std::string out;
            out.reserve(l.line.size());
            for (char c : l.line) out += c;
            copied += out.size();
        });
        const double redact = medianMs([&] {
            problem_report::NumberingTable table;
            copied += problem_report::redactText(values, l.line, table).size();
        });
        std::printf("REDACT LINE kind=%s bytes=%zu redact_ms=%s copy_ms=%s ratio=%s\n", l.kind, l.line.size(),
                    bench_timing::two(redact).c_str(), bench_timing::three(copy).c_str(),
                    bench_timing::two(redact / copy).c_str());
        if (copied == 0) std::printf("nothing copied\n");
    }
}

constexpr int kTeeLines = 100000;

// Microseconds to write the lines through the log stream, until the last is in the log file.
double writeLines() {
    const auto start = bench_timing::Clock::now();
    for (int i = 0; i < kTeeLines; ++i)
        log_stream::writeLine("FRAME GUARD hq bands=5 sample_ms=746 worst_band_ms=" + std::to_string(i) + " rows=540");
    std::cout.flush();
    return bench_timing::ms(start, bench_timing::Clock::now()) * 1000.0;
}

void teeBench() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("report_bench_logs_" + std::to_string(::getpid()));
    problem_report::prepareCrashFileWriter(folder);
    std::fflush(stdout);
    const int console = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    const double plain = writeLines();
    session_log::openSessionLog("bench");
    const double tee = writeLines();
    std::fflush(stdout);
    ::dup2(console, STDOUT_FILENO);
    std::printf("SESSION LOG TEE lines=%d tee_us=%.0f plain_us=%.0f ratio=%s\n", kTeeLines, tee, plain,
                bench_timing::two(tee / plain).c_str());
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

// reportProblem of a render failure in a fresh home whose session log holds `tail`; the
// policy's memory is cleared before each run so every run queues.
void queueBench(const std::string& tail) {
    char pattern[] = "/tmp/report_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return;
    const std::filesystem::path home = made;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    const std::filesystem::path log = home / "studio-20260101-120000-1.log";
    std::ofstream(log, std::ios::binary) << tail;
    problem_report::setSessionLogPath(log.string());
    std::vector<double> times;
    // The queue's trim lines go to standard error: out of the way.
    std::fflush(stderr);
    const int savedErr = ::dup(STDERR_FILENO);
    const int nullErr = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nullErr, STDERR_FILENO);
    ::close(nullErr);
    for (int run = 0; run < 15; ++run) {
        problem_report::resetAutomaticSending();
        QuietStdout quiet;
        const auto start = bench_timing::Clock::now();
        problem_report::reportProblem(problem_report::ProblemKind::render,
                                      "Still render failed: the output folder is read-only",
                                      "The image could not be written to /home/ana/renders/villa.exr", {});
        times.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    std::fflush(stderr);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    const std::size_t queued = problem_report::loadQueuedReports(loadServiceConfig("studio")).size();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("REPORT QUEUE log_bytes=%zu queue_ms=%s frame_ms=%.1f ratio=%s queued=%zu\n", tail.size(),
                bench_timing::two(median).c_str(), kFrameMs, bench_timing::two(median / kFrameMs).c_str(), queued);
    problem_report::setSessionLogPath("");
    std::error_code error;
    std::filesystem::remove_all(home, error);
}

}  // namespace

int main() {
    const std::string tail = logTail();
    const problem_report::RedactionValues values =
        problem_report::redactionValuesFrom("/opt/halcyte/bin", "ana", "ws-ana7");
    std::vector<double> times;
    std::size_t outBytes = 0;
    for (int run = 0; run < 7; ++run) {
        problem_report::NumberingTable table;
        const auto start = bench_timing::Clock::now();
        outBytes = problem_report::redactText(values, tail, table).size();
        times.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("REDACT bytes=%zu redact_ms=%s frame_ms=%.1f ratio=%s out_bytes=%zu\n", tail.size(),
                bench_timing::two(median).c_str(), kFrameMs,
                bench_timing::two(median / kFrameMs).c_str(), outBytes);
    longLineBench(values);
    queueBench(tail);
    teeBench();
    return 0;
}
