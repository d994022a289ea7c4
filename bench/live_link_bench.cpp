// The Live Link's reading of host lines beside the JSON object model reading the same text,
// in the same run; best of five rounds each.
// Prints: LIVE TRANSFORMS n=4096 fast_us=… json_us=… ratio=…   (the fast transform scanner
//         against parsing the whole 4096-transform line)
//         LIVE LINES requests=20000 handle_us=… parse_us=… ratio=…   (a whole `frame` request
//         through handleLiveLinkMessage, the queue and its answer, against parsing the line alone)
//         HOST FRAMES frames=300 collect_ms=… host_ms=… ratio=…   (a render's host frame collection
//         of 300 frames of 64 KiB from the Python host, asked, answered and saved as the studio
//         loop does, against the host's own time to produce them)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/link/session.h"
#include "live/link/transform_reader.h"
#include "platform/wl/message_queue.h"
#include "studio/live/animation_messages.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_frames.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

// A host's matrix: a rotation-like linear part and a translation, printed as a script would.
std::string matrixText(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0), far(-500.0, 500.0);
    char text[512];
    const double a = unit(rng), b = unit(rng);
    std::snprintf(text, sizeof text, "[%.9g,%.9g,0,%.9g,%.9g,%.9g,0,%.9g,0,0,1,%.9g]", a, -b, far(rng), b, a, far(rng), far(rng));
    return text;
}

std::string frameLine(int seq, int transforms, std::mt19937& rng) {
    std::string line = R"({"protocol":"K4LiveLink","version":3,"op":"frame","seq":)" + std::to_string(seq) +
                       R"(,"session":"","scene_key":"bench","transforms":[)";
    for (int t = 0; t < transforms; ++t)
        line += (t ? "," : "") + std::string(R"({"instance":)") + std::to_string(t) + R"(,"worldFromObject":)" + matrixText(rng) + "}";
    return line + "]}";
}

template <typename Work>
double bestOfFive(Work work) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const Clock::time_point start = Clock::now();
        work();
        best = std::min(best, microseconds(start, Clock::now()));
    }
    return best;
}

void transformsBench() {
    std::mt19937 rng(4096);
    const std::string line = frameLine(1, 4096, rng);
    std::size_t sink = 0;
    const double fast = bestOfFive([&] {
        std::string copy = line;
        sink += readTransformsFast(copy)->size();
    });
    const double json = bestOfFive([&] { sink += nlohmann::json::parse(line).size(); });
    std::printf("LIVE TRANSFORMS n=4096 fast_us=%.0f json_us=%.0f ratio=%.3f\n", fast, json, fast / json);
    if (sink == 0) std::printf("(nothing read)\n");
}

void linesBench() {
    constexpr int kRequests = 20000;
    std::mt19937 rng(20000);
    std::vector<std::string> lines;
    std::string all;
    for (int seq = 1; seq <= kRequests; ++seq) {
        lines.push_back(frameLine(seq, 1, rng));
        all += lines.back() + "\n";
    }
    std::size_t sink = 0;
    const double handle = bestOfFive([&] {
        LiveLinkSession session = listenLiveLink(false, "bench", 0);
        session.receiveBytes(R"({"protocol":"K4LiveLink","op":"hello","version":3})" "\n");
        handleLiveLinkMessage(session);
        session.receiveBytes(all);
        while (session.hasCompleteLine()) {
            const std::int32_t seq = handleLiveLinkMessage(session);
            if (seq < 0) std::printf("LIVE LINES refused a request\n");
            session.answerRenderedFrame(seq);
        }
        sink += session.outputText().size();
    });
    const double parse = bestOfFive([&] {
        for (const std::string& line : lines) sink += nlohmann::json::parse(line).size();
    });
    std::printf("LIVE LINES requests=%d handle_us=%.0f parse_us=%.0f ratio=%.3f\n", kRequests, handle, parse, handle / parse);
    if (sink == 0) std::printf("(nothing read)\n");
}

// The collection as the studio loop runs it: poll, send the due request, save each answer.
void hostFramesBench() {
    constexpr int kFrames = 300;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("live_link_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    timeline::hostFramesErrorBox() = [](const std::string& text) { std::printf("HOST FRAMES error: %s\n", text.c_str()); };
    timeline::animationPanelState().timeline.host.fps = 24;
    timeline::animationPanelState().timeline.host.end = kFrames;
    timeline::animationPanelState().timeline.host.onDemand = true;
    nlohmann::json job = {{"frames", nlohmann::json::array()}};
    for (int i = 0; i < kFrames; ++i) job["frames"].push_back({{"time", i / 24.0}});

    LiveLinkSession session = listenLiveLink(true, "bench", 0);
    const fs::path out = folder / "host.txt";
    fs::create_directories(folder);
    const std::string command = "python3 '" + std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py' " +
                                std::to_string(session.port()) + " hostframes " + std::to_string(kFrames) + " 64 > '" +
                                out.string() + "' 2>&1";
    std::thread host([&] { (void)std::system(command.c_str()); });
    const Clock::time_point linkDeadline = Clock::now() + std::chrono::seconds(60);
    while (!session.hostWantsFrameRequests() && Clock::now() < linkDeadline) {
        session.poll();
        session.answerRenderedFrame(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    timeline::nextHostFrameRequest(session.hostLinked());
    bool submitted = false;
    const Clock::time_point start = Clock::now();
    timeline::collectHostFramesBeforeQueueing(job, folder / "frames", [&](nlohmann::json) { submitted = true; });
    while (timeline::hostFrameCollectionActive()) {
        session.poll();
        askHostFrames(session);
        while (session.frontRequestId() >= 0) {
            const std::int32_t seq = session.frontRequestId();
            // As the session step routes a frame state sent alone: a collected one is answered
            // at once, with the next request beside it, and both are logged once they left.
            const std::optional<LiveLinkRequest::FrameStateHead> head = session.frontFrameState();
            if (std::optional<std::string> text = session.takeAnimationText(); text && head) {
                if (!routeFrameState(*text, *head)) {
                    const std::optional<timeline::HostFrameRequest> next = queueHostFrameRequest(session);
                    session.answerRenderedFrame(seq);
                    logCollectedFrameState(*text, *head);
                    if (next) logHostFrameRequest(*next);
                    continue;
                }
            } else if (text) {
                std::printf("HOST FRAMES an answer came without its frame state head\n");
            }
            session.answerRenderedFrame(seq);
        }
        session.answerRenderedFrame(-1);
        // The resting studio's wait while a collection runs: the next request goes out, and
        // the wait ends when the host's answer arrives.
        if (timeline::hostFrameCollectionActive()) {
            askHostFrames(session);
            session.answerRenderedFrame(-1);
        }
        wl::waitForInput(std::chrono::milliseconds(20), session.connectionSocket());
    }
    const double collect = microseconds(start, Clock::now()) / 1000.0;
    host.join();
    std::ifstream read(out);
    std::stringstream text;
    text << read.rdbuf();
    double hostMs = 0;
    const std::string said = text.str();
    if (const std::size_t at = said.find("host_ms="); at != std::string::npos) hostMs = std::atof(said.c_str() + at + 8);
    if (!submitted || hostMs <= 0) std::printf("HOST FRAMES failed: %s\n", said.c_str());
    std::printf("HOST FRAMES frames=%d collect_ms=%.0f host_ms=%.0f ratio=%.3f\n", kFrames, collect, hostMs,
                hostMs > 0 ? collect / hostMs : 0.0);
    fs::remove_all(folder);
}

}  // namespace

int main() {
    transformsBench();
    linesBench();
    hostFramesBench();
    return 0;
}
