/*
 * Turns measured trace times into cost estimates and picks from them how many rows the next
 * dispatch or idle frame traces. Everything works on one BandState, where a cost of 0 means
 * unknown. In a frame, selectIdleBands has to come before hqGuardBands, because the guard stands
 * back once an idle band or a pixel range is set. endFrame closes the loop: it reads the band
 * counts chosen for the frame, updates the estimates and moves the band index on.
 */
#include "renderer/frame/bands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "app/process/log_stream.h"
#include "kernels/frame/frame_contract.h"

namespace frame_bands {

namespace {

namespace lw = lighting::word;

// Process-wide counts that cap log lines across all BandState objects; the HQ line is counted per
// BandState instead.
std::atomic<std::uint32_t> idleBandLines{0};
std::atomic<std::uint32_t> longFrameLines{0};

std::string whole(double v) { return std::to_string(static_cast<long long>(std::floor(v))); }

}  // namespace

bool atmosphereWanted(const LightingSettings& s) {
    return (s[lw::fogEnabled] >= 0.5f && s[lw::fogDistance] > 0) ||
           (s[lw::aerialEnabled] >= 0.5f && s[lw::aerialVisibility] > 0);
}

std::uint64_t atmosphereHash(const LightingSettings& settings, bool atmosphereTraced) {
    if (!atmosphereTraced) return 0;
    std::uint64_t hash = 0x14650fb0739d0383ull;
    unsigned char bytes[84];
    // The 84 bytes are 21 consecutive four-byte words from fogEnabled on, so moving or inserting a
    // word there changes what is hashed.
    std::memcpy(bytes, &settings.words[lw::fogEnabled], sizeof bytes);
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    // The low bit keeps the result non-zero, so it can't be mistaken for the 0 of an untraced
    // atmosphere.
    return hash | 1u;
}

void noteAtmosphere(BandState& b, std::uint64_t hash, bool finalFrame, bool idle) {
    // Has to run before the two fields it compares are overwritten below. With the cost cleared,
    // hqGuardBands treats the next final frame as one of unknown length.
    if (finalFrame && (!b.lastFrameHq || hash != b.atmosphereHash)) b.hqRowCostMs = 0;
    b.lastFrameHq = finalFrame;
    if (hash != b.atmosphereHash) {
        b.atmosphereHash = hash;
        b.costProbePending = true;
        b.idleCostMs = 0;
        // Starts the pass over, which also lets selectIdleBands choose a new band count, as it
        // does so only at index 0.
        if (idle) b.bandIndex = 0;
    }
}

float idleBudget(BandState& b, bool idle, double nowMs) {
    if (idle && !b.wasIdle) b.idleStartMs = nowMs;
    b.wasIdle = idle;
    // The settled budget is used only when it is larger than a positive base budget.
    if (b.idleBudgetMs > 0 && b.idleSettledBudgetMs > b.idleBudgetMs && nowMs - b.idleStartMs >= 1000)
        return b.idleSettledBudgetMs;
    return b.idleBudgetMs;
}

void selectIdleBands(BandState& b, const IdleBandInputs& in, KernelWords& words) {
    const float budget = in.budgetMs;
    // The band size is fixed for a whole pass; changing it midway would leave rows untraced or
    // trace them twice. A cost of 100 ms on a 24 ms budget asks for ceil(4.17) = 5 bands.
    if (b.bandIndex == 0) {
        std::uint32_t target = 1;
        if (budget > 0 && b.idleCostMs > budget)
            target = static_cast<std::uint32_t>(std::min(std::ceil(b.idleCostMs / budget), 64.0));
        std::uint32_t count = target;
        if (budget == b.lastBudgetMs && b.bandCount != 0 && budget > 0) {
            const double x = b.idleCostMs / budget;
            // Keeps the old count while the estimate wobbles: with 5 bands, a ratio above 3.5 and
            // up to 5.5 stays at 5.
            if (x > b.bandCount - 1.5 && x <= b.bandCount + 0.5) count = std::min<std::uint32_t>(b.bandCount, 64);
        }
        b.lastBudgetMs = budget;
        // After an atmosphere change the cost is unknown, so the pass begins with the smallest
        // bands until endFrame has measured one.
        if (b.costProbePending && b.idleBudgetMs > 0) {
            b.costProbePending = false;
            log_stream::writeLine("FRAME GUARD idle probe bands=64 reason=cost-unknown");
            count = 64;
        }
        const std::uint32_t rows = std::max<std::uint32_t>(in.rows, 1);
        // Rounds the band height up to a multiple of 8, so fewer bands than asked for can result:
        // 1080 rows in 64 bands give 17, then 24 rows each, hence 45 bands.
        b.rowsPerBand = ((rows + count - 1) / count + 7) / 8 * 8;
        const std::uint32_t bands = (rows + b.rowsPerBand - 1) / b.rowsPerBand;
        if (bands != b.bandCount) {
            b.bandCount = bands;
            log_stream::writeLine("IDLE BANDS bands=" + std::to_string(b.bandCount) + " rows=" +
                                  std::to_string(b.rowsPerBand) + " sample_ms=" + log_stream::formatDefault(b.idleCostMs) +
                                  " budget_ms=" + log_stream::formatDefault(budget) +
                                  " merged_frames=" + std::to_string(b.mergedFrames));
        }
    }
    b.passBands = b.bandCount;
    b.mergedBands = 1;
    b.idleBandPass = false;
    if (b.bandCount <= 1 || in.cursorSet) return;
    const double perBand = b.idleCostMs / b.bandCount;
    if (b.bandIndex + 1 < b.bandCount && perBand > 0 && !in.inputPending) {
        const std::uint32_t remaining = b.bandCount - b.bandIndex;
        // Merges as many bands as the budget holds: at 20 ms a band, 64 ms allows 3. The next line
        // also caps the merged work at about 1000 ms, but one band is traced in any case.
        std::uint32_t n = std::min<std::uint32_t>(remaining, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(budget / perBand))));
        n = std::min<std::uint32_t>(n, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(1000 / perBand))));
        b.mergedBands = std::max<std::uint32_t>(1, n);
    }
    if (perBand > 1000 && idleBandLines.fetch_add(1) < 8)
        log_stream::writeLine("FRAME GUARD idle band_ms=" + log_stream::formatDefault(perBand) + " bands=" +
                              std::to_string(b.bandCount) + " (at the band maximum)");
    if (b.mergedBands > 1) ++b.mergedFrames;
    const std::uint32_t firstRow = b.bandIndex * b.rowsPerBand;
    // The rounded height can overshoot the image, so the last band is cut at the output height;
    // the end row is exclusive.
    const std::uint32_t endRow = std::min((b.bandIndex + b.mergedBands) * b.rowsPerBand, in.rows);
    words.from = frame_contract::packPixelCorner(0, firstRow);
    words.to = frame_contract::packPixelCorner(in.width, endRow);
    words.flags |= frame_contract::kPixelRange;
    b.idleBandPass = true;
}

