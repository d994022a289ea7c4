#pragma once
// The process-wide record of the studio shell: its windows and controls, the live
// copies it takes from the project, one-shot requests and the build's memory. Only the
// UI thread reads or writes it.

#include "app/records/studio_project.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "studio/shell/stage_clock.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_chrome.h"
#include "studio/shell/studio_shell.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace studio {

// One row of the lighting slider table.
struct SliderSpec {
    const char* label;
    int word;
    int minimum, maximum;
    float scale;
    const char* unit;
    wl::WindowHandle row = 0;
    const char* altLabel = nullptr;
};
inline constexpr std::size_t kSliderRows = 20;
std::array<SliderSpec, kSliderRows>& lightingSliderTable();

// Command ids the shell itself knows.
namespace cmd {
inline constexpr int kCancel = 2, kExit = 108, kHomeCamera = 109, kSaveProject = 110, kOpen = 111,
                     kSnapshot = 112, kCancelHq = 114, kStopAndSave = 115, kHqRender = 118, kQuickGuide = 120, kPause = 107,
                     kRenderSettingsBar = 124, kLeftTab0 = 201, kRightTab0 = 301, kObjectsTab = 2700,
                     kOpenLog = 864, kUndo = 930, kRedo = 931, kUndoAlt = 503, kRedoAlt = 504,
                     kSceneStateApply = 3701, kSceneStateStep = 3702, kSaveSettings = 3602, kRecent0 = 3610,
                     kDenoiserToggle = 541, kSelectionOutline = 3200, kPublish = 2960, kCreateCamera = 400,
                     kUpdateCamera = 402, kFlightRecord = 4200;
}

struct StudioShellState {
    // Windows.
    wl::WindowHandle main = 0, viewport = 0, statusWindow = 0, helpLabel = 0, exposureRow = 0;
    wl::WindowHandle pauseButton = 0, homeButton = 0, renderSettingsButton = 0, denoiserButton = 0,
                     performanceButton = 0, beautyLabel = 0;
    std::array<wl::WindowHandle, 3> leftTabs{};
    std::array<wl::WindowHandle, 5> rightTabs{};  // Environment, Materials, Lights, States, Objects
    wl::Font uiFont = 0;
    std::vector<wl::Font> retiredFonts;
    std::unique_ptr<StatusBar> statusBar;
    std::unique_ptr<StudioChrome> chrome;
    float uiScale = 1.0f;

    // Tabs and pages.
    int leftTab = 0, rightTab = 0;
    bool hqPage = false;

    // Live copies of the project.
    std::filesystem::path scenePath, hostDocumentPath;
    std::string documentIdentity;
    LightingSettings lighting;
    CameraState* camera = nullptr;
    float fieldOfViewMirror = 45.0f;
    std::vector<CameraBookmark> cameras;
    std::vector<CameraGroup> cameraGroups;
    // The pose the scene opened with (Home without a "[Home]" card) and the "Camera N" counter.
    CameraState homeCamera;
    float homeFieldOfView = 45.0f;
    std::uint32_t cameraNameCounter = 1;
    std::uint32_t outputWidth = 0, outputHeight = 0;
    bool viewportDenoiser = true, fsrUpscaler = true, oidnDenoiser = true, autoExposure = false, vsync = false;
    int viewportPerformance = 1;
    HostExposure hostExposure;
    bool useHostExposure = false, interiorScene = false;
    // The live sun location the Environment tab edits.
    SunLocation sunLocation;
    bool startExposureFromRule = false, startExposureFromHost = false;
    unsigned materialCount = 1;
    // The project records the panels edit in place (motion blur, clipping, scene states).
    StudioProject panelProject;
    std::filesystem::path currentProjectPath;

    // Selections and one-shot requests.
    std::optional<StudioProject> switchRequest;
    bool switchRequestTaken = false;
    std::string statusMessage;
    std::uint64_t statusMessageExpiry = 0;
    std::string statusActivity;
    int statusActivityProgress = -1;
    std::string workingText;
    std::uint32_t lastSamples = 0;
    bool paused = false;

    // Flags the window procedure reads.
    bool userActed = false, queueRenderRunning = false, hqRenderRunning = false;
    bool closeAsking = false, closeReplaced = false, sceneChange = false;
    bool viewportOwnsKeyboard = false;
    bool renderLockedBySession = false;

    // Build memory.
    StageClock clock;
    bool carriedClose = false;
    wl::WindowPlacement placement;
    bool placementKnown = false;

    // Handlers the session and panels appended to the command chain.
    std::vector<ShellCommandHandler> handlers;
};

StudioShellState& shellState();
// The host document the scene folder's bindings name; empty when none.
std::filesystem::path hostDocumentOf(const StudioProject& project);
// The text that names the open document: the host document, else the scene.
std::string documentIdentityOf(const std::filesystem::path& hostDocument, const StudioProject& project);
// Clears what a scene starts without: the switch request, pause, the high-quality page, the
// queue flags and the status texts (the empty state and the tabs are the caller's).
void resetSceneFlags(StudioShellState& s);
// Takes the project into the live state: paths and document identity, lighting, denoisers and
// exposure, cameras (with the "[Home] Original Camera" bookmark when a scene's project has
// none), queue, vsync and performance, the material count and the live camera.
void takeProject(StudioShellState& s, CameraState& camera, const StudioProject& project, unsigned materialCount);

// The shell's timer that records the document clean after a quiet start.
inline constexpr std::uintptr_t kShellSettleTimer = 21073;
// Messages of the shell.
inline constexpr std::uint32_t kMsgCameraCard = wl::WM_APP + 0x19, kMsgDpiRelayout = wl::WM_APP + 0x1C,
                               kMsgOpenFile = wl::WM_APP + 0x62, kMsgHostReplaces = 0xDA51,
                               kMsgStopOrbit = wl::WM_APP + 1;

}  // namespace studio
