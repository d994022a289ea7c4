#pragma once
// A running publish as the studio watches it, without any window: the export child, its
// log and cancel file, the cancel request, the forced end of a child that does not honour
// it, and how the run ended (the status line and the box text the studio then shows).

#include "ui/documents/progress_job.h"
#include "ui/documents/publish_player_form.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace documents {

struct PublishRun {
    int pid = -1;  // the export child, also its process group
    std::filesystem::path logPath, outputPath, workFolder, cancelFilePath;
    std::shared_ptr<pui::ProgressJob> job;
    PublishProgressReader reader;
    bool cancelSent = false;
    bool forced = false;
    std::uint64_t cancelRequestTick = 0;
    std::optional<int> exitCode;
};

// A child that has not ended this long after the cancel request is ended with its group.
inline constexpr std::uint64_t kPublishCancelGraceMs = 3000;

// Writes the cancel file once per run.
void requestPublishCancel(PublishRun& run);
// Ends the child's group once the grace time after the cancel request has passed.
void forceCancelIfOverdue(PublishRun& run);
// One step: the cancel the job asks for, the forced end, the child's end, else the progress
// read on from the log. True once the child has ended (the job is then done).
bool pollPublishRun(PublishRun& run);
// The status line while the run goes on in the background ("Publishing for Player: … · N %").
std::string backgroundStatusText(pui::ProgressJob& job);

enum class PublishEndKind { ready, canceled, failed };
struct PublishEnd {
    PublishEndKind kind = PublishEndKind::failed;
    int code = 1;
    std::string statusText;
    std::string boxText;  // empty for a cancel: it shows in the status line only
};
// Waits for the child when it still runs, logs its end and tidies up: the work folder goes
// after a package or a cancel (then stale temp folders under `sweepRoot` are swept as well,
// when it is not empty); after a failure it stays, with the log the box names.
PublishEnd finishPublishRun(PublishRun& run, const std::filesystem::path& sweepRoot);

}  // namespace documents