bool hqGuardBands(const BandState& b, bool finalFrame, bool regionSet, const KernelWords& words,
                  std::uint32_t traceHeight) {
    // An unknown row cost counts as long. At 0.5 ms a row, 1080 rows make 540 ms and are banded,
    // 1000 rows are not.
    return finalFrame && !regionSet && !b.idleBandPass && words.from == 0 && words.to == 0 && traceHeight > 16 &&
           b.hqBandsEnabled && (b.hqFixedBands || b.hqRowCostMs <= 0 || traceHeight * b.hqRowCostMs > 500);
}

std::uint32_t hqBandHeight(const BandState& b, std::uint32_t traceHeight) {
    double e = 8;
    if (b.hqFixedBands) e = (traceHeight + 15) >> 4;
    else if (b.hqRowCostMs > 0) e = std::floor(std::min(250 / b.hqRowCostMs, 1000000.0));
    const std::uint32_t height = (static_cast<std::uint32_t>(e) + 7) / 8 * 8;
    return height < 16 ? 8 : height;
}

void noteHqBand(BandState& b, double bandMs, std::uint32_t rows) {
    const double perRow = rows > 0 ? bandMs / rows : 0;
    if (perRow <= 0) return;
    // A dearer band replaces the estimate at once, a cheaper one only pulls it down slowly: 1.0
    // followed by 0.5 gives 0.85.
    b.hqRowCostMs = (b.hqRowCostMs <= 0 || b.hqRowCostMs < perRow) ? perRow : 0.3 * perRow + 0.7 * b.hqRowCostMs;
}

void logHqBands(BandState& b, std::uint32_t bands, double sumMs, double worstMs, double costAtStart,
                std::uint32_t traceHeight, bool prepass) {
    if (bands < 2) return;
    const bool notable = worstMs > 1000 || costAtStart <= 0;
    // Counted before the test below, so notable lines use up the limit as well.
    const bool underLimit = b.hqBandLogCount++ < 8;
    if (!notable && !underLimit) return;
    log_stream::writeLine("FRAME GUARD hq bands=" + std::to_string(bands) + " sample_ms=" + whole(sumMs) +
                          " worst_band_ms=" + whole(worstMs) + " rows=" + std::to_string(traceHeight) +
                          (prepass ? " pass=texture-prepass" : ""));
}

void endFrame(BandState& b, bool finalFrame, std::uint32_t sampleCount, std::uint32_t traceHeight, double frameMs,
              bool idle, double idleTraceMs) {
    if (finalFrame && !b.banded && sampleCount > 1 && traceHeight > 0) b.hqRowCostMs = frameMs / traceHeight;
    if (!idle) return;
    const double t = idleTraceMs >= 0 ? idleTraceMs : frameMs;
    // Scales the traced share up to a full pass: 40 ms for 2 of 5 bands makes 100 ms.
    const double estimate = t * b.passBands / std::max<std::uint32_t>(1, b.idleBandPass ? b.mergedBands : b.passBands);
    if (estimate > 0)
        b.idleCostMs = (b.idleCostMs > 0 && estimate <= 1.5 * b.idleCostMs) ? 0.3 * estimate + 0.7 * b.idleCostMs : estimate;
    b.bandIndex += b.idleBandPass ? b.mergedBands : 1;
    // Back at 0, the next idle frame may choose a new band count.
    if (b.bandIndex >= b.bandCount) b.bandIndex = 0;
}

void logLongFrame(double ms, const char* kind, std::uint32_t traceWidth, std::uint32_t traceHeight,
                  const BandState& b, bool idle, bool fog, double beforeSubmitMs, double gpuWaitMs) {
    if (ms < 250 || longFrameLines.fetch_add(1) >= 200) return;
    log_stream::writeLine("FRAME LONG ms=" + whole(ms) + " kind=" + kind + " trace=" + std::to_string(traceWidth) +
                          "x" + std::to_string(traceHeight) + " bands=" +
                          (idle ? std::to_string(b.mergedBands) + "/" + std::to_string(b.passBands) : std::string("0/0")) +
                          " fog=" + (fog ? "1" : "0") + " before_submit_ms=" + whole(beforeSubmitMs) +
                          " gpu_wait_ms=" + whole(gpuWaitMs));
}

}  // namespace frame_bands
