#pragma once
// What the render job code and its card need from the studio around them, filled by the
// shell at start-up and faked by tests: the windows, the status bar, the live-edit journal's
// snapshot text and the desktop's opener. Members left empty do nothing. UI thread only.

#include "app/records/render_job.h"
#include "platform/wl/wl_types.h"
#include "ui/queue/render_job_arguments.h"

#include <filesystem>

#include <functional>
#include <string>

namespace render_queue {

struct RenderJobHost {
    std::function<wl::WindowHandle()> mainWindow;      // 0 when the studio has none
    std::function<wl::WindowHandle()> viewportWindow;  // 0 when hidden or absent
    std::function<void(const std::string& text)> setStatusMessage;
    // The running job's progress line, which the log window does not keep; empty: shown as a
    // status message.
    std::function<void(const std::string& text)> setStatusProgress;
    // The live edits made since the scene was opened, as the snapshot a child reads; empty
    // when there are none.
    std::function<std::string()> liveSnapshotText;
    // Opens a file or folder with the desktop's default program; false when it could not.
    std::function<bool(const std::string& target)> openWithDesktop;
    // The studio's settings a render job carries (texture limits, denoiser, light cache).
    std::function<RenderJobSettings()> jobSettings;
    // Pauses (or resumes) the viewport's tracing; answers whether it was paused before.
    std::function<bool(bool paused)> pauseViewport;
    // A saved still goes into the render history.
    struct HistoryEntry {
        std::filesystem::path file;
        RenderJobSpec spec;
        double seconds = 0, meanSamples = 0;
        std::uint32_t samples = 0;
        std::string caption;
    };
    std::function<void(const HistoryEntry&)> recordRenderInHistory;
    // A queue job's child ended: the queue run marks it and goes on.
    std::function<void(std::uint64_t queueIndex, bool saved, bool canceled)> queueJobEnded;
    // A queue job's child reports progress: its row reads "Rendering 40%".
    std::function<void(std::uint64_t queueIndex, double fraction)> queueJobProgress;
    // The Resume of a canceled animation's card: its job runs again and keeps its frames.
    std::function<void(const std::filesystem::path& sequence)> resumeAnimation;
    // A render outside the queue ended: a queue that waited for it starts.
    std::function<void()> startWaitingQueue;
    // The end of a run's summary, left pending while an in-studio render finished.
    std::function<void()> showQueueSummary;
};
RenderJobHost& renderJobHost();

}  // namespace render_queue
