/*
 * Remembers recent presents in a ring and judges each against the camera generation it was meant
 * for. record stores the present, updates the stale counters and may produce a line; dump walks
 * the ring and repeats the same test through shownGeneration. Nothing here locks, so calls from
 * several threads need ordering outside.
 */
#include "renderer/core/present_log.h"

#include <sstream>

namespace {

std::string number(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

bool PresentLog::record(double nowMs, const char* text, const PresentContent& content, std::uint64_t camera,
                        double cameraTimeMs, std::string& line, std::uint32_t limit) {
    line.clear();
    // The oldest slot is overwritten once 32 are filled. Only the text pointer is kept, so the
    // string must outlive its entry.
    entries_[count_ % entries_.size()] = Entry{nowMs, text, content.from, content.to, content.blendT, camera};
    ++count_;
    const std::uint64_t shown = shownGeneration(content);
    // Camera 0 is never stale, and any present that is not stale ends the run. A blend from 5 to 7
    // shows 5, so for camera 7 it is behind by 2.
    if (camera == 0 || shown >= camera) {
        staleRun_ = 0;
        return false;
    }
    if (staleRun_ == 0) runStartMs_ = nowMs;
    ++staleTotal_;
    ++staleRun_;
    // The limit affects only the line: the counters and the result are the same when it is
    // suppressed.
    if (nowMs - windowStartMs_ >= 1000) {
        windowStartMs_ = nowMs;
        linesInWindow_ = 0;
    }
    if (linesInWindow_ < limit) {
        ++linesInWindow_;
        std::ostringstream out;
        out << "PRESENT STALE what=" << text << " content=" << shown;
        if (content.blendT < 1.0f)
            out << " blend_t=" << number(content.blendT) << " from=" << content.from << " to=" << content.to;
        out << " camera=" << camera << " behind=" << (camera - shown)
            << " since_camera_ms=" << static_cast<long long>(nowMs - cameraTimeMs) << " run=" << staleRun_
            << " total=" << staleTotal_;
        line = out.str();
    }
    return true;
}

std::string PresentLog::dump(double nowMs) const {
    std::ostringstream out;
    // After 40 presents this walks 8 to 39, which reads slots 8 to 31 and then 0 to 7.
    const std::uint64_t n = count_ < entries_.size() ? count_ : entries_.size();
    for (std::uint64_t i = count_ - n; i < count_; ++i) {
        const Entry& e = entries_[i % entries_.size()];
        out << "PRESENT LOG age_ms=" << static_cast<long long>(nowMs - e.timeMs) << " what=" << e.text << " to=" << e.to;
        if (e.blendT < 1.0f) out << " from=" << e.from << " t=" << number(e.blendT);
        out << " camera=" << e.camera;
        const PresentContent c{e.from, e.to, e.blendT};
        if (e.camera != 0 && shownGeneration(c) < e.camera) out << " STALE";
        out << '\n';
    }
    return out.str();
}
