#pragma once
// What a render job's child prints, read back: the output is cut into lines, and each
// tagged line of the batch renderer becomes job state (progress, frames, the saved file,
// the fallback, phases). Plain records, no process or window: the job watcher feeds them.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace render_queue {

constexpr std::size_t kRecentJobLines = 8;

struct RenderJobOutput {
    double progress = 0;  // 0..1
    std::uint32_t frameCount = 0, currentFrame = 0;
    std::string frameFile;
    bool encodingVideo = false;
    std::string phase;  // "GPU busy (other programs), waiting 12 s"...; empty when none
    std::string savedPath;
    double elapsedSeconds = 0;
    std::string fallbackPath, fallbackReason;
    std::uint32_t samples = 0;
    double meanSamples = 0;
    std::string lastLine;
    std::deque<std::string> recentLines;  // at most kRecentJobLines, oldest first
    // The queue server's end of the job: its code (a code without digits counts as 1).
    std::optional<int> serverEndCode;
};

// Applies one line (line end already removed). Answers false for a "PROGRESS " line, which
// only moves the progress, and true for a line the job keeps (last and recent lines) and
// logs. The queue server's "QUEUE JOB END code=" line is taken only when `fromServer`.
bool parseRenderJobLine(RenderJobOutput& job, std::string_view line, bool fromServer);

// Cuts `bytes` onto `pending` into whole lines: each line without its trailing carriage
// returns and blanks, empty lines dropped, goes to `take`; an unfinished line waits in
// `pending` for the next read.
template <typename Take>
void splitOutputLines(std::string& pending, std::string_view bytes, Take&& take) {
    pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(pending.data() + start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) take(line);
    }
    pending.erase(0, start);
}

}  // namespace render_queue
