// telemetry_bench: queuing one usage event, as the studio does on its UI thread after a render.
//
//   TELEMETRY QUEUE events=1999 queue_us=… frame_us=16667 ratio=…
//     queue_us: the median of 40 queuings of one "render" event into an outbox that holds 1999
//     events (configuration load, validation, lock, count, append), each on a fresh copy of
//     that outbox, against a 60 Hz frame. Target: ratio <= 0.1.

#include "bench_timing.h"
#include "quiet_stdout.h"
#include "services/service_config.h"
#include "services/telemetry/outbox.h"
#include "services/telemetry/recording.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main() {
    char pattern[] = "/tmp/telemetry_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 1;
    const fs::path home = made;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    const ServiceConfig config = loadServiceConfig("studio");
    const fs::path file = telemetry::outboxFile(config);
    fs::create_directories(file.parent_path());

    std::vector<telemetry::UsageEvent> events;
    const std::string at = telemetry::formatEventTime(std::time(nullptr) - 3600);
    for (int i = 0; i < 1999; ++i)
        events.push_back({telemetry::randomHex(16), "render", at, "0123456789abcdef", "studio", config.appVersion,
                          {{"mode", "still"}, {"origin", "studio"}, {"result", "ok"}, {"seconds", "12.5"},
                           {"width", "1920"}, {"height", "1080"}}});
    const telemetry::EventProps props{{"mode", "still"}, {"origin", "studio"}, {"result", "ok"},
                                      {"seconds", "3.2"}, {"width", "1920"},   {"height", "1080"}};
    std::vector<double> us;
    for (int run = 0; run < 40; ++run) {
        if (!telemetry::writeOutbox(file, events)) return 1;
        QuietStdout quiet;
        const auto start = bench_timing::Clock::now();
        loadServiceConfig("studio").queueTelemetryEvent("render", props);
        us.push_back(bench_timing::ms(start, bench_timing::Clock::now()) * 1000.0);
    }
    if (telemetry::readOutbox(file).size() != 2000) return 1;
    std::sort(us.begin(), us.end());
    const double median = us[us.size() / 2];
    const double frame = 16667.0;
    std::printf("TELEMETRY QUEUE events=1999 queue_us=%.0f frame_us=%.0f ratio=%s\n", median, frame,
                bench_timing::three(median / frame).c_str());
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
