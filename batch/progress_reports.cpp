/*
 * Turns the clock and the running sample count into paced log lines, and the same call that may
 * print after a sample also decides whether tracing goes on. Reports after a sample, part way
 * through one and during the element passes share one timestamp, so a "PROGRESS" line from one
 * delays the next from another. Stopping comes from the time limit or the stop file, and both are
 * looked at only after a whole sample. Adaptive sampling is set up before a frame and reported
 * after it, while the renderer still holds the frame's tile counts.
 */
#include "batch/progress_reports.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "app/records/frame_rules.h"
#include "renderer/renderer.h"

namespace batch {

namespace {

using std::chrono::nanoseconds;

// One nanosecond short of the round figure because the tests below are strict: a gap of exactly
// one second is 1'000'000'000 > 999'999'999 and prints.
constexpr auto kSamplesInterval = nanoseconds(999'999'999);   // lines more than this apart
constexpr auto kProgressInterval = nanoseconds(199'999'999);
constexpr auto kStopFileInterval = nanoseconds(99'999'999);
constexpr std::size_t kSwitchValueLimit = 16;  // longer values are not a setting anyone typed

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

Clock steadyClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// The order of the tests matters: a request already seen is answered without touching the disk,
// and checked_ lets the first poll through whatever the clock reads, since lastCheck_ means
// nothing until then.
bool StopFileWatch::poll(std::chrono::steady_clock::time_point now) {
    if (requested_) return true;
    if (path_.empty()) return false;
    if (checked_ && now - lastCheck_ <= kStopFileInterval) return false;
    checked_ = true;
    lastCheck_ = now;
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link also counts as a
    // request. An error or a missing file leaves the flag unset, and the next poll after the
    // interval looks again.
    const auto status = std::filesystem::symlink_status(path_, ec);
    if (!ec && std::filesystem::exists(status)) {
        requested_ = true;
        log_stream::writeLine("STOP AND SAVE requested");
    }
    return requested_;
}

// start_ is read through the member clock_, which works because clock_ is declared before start_;
// keep that order in the class. The clock must be callable. The stop file may be null, is not
// owned and has to outlive the reporter.
SampleReporter::SampleReporter(SampleReportSettings settings, StopFileWatch* stopFile, Clock clock)
    : settings_(settings), stopFile_(stopFile), clock_(std::move(clock)), start_(clock_()) {
    // The timers start with the frame: the first lines wait for their intervals too.
    lastSamples_ = lastProgress_ = start_;
}

double SampleReporter::elapsedSeconds() const { return seconds(clock_() - start_); }

bool SampleReporter::report(std::uint32_t n) {
    const auto now = clock_();
    const double elapsed = seconds(now - start_);
    // A limit of 0 switches the test off; otherwise reaching the limit exactly already stops.
    bool stop = settings_.timeLimit > 0 && settings_.timeLimit <= elapsed;
    if (stopFile_ && stopFile_->poll(now)) stop = true;
    stopped_ = stopped_ || stop;
    const std::uint32_t N = settings_.frameSamples;
    // The last sample and a stop bypass the interval, so the final count is printed even in a very
    // short frame. This line does not depend on the progress setting, which is tested only
    // afterwards.
    if (now - lastSamples_ > kSamplesInterval || n == N || stop) {
        log_stream::writeLine(std::string(settings_.word) + " " + std::to_string(n) + "/" + std::to_string(N));
        lastSamples_ = now;
    }
    if (!settings_.progress) return !stop;
    if (now - lastProgress_ <= kProgressInterval && n != N && !stop) return !stop;
    writeProgress(n, n, now);
    return !stop;
}

// Neither polls the stop file nor tests the time limit, so it cannot end the frame. With done 4
// and share 0.5 of 16 samples the progress is 4.5 / 16 = 0.28125, while the samples field still
// says 4.
void SampleReporter::inSample(std::uint32_t done, double share) {
    if (!settings_.progress) return;
    const auto now = clock_();
    if (now - lastProgress_ <= kProgressInterval) return;
    writeProgress(done + std::clamp(share, 0.0, 1.0), done, now);
}

// "PROGRESS p samples=… seconds=…" for n samples' worth of tracing (n may be fractional).
void SampleReporter::writeProgress(double n, std::uint32_t samples, std::chrono::steady_clock::time_point now) {
    const std::uint32_t N = settings_.frameSamples;
    const double elapsed = seconds(now - start_);
    // The sample share and the time share compete and the larger wins, as whichever runs out first
    // ends the frame. For 20 of 100 samples after 5 of 10 seconds, max(0.2, 0.5) = 0.5, and a
    // trace share of 0.8 makes it 0.4. A frame of zero samples counts as done instead of dividing
    // by zero.
    double p = N ? n / N : 1.0;
    if (settings_.timeLimit > 0) p = std::max(p, elapsed / settings_.timeLimit);
    p *= settings_.traceShare;
    log_stream::Line("PROGRESS")
        .raw(" " + log_stream::formatDefault(std::min(p, 1.0)))
        .field("samples", samples)
        .field("seconds", log_stream::formatDefault(elapsed))
        .write();
    lastProgress_ = now;
}

BandProgressScope::BandProgressScope(Renderer& renderer, std::function<void(double share)> report)
    : renderer_(renderer) {
    renderer_.setBandProgress(std::move(report));
}

// Clears the callback instead of restoring an earlier one, so scopes on one renderer must not be
// nested. The renderer is held by reference and must outlive the scope.
BandProgressScope::~BandProgressScope() { renderer_.setBandProgress({}); }

void SampleReporter::elementProgress(double x, std::string_view element, std::uint32_t samples) {
    if (!settings_.progress) return;
    const auto now = clock_();
    if (now - lastProgress_ <= kProgressInterval) return;
    const double w = settings_.traceShare;
    // Maps x from 0..1 onto what the beauty left over: with w = 0.8, x = 0.5 gives 0.2 * 0.5 + 0.8
    // = 0.9.
    const double p = (1.0 - w) * x + w;
    log_stream::Line("PROGRESS")
        .raw(" " + log_stream::formatDefault(std::min(p, 1.0)))
        .field("element", asciiName(element))
        .field("samples", samples)
        .write();
    lastProgress_ = now;
}

// Has no rate limit of its own, so the pace of the lines is up to whoever calls it.
ProgressCallback progressPrinter() {
    return [](double progress, std::uint32_t samples, double secs) {
        log_stream::Line("PROGRESS")
            .raw(" " + log_stream::formatDefault(progress))
            .field("samples", samples)
            .field("seconds", log_stream::formatDefault(secs))
            .write();
        return true;
    };
}

// A two-byte "é" (C3 A9) becomes a single "?". Escaping comes last, on text that is already plain
// ASCII.
std::string asciiName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One "?" per character: skip the continuation bytes of a UTF-8 sequence.
        out += '?';
        ++i;
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
    }
    return log_stream::escapeValue(out);
}

