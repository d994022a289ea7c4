#pragma once
// The render progress card's words: the look of each result kind, the clock text, the
// three progress lines and a result's title and body. Pure text functions.

#include "platform/wl/wl_types.h"
#include "ui/queue/render_progress_records.h"

#include <cstdint>
#include <string>

namespace render_progress_ui {

// How a result kind shows: the word its log line prints, its own title, the title's colour
// and how long the card stays when nobody answers it (0: until closed).
struct KindStyle {
    const char* logWord;
    const char* title;
    wl::Colour colour;
    std::uint32_t autoHideMs;
};
KindStyle kindStyle(ResultKind kind, bool hasKeptFolder);

// Whole seconds as "m:ss" or, from an hour on, "h:mm:ss" ("0:00" for nothing or no number).
std::string formatClock(double seconds);

struct ProgressTexts {
    std::string headline, timing, detail;
    std::int32_t percent = 0;  // 0..100
};
ProgressTexts progressTexts(const Progress& progress);

std::string resultTitle(const Result& result);
std::string resultBody(const Result& result);

// A path as shown and logged (without a long-path prefix a stored path may carry).
std::string displayPath(const std::string& path);

}  // namespace render_progress_ui
