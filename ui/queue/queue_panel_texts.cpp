/*
 * Turns queue entries, sizes and times into the texts the render queue panel shows, and a client
 * size into the rectangles of its controls. The row text, the summary parts and the tooltip share
 * the same size, time and sample helpers, and the tooltip is the summary parts joined. Results
 * depend on the arguments and on the quality level and aspect preset tables; no window is touched
 * and nothing is kept between calls.
 */
#include "ui/queue/queue_panel_texts.h"

#include "app/records/render_choices.h"
#include "ui/cameras/output_size.h"
#include "ui/queue/ai_upscale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render_queue {
namespace {

// The pattern must hold exactly one conversion, for a double; a longer result is cut to 63
// characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

std::string outputSizeText(int width, int height) {
    // Only the width is tested: 0 means the default size whatever the height.
    if (width == 0) return "1920 x 1080";
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string timeLimitText(double seconds) {
    // Dividing by 6 and rounding counts tenths of a minute: 90 s gives 15, so "1.5 min", and 100 s
    // gives 17, so "1.7 min". %.10g drops trailing zeros, so 120 s reads "2 min".
    if (seconds >= 60) return format("%.10g", std::round(seconds / 6) / 10) + " min";
    return format("%.10g", seconds) + " s";
}

namespace {

std::string clockText(std::uint64_t seconds) {
    char text[48];
    // Hours are neither padded nor wrapped at a day: 3661 s reads "1:01:01" and 90000 s
    // "25:00:00".
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace

std::string finalRenderStatusText(std::uint32_t samples, std::uint32_t target, std::uint64_t elapsedMs) {
    const bool done = target > 0 && samples >= target;
    std::string estimate = "estimating";
    if (done) {
        estimate = "saving";
    } else if (samples > 3 && elapsedMs > 999) {
        // Assumes the remaining samples cost as much as the average so far: 100 of 400 samples
        // after 50 s leave 300 * 50 / 100 = 150 s, "~0:02:30 left". Rounding up keeps the estimate
        // at one second or more while samples remain.
        const double left = std::ceil(static_cast<double>(target - samples) * (elapsedMs / 1000.0) / samples);
        estimate = "~" + clockText(static_cast<std::uint64_t>(left)) + " left";
    }
    return "FINAL RENDER  \u00B7  " + std::to_string(samples) + " / " + std::to_string(target) + " samples  \u00B7  " +
           clockText(elapsedMs / 1000) + " elapsed  \u00B7  " + estimate;
}

std::string queueRowText(const RenderQueueEntry& e) {
    const RenderJobSpec& j = e.job;
    std::string extension = j.output.extension().string();
    // Drops the dot, so the row says "png"; without an extension the field stays empty behind its
    // bar.
    if (!extension.empty()) extension.erase(0, 1);
    std::string row = std::string(e.enabled ? "[x] " : "[ ] ") + e.status + " | " + e.name + " | " +
                      std::to_string(j.samples) + " samples | " +
                      outputSizeText(static_cast<int>(j.width), static_cast<int>(j.height)) + " | " + extension;
    if (j.timeLimit > 0) row += " | " + timeLimitText(j.timeLimit);
    if (!e.sequencePath.empty()) row += " | animation";
    if (!j.elements.empty()) row += " | +" + std::to_string(j.elements.size()) + " elements";
    if (j.upscaleFactor > 0) row += " | AI " + upscaleFactorText(j.upscaleFactor);
    return row;
}

namespace {

// "Medium, max 512 samples" when the samples are a quality level's maximum and the job stops
// clean areas early (a noise threshold), else "512 samples".
std::string samplesPart(const RenderJobSpec& j) {
    if (j.outputOptions.noiseThreshold > 0) {
        // The first level whose maximum equals the job's samples gives the label; a count that
        // matches none of the four falls through to the plain text. Levels 1 to 4 must all exist,
        // since the pointer is used untested.
        for (std::int32_t level = 1; level <= 4; ++level) {
            const QualityLevel* q = qualityLevel(level);
            if (static_cast<std::int64_t>(q->maxSamples) == j.samples)
                return std::string(q->label) + ", max " + std::to_string(j.samples) + " samples";
        }
    }
    return std::to_string(j.samples) + " samples";
}

}  // namespace

std::vector<std::string> queueJobSummaryParts(const RenderQueueEntry& e) {
    const RenderJobSpec& j = e.job;
    // These three parts are present for every job, so the optional ones start at index 3. The
    // extension keeps its dot here, unlike in the row text.
    std::vector<std::string> parts = {outputSizeText(static_cast<int>(j.width), static_cast<int>(j.height)), samplesPart(j),
                                      j.output.extension().string()};
    if (j.timeLimit > 0) parts.push_back(timeLimitText(j.timeLimit));
    if (!e.sequencePath.empty()) parts.push_back("animation");
    if (!j.elements.empty()) parts.push_back("+" + std::to_string(j.elements.size()) + " elements");
    if (j.upscaleFactor > 0) parts.push_back("AI " + upscaleFactorText(j.upscaleFactor));
    const OutputOptions& o = j.outputOptions;
    if (o.bitDepth != 0) parts.push_back(std::to_string(o.bitDepth) + "-bit");
    if (o.multilayer) parts.push_back("multi-layer");
    if (o.alpha != AlphaMode::None) parts.push_back("alpha");
    return parts;
}

std::string queueJobTooltipText(const RenderQueueEntry& e) {
    // Every part is joined, an empty extension too.
    const std::vector<std::string> list = queueJobSummaryParts(e);
    std::string parts;
    for (std::size_t i = 0; i < list.size(); ++i) parts += (i ? "  \u00B7  " : "") + list[i];
    return e.name + "\n" + parts + "\n" + (e.enabled ? e.status : std::string("Off")) + "  \u00B7  " + e.job.output.string();
}

double aspectRatioFor(int preset, std::uint32_t width, std::uint32_t height) {
    // The preset number is the index into aspectPresets, so the range test also guards the array
    // access.
    if (preset >= 1 && preset <= 10) return aspectPresets[static_cast<std::size_t>(preset)].aspect;
    return width && height ? static_cast<double>(width) / height : 0.0;
}

std::pair<std::uint32_t, std::uint32_t> aspectPresetSize(int preset, std::uint32_t w, std::uint32_t h) {
    if (preset < 1 || preset > 10) return {w, h};
    const AspectPreset& p = aspectPresets[static_cast<std::size_t>(preset)];
    const double r = p.aspect;
    // Tested before any scaling, because a side of 0 gives nothing to scale from and would end up
    // as a divisor below.
    if (w == 0 || h == 0) return {p.width, p.height};
    // A square ratio counts as landscape. With a ratio of 2 and a width of 1000 the height becomes
    // 500, whatever it was before.
    if (r >= 1) {
        h = cameras::clampEvenOutputSize(w / r);
    } else {
        w = cameras::clampEvenOutputSize(h * r);
    }
    // Evening and clamping can bend the ratio. A width of 10 at 16:9 wants a height of 5.6, and no
    // even height comes within 0.01 of the ratio, so the size restarts from 8192 on the long side.
    if (std::fabs(static_cast<double>(w) / h - r) > 0.01) {
        if (r >= 1) return {8192, cameras::clampEvenOutputSize(8192 / r)};
        return {cameras::clampEvenOutputSize(r * 8192), 8192};
    }
    return {w, h};
}

std::vector<PanelRect> queuePanelLayout(int W, int H, int L, int R, bool aspectField, bool wholeRows) {
    // C is the right panel's left edge and e its content edge, 16 units in. Two columns of width
    // g, 12 apart, fill the panel between 16-unit margins, k being the second one's x; l is where
    // a field starts inside its column and o the field's width. With R = 400: g = 178, l = 89, o =
    // 87 and k = e + 190.
    const int C = W - R, e = C + 16, f = (R - 40) / 2, c = std::min(f, 280), g = (R - 44) / 2, l = g * 50 / 100;
    const int o = g - l - 2, v = (g - l - 18) / 2, k = e + g + 12, a = std::max(9 * (g - l - 2) / 20, 40);
    // The element list starts at y 574, so H - 590 leaves 16 units under it, within 64 to 235.
    const int G = std::max(std::min(H - 590, 235), 64);
    // A row is 21 units and the frame 4: at H = 700 the 110 units left hold five rows, so the list
    // is 109 high. The floor of 67 is three rows.
    const int listHeight = wholeRows ? std::max((G - 4) / 21 * 21 + 4, 67) : G;
    std::vector<PanelRect> r = {
        {"queue header", 12, 82, L - 24, 30},
        {"add current view", 12, 116, 145, 28},
        {"add all cameras", 165, 116, 154, 28},
        {"queue list", 12, 152, L - 24, std::max(H - 268, 80)},
        {"move up", 12, H - 106, (L - 32) / 2, 28},
        {"move down", (L - 32) / 2 + 20, H - 106, (L - 32) / 2, 28},
        {"remove job", 12, H - 70, L - 24, 28},
        {"settings header", C + 14, 82, R - 28, 30},
        {"cameras", e, 128, c, 26},
        {"summary", C + 24 + c, 128, R - c - 40, 48},
        {"samples label", e + 10, 188, l - 16, 32},
        {"samples field", e + l, 192, o, 24},
        {"time limit label", k + 10, 188, l - 16, 32},
        {"time limit field", k + l, 192, o, 24},
        {"size", e, 220, g, 32},
        {"size label", k + 10, 220, l - 16, 32},
        {"width field", k + l, 224, v, 24},
        {"times sign", k + l + v, 220, 16, 32},
        {"height field", k + l + v + 16, 224, o - v - 16, 24},
        {"aspect", e, 252, g, 32},
    };
    // The typed ratio and the lock share the field's width; without the field the lock takes the
    // whole second column. The entries after this point shift by two places between the cases, so
    // a control should be found by its name, not by its index.
    if (aspectField) {
        r.push_back({"aspect ratio label", k + 10, 252, l - 16, 32});
        r.push_back({"aspect ratio field", k + l, 256, a, 24});
        r.push_back({"lock aspect", k + l + a, 252, std::max(o - a, 40), 32});
    } else {
        r.push_back({"lock aspect", k, 252, g, 32});
    }
    const std::vector<PanelRect> rest = {
        {"quality", e, 284, g, 32},
        {"scene state", k, 284, g, 32},
        {"output label", e, 326, R - 32, 22},
        {"output field", e, 352, R - 74, 26},
        {"choose output", W - 48, 350, 32, 30},
        {"format line", e, 382, R - 32, 22},
        {"render elements", e, 408, f, 26},
        {"output options", C + 24 + f, 408, f, 26},
        {"ai upscale toggle", e, 440, 130, 26},
        {"ai upscale factor", e + 136, 440, 110, 26},
        {"ai upscale note", e + 254, 444, std::max(R - 32 - 254, 40), 22},
        {"overwrite", e, 472, R - 32, 30},
        {"apply to job", e, 510, R - 32, 30},
        {"elements label", e, 550, R - 32, 22},
        {"element list", e, 574, R - 32, listHeight},
        {"start", (W - 76) / 2 - 104, 38, 96, 24},
        {"cancel", (W - 76) / 2 - 2, 38, 64, 24},
    };
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
}

}  // namespace render_queue
