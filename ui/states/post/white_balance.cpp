/*
 * Finds the temperature and tint that make a sampled colour neutral, and runs the viewport picker
 * that asks for the sample. Picking is armed first, a click is recorded as a request, the request
 * is taken once, and the sampled colour comes back to whiteBalancePickResult, which fits it and
 * writes the settings as one undo step. The state between these calls is the single record in
 * picker().
 */
#include "ui/states/post/white_balance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/process/log_stream.h"
#include "renderer/core/frame_settings.h"
#include "ui/states/post/post_host.h"
#include "ui/scope_guards.h"

namespace post_panel {

namespace lw = lighting::word;

namespace {

// Mired is 1e6 / kelvin, so the bounds are 12000 K and 2000 K and the span is their difference.
// The search runs in mired from the low bound up.
constexpr double kMinMired = 83.333333333333329, kMaxMired = 500.0, kMiredSpan = 416.66666666666669;
constexpr double kHuge = 1e30;

struct PickerState {
    bool armed = false;
    WhiteBalancePickRequest request;
};

PickerState& picker() {
    static PickerState s;
    return s;
}

// The two log ratios R/G and B/G of the balanced sample; false when a channel is not positive.
bool fitRatios(double r, double g, double b, double temperature, double tint, double out[2]) {
    const Matrix3d m = whiteBalanceMatrix(true, temperature, tint);
    const double R = m[0] * r + m[1] * g + m[2] * b;
    const double G = m[3] * r + m[4] * g + m[5] * b;
    const double B = m[6] * r + m[7] * g + m[8] * b;
    // Written as a negated test so that NaN fails too; the logarithms below need positive
    // channels.
    if (!(R > 0 && G > 0 && B > 0)) return false;
    // Both are 0 for a neutral result. A balanced (2, 1, 1) gives 1 and 0, an error of 1 in
    // fitError.
    out[0] = std::log2(R / G), out[1] = std::log2(B / G);
    return true;
}

double fitError(double r, double g, double b, double temperature, double tint) {
    double f[2];
    return fitRatios(r, g, b, temperature, tint, f) ? f[0] * f[0] + f[1] * f[1] : kHuge;
}

}  // namespace

WhiteBalanceFit fitWhiteBalance(const std::array<double, 3>& sample) {
    WhiteBalanceFit fit;
    const double r = sample[0], g = sample[1], b = sample[2];
    if (!(r > 0 && g > 0 && b > 0 && std::isfinite(r + g + b))) return fit;
    double bestError = kHuge, bestT = 6500, bestTint = 0;
    // Every candidate passes through here, so the best point survives whichever stage finds it. A
    // candidate with error kHuge never replaces the start values.
    auto consider = [&](double T, double t) {
        const double e = fitError(r, g, b, T, t);
        if (e < bestError) bestError = e, bestT = T, bestTint = t;
        return e;
    };
    // The coarse grid in mired and tint; its best few points seed the Newton steps below.
    std::vector<std::array<double, 3>> grid;  // error, mired, tint
    grid.reserve(65 * 41);
    for (int d = 0; d <= 64; ++d) {
        const double mired = kMinMired + d * kMiredSpan / 64;
        // Tint runs from -1 to 1 in steps of 0.05; the mired step is about 6.5.
        for (int k = 0; k <= 40; ++k) grid.push_back({consider(1e6 / mired, k / 20.0 - 1), mired, k / 20.0 - 1});
    }
    constexpr std::size_t kSeeds = 4;
    // Arrays compare element by element, so the error decides first. Only the leading four entries
    // are in order afterwards.
    std::partial_sort(grid.begin(), grid.begin() + kSeeds, grid.end());
    double s = kMiredSpan / 64, u = 0.05;
    for (int pass = 0; pass < 3; ++pass) {
        const double m0 = 1e6 / bestT, t0 = bestTint;
        // Covers one grid step to either side in eighths, then repeats around the new best with
        // steps eight times finer.
        for (int i = -8; i <= 8; ++i)
            for (int j = -8; j <= 8; ++j)
                consider(1e6 / std::clamp(m0 + i * s * 0.125, kMinMired, kMaxMired), std::clamp(t0 + j * u * 0.125, -1.0, 1.0));
        s *= 0.125;
        u *= 0.125;
    }
    // Newton steps on the two ratios (in mired and tint) from the grid's best points and the
    // search's: where the locus bends the valleys are narrow and the search above can settle
    // off the balance; the steps land on an exact balance wherever one is in range.
    std::vector<std::array<double, 2>> seeds;
    for (std::size_t i = 0; i < kSeeds; ++i) seeds.push_back({grid[i][1], grid[i][2]});
    seeds.push_back({1e6 / bestT, bestTint});
    for (const std::array<double, 2>& seed : seeds) {
        double mired = seed[0], tint = seed[1];
        for (int step = 0; step < 30; ++step) {
            constexpr double hm = 1e-3, ht = 1e-4;
            double f[2], m0[2], m1[2], t0[2], t1[2];
            if (!fitRatios(r, g, b, 1e6 / mired, tint, f)) break;
            const double error = f[0] * f[0] + f[1] * f[1];
            if (error < 1e-26) break;
            // Central differences need all four neighbours to have positive channels; otherwise
            // this seed is given up and the best so far stands.
            if (!fitRatios(r, g, b, 1e6 / (mired - hm), tint, m0) || !fitRatios(r, g, b, 1e6 / (mired + hm), tint, m1) ||
                !fitRatios(r, g, b, 1e6 / mired, tint - ht, t0) || !fitRatios(r, g, b, 1e6 / mired, tint + ht, t1))
                break;
            const double a = (m1[0] - m0[0]) / (2 * hm), c = (m1[1] - m0[1]) / (2 * hm);
            const double bm = (t1[0] - t0[0]) / (2 * ht), d = (t1[1] - t0[1]) / (2 * ht);
            const double det = a * d - bm * c;
            if (!(std::fabs(det) > 0)) break;
            // Solves the two linear equations by Cramer's rule for the move that brings both
            // ratios to 0. The determinant was tested above, since it is the divisor.
            double dm = -(d * f[0] - bm * f[1]) / det, dt = -(a * f[1] - c * f[0]) / det;
            bool better = false;
            // Halved until the step lowers the error (kinks and the range's edges).
            for (int half = 0; half < 12 && !better; ++half, dm *= 0.5, dt *= 0.5) {
                const double nm = std::clamp(mired + dm, kMinMired, kMaxMired), nt = std::clamp(tint + dt, -1.0, 1.0);
                if (fitError(r, g, b, 1e6 / nm, nt) < error) {
                    mired = nm, tint = nt, better = true;
                    consider(1e6 / mired, tint);
                }
            }
            if (!better) break;
        }
    }
    fit.temperature = bestT;
    fit.tint = bestTint;
    // The root mean square of the two log ratios: if both are off by 0.02, bestError is 0.0008 and
    // the residual 0.02, about 1.4 % per ratio.
    fit.residual = std::sqrt(bestError / 2);
    // The error is still kHuge when no candidate gave three positive channels.
    fit.valid = bestError < 1e29;
    return fit;
}

void setWhiteBalancePicking(bool on) {
    const PostHost& h = postHost();
    // Both modes wait for a viewport click, so object picking is ended before this one starts.
    if (on && h.objectPickMode && h.objectPickMode() && h.stopObjectPick) h.stopObjectPick();
    picker().armed = on;
    // Cleared on arming and on cancelling, so an earlier click that was not yet taken cannot be
    // served later.
    picker().request.pending = false;
    setStatus(on ? "White balance picker: click a neutral (gray or white) area in the viewport; Esc cancels."
                 : "White balance picker canceled.");
    refreshLabels();
}

bool whiteBalancePicking() { return picker().armed; }

void recordWhiteBalancePickClick(int x, int y, int width, int height) {
    if (!picker().armed) return;
    // The picker stays armed until the result arrives, so another click before then replaces this
    // one. The view size is kept with the position it belongs to.
    picker().request = {x, y, width, height, true};
}

WhiteBalancePickRequest takeWhiteBalancePickRequest() {
    // Copied before the flag is cleared: the first caller sees the click as pending, later ones do
    // not.
    const WhiteBalancePickRequest out = picker().request;
    picker().request.pending = false;
    return out;
}

void whiteBalancePickResult(bool sampled, const std::array<float, 3>& sample) {
    // Disarmed before any of the outcomes, so each label refresh below already shows the picker as
    // off.
    picker().armed = false;
    if (!sampled) {
        setStatus("White balance picker: no rendered image to sample yet; try again.");
        refreshLabels();
        return;
    }
    const WhiteBalanceFit fit = fitWhiteBalance({sample[0], sample[1], sample[2]});
    LightingSettings* s = lighting();
    if (!fit.valid || !s) {
        setStatus("White balance picker: that area is black or has a zero channel; pick a brighter neutral area.");
        refreshLabels();
        return;
    }
    beginUndoStep("White balance pick", false, 0);
    {
        // The undo step is opened before the settings change. Temperature is stored in whole
        // kelvin and tint to three decimals, so 0.12345 becomes 0.123.
        UndoBracketGuard bracket;
        (*s)[lw::whiteBalanceEnabled] = 1;
        (*s)[lw::whiteBalanceTemperature] = static_cast<float>(std::clamp(std::round(fit.temperature), 2000.0, 12000.0));
        (*s)[lw::whiteBalanceTint] = static_cast<float>(std::clamp(std::round(fit.tint * 1000) / 1000, -1.0, 1.0));
        refreshLabels();
    }
    const PostHost& h = postHost();
    // refreshPostPanelLabels repaints these two rows only when their enabled state flips, so a
    // pick with white balance already on needs this to show the new values.
    for (int w : {lw::whiteBalanceTemperature, lw::whiteBalanceTint})
        if (wl::WindowHandle row = h.sharedRow ? h.sharedRow(w) : 0) wl::invalidateRect(row, nullptr, false);
    // Read back from the settings, so the message and the log give the rounded values actually
    // stored.
    const float kelvin = (*s)[lw::whiteBalanceTemperature], tint = (*s)[lw::whiteBalanceTint];
    char text[240];
    std::snprintf(text, sizeof text, "White balance picked: %.0f K, tint %+.3f (sample R %.3g G %.3g B %.3g)%s",
                  static_cast<double>(kelvin), static_cast<double>(tint), static_cast<double>(sample[0]),
                  static_cast<double>(sample[1]), static_cast<double>(sample[2]),
                  fit.residual > 0.02 ? "; outside the temperature / tint range, closest match." : ".");
    setStatus(text);
    log_stream::Line("WB PICK")
        .raw(" rgb=" + log_stream::formatDefault(sample[0]) + "," + log_stream::formatDefault(sample[1]) + "," +
             log_stream::formatDefault(sample[2]))
        .raw(" kelvin=" + log_stream::formatDefault(kelvin) + " tint=" + log_stream::formatDefault(tint) +
             " residual=" + log_stream::formatDefault(fit.residual))
        .write();
}

}  // namespace post_panel
