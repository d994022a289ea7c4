#pragma once
// The present log: the last 32 presents with the content they showed and the camera they
// were meant for, the stale-present counters and the rate limit of the "PRESENT STALE"
// lines, and the "PRESENT LOG" dump.

#include <array>
#include <cstdint>
#include <string>

// What a present shows: a blend from one camera generation to another (t < 1) or one
// generation (from = to, t = 1).
struct PresentContent {
    std::uint64_t from = 0, to = 0;
    float blendT = 1.0f;
};

class PresentLog {
public:
    // Records the present; true when its content is behind the camera. `line` receives the
    // "PRESENT STALE" line when fewer than `limit` were made in the current second.
    bool record(double nowMs, const char* text, const PresentContent& content, std::uint64_t camera,
                double cameraTimeMs, std::string& line, std::uint32_t limit);
    // "PRESENT LOG" lines of the remembered presents, oldest first, each ended by a line feed.
    std::string dump(double nowMs) const;
    std::uint64_t staleTotal() const { return staleTotal_; }
    std::uint64_t staleRun() const { return staleRun_; }
    double staleRunStart() const { return runStartMs_; }

private:
    struct Entry {
        double timeMs = 0;
        const char* text = "";
        std::uint64_t from = 0, to = 0;
        float blendT = 1.0f;
        std::uint64_t camera = 0;
    };
    std::array<Entry, 32> entries_{};
    std::uint64_t count_ = 0;
    std::uint64_t staleTotal_ = 0, staleRun_ = 0;
    double windowStartMs_ = 0, runStartMs_ = 0;
    std::uint32_t linesInWindow_ = 0;
};

// The generation the content shows: the blend's source while it is still blending.
inline std::uint64_t shownGeneration(const PresentContent& c) { return (c.blendT < 1.0f && c.from < c.to) ? c.from : c.to; }