void setUpAdaptiveSampling(Renderer& renderer, const OutputOptions& options) {
    // Written as a negation so that a NaN threshold also switches adaptive sampling off.
    if (!(options.noiseThreshold > 0)) {
        renderer.clearAdaptiveSampling();
        return;
    }
    AdaptiveSamplingSettings s;
    s.threshold = options.noiseThreshold;
    s.minSamples = options.adaptiveMinSamples != 0 ? options.adaptiveMinSamples : 16;
    const auto metric = switches::text("K4_ADAPTIVE_METRIC");
    // The comparison is exact and case-sensitive; an unset, overlong or different value selects
    // metric 1.
    s.metric = metric && metric->size() < kSwitchValueLimit && *metric == "relative" ? 0 : 1;
    renderer.setAdaptiveSampling(s);
}

void reportAdaptive(Renderer& renderer, std::uint32_t traced, const OutputOptions& options) {
    const AdaptiveSamplingState& a = renderer.adaptiveSampling();
    if (a.state == 0) return;
    const std::vector<std::uint32_t> tiles = renderer.readAdaptiveTiles();
    const FrameDriverState& state = renderer.frameState();
    const std::uint32_t w = state.quality.traceWidth ? state.quality.traceWidth : static_cast<std::uint32_t>(renderer.width());
    const std::uint32_t h = state.quality.traceHeight ? state.quality.traceHeight : static_cast<std::uint32_t>(renderer.height());
    // Tile counts are spread over the pixels first, so the mean and minimum below are per pixel,
    // not per tile. A trace size of 0 falls back to the renderer's own size.
    const std::vector<std::uint32_t> perPixel = expandTileSampleBudget(tiles, w, h, traced);
    // Starting from the traced count caps the reported minimum there, and an empty list reports
    // that count.
    std::uint32_t minimum = traced;
    double sum = 0;
    for (std::uint32_t c : perPixel) {
        minimum = std::min(minimum, c);
        sum += c;
    }
    const double mean = perPixel.empty() ? 0.0 : sum / static_cast<double>(perPixel.size());
    // Needs every tile stopped, such as 12 in a 4x3 grid. The width test keeps an empty grid from
    // passing as 0 >= 0.
    const bool converged = a.state == 1 && a.tileWidth != 0 && a.stopped >= a.tileWidth * a.tileHeight;
    log_stream::Line("ADAPTIVE")
        .field("threshold", log_stream::formatDefault(options.noiseThreshold))
        .field("min_samples", options.adaptiveMinSamples != 0 ? options.adaptiveMinSamples : 16)
        .field("tiles", std::to_string(a.tileWidth) + "x" + std::to_string(a.tileHeight))
        .field("stopped", a.stopped)
        .field("converged", converged ? 1 : 0)
        .field("samples_max", traced)
        .field("samples_mean", log_stream::formatDefault(mean))
        .field("samples_min", minimum)
        .field("work_fraction", log_stream::formatDefault(traced ? mean / traced : 1.0))
        .write();
    // Has to stay last: the converged test above relies on the state still being 1.
    renderer.markAdaptiveStopped();
}

std::uint32_t batchBeautyElementMask(const RenderElementList& elements) {
    const auto value = switches::text("HALCYTE_ELEMENT_PASSES");
    if (value && value->size() < kSwitchValueLimit) {
        std::string lower = *value;
        // Lowers ASCII letters by hand, so "Separate" matches whatever the locale.
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "separate") return 0;
    }
    return beautyElementMask(elements);
}

}  // namespace batch
