#pragma once
// The running render job's record and slot, and the queue server's state: what the job code
// fills, its watcher updates and its completion reads. UI thread only.

#include "app/records/render_job.h"
#include "ui/queue/render_job_output.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace render_queue {

constexpr std::uint64_t kNoQueueIndex = ~std::uint64_t{0};

struct RenderJobChild {
    int pid = -1;        // the direct child (its group), or the queue server for a server job
    int outputFd = -1;   // the child's output, or the server's
    std::uint64_t queueIndex = kNoQueueIndex;
    std::filesystem::path jobFile, output, stopFile, liveSnapshotFile, logFile;
    bool isSequence = false;
    RenderJobSpec spec;
    RenderJobOutput lines;  // what its output reported
    std::string pending;    // output bytes not yet ended by a line feed
    bool viewportWasPaused = false;
    std::uint64_t startTick = 0, statusTick = 0, rowTick = 0, lastOutputTick = 0;
    std::shared_ptr<std::ofstream> log;
    bool stopRequested = false;   // Stop and save was asked for
    bool viaQueueServer = false;
    std::string argumentLine;     // the line the job log starts with
};
std::optional<RenderJobChild>& activeRenderChild();

// The long-lived queue server child.
struct QueueServer {
    int pid = -1, inputFd = -1, outputFd = -1;
    std::uint32_t jobLines = 0;
    bool running = false;
};
QueueServer& queueServer();

// Completed fraction of the running child, 0..1.
double renderJobProgress();

}  // namespace render_queue
