#pragma once
// The records the render progress card takes from its producers: a result or notice, and one
// progress tick of the running render. Every text and path is UTF-8.

#include <cstdint>
#include <functional>
#include <string>

namespace render_progress_ui {

enum class ResultKind : std::int32_t {
    Saved = 0,
    SavedElsewhere = 1,
    Failed = 2,
    Canceled = 3,
    Queue = 4,
    Notice = 5,
    Unsaved = 6,
};

// A result or notice; the card keeps its own copy.
struct Result {
    ResultKind kind = ResultKind::Saved;
    std::string title;       // replaces the kind's own title when not empty
    std::string file;        // the file written (Queue: the queue's last image)
    std::string target;      // the output path asked for
    std::string message;     // detail, reason or error text
    std::string logFile;     // the job's log (failed jobs)
    std::string keptFolder;  // the frames a canceled sequence kept
    std::function<void()> action;  // empty: no action button
    std::string actionLabel;       // empty: "Resume"
    std::string closeLabel;        // empty: "Close"
};

// One progress tick of the running render.
struct Progress {
    std::string title;  // empty: "Rendering"
    double fraction = 0;  // 0..1
    double elapsedSeconds = 0;
    std::uint32_t samplesDone = 0, samplesTotal = 0;  // samplesTotal 0: no sample count
    std::uint32_t frame = 0, frameCount = 0;          // frameCount 0: a still image
    std::uint32_t jobIndex = 0, jobCount = 0;         // jobCount below 2: no job counter
    std::string status;  // "Saving", "Encoding video"...; empty when none
    bool canStopAndSave = false;
};

}  // namespace render_progress_ui
