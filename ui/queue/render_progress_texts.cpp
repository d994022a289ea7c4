/*
 * Turns progress ticks and results into the strings and colours the card shows and logs.
 * progressTexts builds the headline, timing and detail lines, with formatClock for the times;
 * resultTitle and resultBody word a result, with kindStyle as the source of default titles.
 * Nothing is stored between calls, so the same record gives the same words.
 */
#include "ui/queue/render_progress_texts.h"

#include "app/process/text_helpers.h"
#include "platform/os/text_case.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render_progress_ui {
namespace {

constexpr wl::Colour kGreen = wl::rgb(144, 191, 87), kOrange = wl::rgb(255, 184, 105), kRed = wl::rgb(225, 22, 28);
constexpr const char* kDot = "   \u00B7   ";

// The message without a leading "<prefix>: " (case-blind) when something is left after it.
bool cutPrefix(std::string& message, const std::string& prefix) {
    // The size test demands at least one character after the separator, so a cut never leaves an
    // empty message, and it keeps the compare and substr below in range. With prefix "/out/a.png",
    // "/OUT/A.PNG: disk full" becomes "disk full".
    if (prefix.empty() || message.size() <= prefix.size() + 2) return false;
    if (message.compare(prefix.size(), 2, ": ") != 0) return false;
    if (!text_case::equalsIgnoringCase(std::string_view(message).substr(0, prefix.size()), prefix)) return false;
    message.erase(0, prefix.size() + 2);
    return true;
}

std::string parentFolder(const std::string& path) {
    // Accepts both separators. A bare file name, or a file directly under "/", gives an empty
    // string, which cutPrefix then refuses as a prefix.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string{} : path.substr(0, cut);
}

}  // namespace

KindStyle kindStyle(ResultKind kind, bool hasKeptFolder) {
    switch (kind) {
    case ResultKind::Saved: return {"saved", "Render saved", kGreen, 30000};
    case ResultKind::SavedElsewhere: return {"saved-elsewhere", "Render saved in another folder", kOrange, 30000};
    case ResultKind::Failed: return {"failed", "Render not saved", kRed, 0};
    // A canceled render that kept frames has a folder to open, so its card stays 30 seconds;
    // without one it goes after 4.
    case ResultKind::Canceled: return {"canceled", "Render canceled", kOrange, hasKeptFolder ? 30000u : 4000u};
    case ResultKind::Queue: return {"queue", "Render queue finished", kGreen, 30000};
    case ResultKind::Notice: return {"notice", "Halcyte", kOrange, 45000};
    case ResultKind::Unsaved: return {"unsaved", "Render finished, not saved yet", kOrange, 0};
    }
    // Reached only by a value outside the enum, since each named kind returns above. Leaving out a
    // default case lets the compiler warn when a new kind is not handled.
    return {"", "Render", kOrange, 30000};
}

std::string formatClock(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return "0:00";
    // nearbyint rounds halves to the even second.
    const auto s = static_cast<unsigned long long>(std::nearbyint(seconds));
    char text[48];
    // The branch tests the rounded value, so 3599.6 becomes 3600 and prints "1:00:00", never
    // "60:00". Likewise 59.5 rounds to 60 and prints "1:00".
    if (s < 3600) std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

ProgressTexts progressTexts(const Progress& p) {
    ProgressTexts out;
    // A NaN would pass through clamp unchanged, so a fraction that is not finite is turned into 0
    // first.
    const double f = std::clamp(std::isfinite(p.fraction) ? p.fraction : 0.0, 0.0, 1.0);
    // Rounds down, so 0.999 shows 99 and the bar is not full before the work is.
    out.percent = static_cast<std::int32_t>(std::floor(f * 100));
    out.headline = p.title.empty() ? "Rendering" : p.title;
    if (p.jobCount >= 2)
        out.headline += "  \u00B7  job " + std::to_string(std::min(p.jobIndex, p.jobCount)) + " / " + std::to_string(p.jobCount);
    std::string remaining;
    // At full fraction with a status text there is still work of unknown length, so a dash stands
    // there instead of a time. Below 2 percent or 2 seconds the estimate would jump about.
    // Otherwise the elapsed time is extended in proportion: 60 seconds at 0.25 gives 0.75 * 60 /
    // 0.25 = 180, shown as "~3:00".
    if (!p.status.empty() && f >= 1) remaining = "-";
    else if (!std::isfinite(p.elapsedSeconds) || f < 0.02 || p.elapsedSeconds < 2) remaining = "estimating";
    else remaining = "~" + formatClock(f >= 1 ? 0 : (1 - f) * p.elapsedSeconds / f);
    out.timing = std::to_string(out.percent) + "%" + kDot + "Elapsed " + formatClock(p.elapsedSeconds) + kDot + "Remaining " + remaining;
    // A frame counter takes precedence over samples. The clamp needs frameCount to be at least 1,
    // which this test ensures, and shows frame 0 as 1.
    if (p.frameCount > 0)
        out.detail = "Frame " + std::to_string(std::clamp(p.frame, 1u, p.frameCount)) + " / " + std::to_string(p.frameCount);
    else if (p.samplesTotal > 0)
        out.detail = std::to_string(std::min(p.samplesDone, p.samplesTotal)) + " / " + std::to_string(p.samplesTotal) + " samples";
    if (!p.status.empty()) {
        if (!out.detail.empty()) out.detail += kDot;
        out.detail += p.status;
    }
    return out;
}

std::string displayPath(const std::string& path) {
    // Paths without the prefix return untouched and skip the round trip through wide text.
    if (path.rfind("\\\\?\\", 0) != 0) return path;
    return text_helpers::toUtf8(text_helpers::stripLongPathPrefix(text_helpers::utf8ToWide(path)));
}

std::string resultTitle(const Result& r) {
    return r.title.empty() ? kindStyle(r.kind, !r.keptFolder.empty()).title : r.title;
}

std::string resultBody(const Result& r) {
    const std::string file = displayPath(r.file), target = displayPath(r.target);
    std::string message = r.message;
    // The path is already printed in the body, so it is cut from the front of the message: the
    // full target first, its folder only if that did not match. Only SavedElsewhere and Failed use
    // this shortened copy; the other kinds print r.message as it came.
    if (!cutPrefix(message, target)) cutPrefix(message, parentFolder(target));
    switch (r.kind) {
    case ResultKind::Saved: return "Saved to:\n" + file;
    case ResultKind::SavedElsewhere: {
        std::string body = "Saved to:\n" + file + "\n\nNot written to " + target;
        if (!message.empty()) body += "\n" + message;
        return body;
    }
    case ResultKind::Failed: {
        std::string body = "Tried to save to:\n" + target + "\n\nError: " + (message.empty() ? "unknown" : message);
        if (!r.logFile.empty()) body += "\nLog: " + r.logFile;
        return body;
    }
    case ResultKind::Canceled: return r.message.empty() ? "Nothing was saved." : r.message;
    case ResultKind::Queue: {
        std::string body;
        if (!file.empty()) body = "Last image saved to:\n" + file;
        // The blank line goes in only when a file part precedes it. With neither part the body
        // stays empty and resultBodyHeight gives it no height.
        if (!r.message.empty()) body += (file.empty() ? "" : "\n\n") + r.message;
        return body;
    }
    case ResultKind::Notice: return r.message;
    case ResultKind::Unsaved:
        return "\"Save File\" is off in Render Setup, so the image is kept in Halcyte only. Click Save as... to choose where it "
               "goes (or later: Render > Save last render as..., or Render history).";
    }
    return {};
}

}  // namespace render_progress_ui
