#pragma once
// The render workspace's panel: the render queue on the left (its rows, + Current view and
// + All cameras), the common settings of the next final render on the right (cameras,
// samples, time limit, size, aspect, quality, scene state, output, overwrite) and the Start
// and Cancel buttons in the top bar; and the commands of those controls. The studio fills
// the host. UI thread only.

#include "app/records/studio_project.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "ui/queue/high_quality_job.h"

#include <functional>
#include <optional>
#include <string>

namespace render_queue {

struct QueuePanelHost {
    std::function<wl::WindowHandle()> mainWindow;
    // The top bar, which holds the Start and Cancel buttons and hands their commands on.
    std::function<wl::WindowHandle()> topBar;
    std::function<bool()> workspaceShown;
    // Turns the render workspace on or off (the shell saves and restores its tabs and lays
    // the window out again).
    std::function<void(bool)> showWorkspace;
    std::function<void(const std::string&)> setStatus;
    std::function<bool()> sceneOpen;
    std::function<LiveScene()> liveScene;
    std::function<std::optional<StudioProject>()> captureProject;
    std::function<void(const CameraState&)> setLiveCamera;
    // The shell's routing lock while a queue runs.
    std::function<void(bool)> setQueueLock;
    // An in-studio final render starts (true) or ends: the shell greys what a render must
    // not change and enables Tools > Cancel high-quality render meanwhile.
    std::function<void(bool)> foregroundRender;
    // The output the panel proposes at first.
    std::function<std::filesystem::path()> defaultOutput;
    // The studio's output size follows the panel's size fields (0 x 0: 1920 x 1080).
    std::function<void(std::uint32_t, std::uint32_t)> setOutputSize;
};
QueuePanelHost& queuePanelHost();

// Creates the panel's controls on the main window (hidden until laid out in the workspace).
void buildRenderQueuePanel();
// A project's render choices into the panel: the cameras Start renders, the output size,
// the aspect preset, ratio and lock; and the panel's choices back into a project.
void applyFinalRenderSettings(const StudioProject& project);
void captureFinalRenderSettings(StudioProject& project);
// Forgets the controls (the shell destroys its children).
void releaseRenderQueuePanel();
// Places and shows the controls for a client area of W x H units (96 DPI).
void layoutRenderQueue(int W, int H, bool workspace);
// The rows, the header, the Start text and everything that follows the queue.
void refreshRenderQueuePanel();
// The settings texts that follow the saved cameras and groups (the cameras button, the
// summary), after the cards or groups were replaced.
void refreshRenderQueueCameraTexts();
// The panel's commands; 0 when the id is not the panel's, 1 handled (the shell refreshes
// its labels), 2 handled without that.
int handleRenderQueueCommand(int id, int code);

// The studio's foreground state while a final render draws in it: the panel's controls but
// Cancel greyed (and given back as they were after), and the shell's part.
void setForegroundRender(bool active);

// A render the host asked for: its size, samples (0 keeps the panel's), file (empty: a
// timestamped PNG in the cache's "unsaved-renders" folder, emptied first) and overwrite flag.
struct HostRenderOrder {
    std::uint32_t width = 0, height = 0, samples = 0;
    std::filesystem::path file;
    bool overwrite = true;
};
// Starts it as Start would with the panel set to the order, then puts the panel back; false
// when the panel is not built.
bool startHostRender(const HostRenderOrder& order);

// The render elements (bit n: element n) and output options of the panel's next final
// render, which the project saves.
struct PanelOutputSettings {
    std::uint32_t elementMask = 0;
    OutputOptions options;
};
PanelOutputSettings panelOutputSettings();
void setPanelOutputSettings(const PanelOutputSettings& settings);

// Paints the job cards and the render element rows; false for another control's item.
bool paintRenderQueueItem(const wl::DrawItemStruct& item);

// Start: the queue when it holds a job that is not saved, else one still of the current view.
void startHighQualityRender();
// An animation's job into the queue: it replaces queued jobs of the same output and, with
// `start`, runs at once when nothing else renders (else after the current job). Throws
// std::runtime_error with the sentence for the user when the queue refuses it.
void queueAnimationJobs(RenderQueueEntry entry, bool start);
// A camera group's cameras queued as "Group <name>" (one still each), then, with `start`, the
// queue started; false when the group does not exist or nothing was queued.
bool queueCameraGroup(const std::string& name, bool start);
// The render source follows a renamed camera group (an empty new name: the current camera).
void onCameraGroupRenamed(const std::string& oldName, const std::string& newName);

// The Output field's text; none while the panel is not built.
std::optional<std::string> queueOutputFieldText();
void setQueueOutputFieldText(const std::string& text);

}  // namespace render_queue
