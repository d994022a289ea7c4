#pragma once
// The animation panel: the process's one panel timeline (the copy the timeline editor edits
// and every captured project takes), the editor in the animation bar at the bottom of the
// studio, the bar's visibility ("animationBar" viewer setting), its commands and playback
// from the keyboard. It reaches the shell through AnimationPanelHost, which the studio fills
// and tests fake. UI thread only.

#include "animation/host_animation_model.h"
#include "app/records/animation_timeline.h"
#include "app/records/studio_project.h"
#include "platform/wl/wl_types.h"
#include "app/records/view_look.h"
#include "ui/timeline/timeline_apply.h"
#include "ui/timeline/timeline_editor.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>
#include <string>

namespace timeline {

struct AnimationPanelHost {
    std::function<void(const std::string&)> setStatus;
    std::function<void()> relayout;  // lays the shell out at its current client size
    std::function<wl::WindowHandle()> mainWindow;
    std::function<wl::Font()> fieldFont;
    std::function<bool()> highQualityPageShown;
    std::function<bool()> liveCameraPresent;
    std::function<void(bool)> checkBarMenuItem;  // the View menu's "Animation timeline"
    // What applying the timeline writes; each may be empty (no camera, no lighting, the
    // panel's own sun date and shutter time).
    std::function<CameraState*()> liveCamera;
    std::function<LightingSettings*()> liveLighting;
    std::function<SunLocation*()> sunDate;
    std::function<float*()> shutterTime;
    std::function<void()> refreshSunReadout;
    std::function<void()> stopOrbit;  // tells the viewport to stop its automatic orbit
    std::function<std::optional<std::vector<LightOverride>>()> lightMixRows;  // none without the panel
    std::function<void(const std::vector<LightOverride>&)> restoreLightValues;
    std::function<void()> refreshFrameOverlayFov;
    std::function<void()> repaintPanels;
    std::function<void()> refreshAllLabels;
    std::function<bool()> keepViewOverHostTime;
    // Sends a shot's recorded flight to the host as an animated camera; the label names the host.
    std::function<void(std::size_t)> sendFlight;
    std::function<std::string()> sendFlightLabel;
};
AnimationPanelHost& animationPanelHost();

struct AnimationPanelState {
    AnimationTimeline timeline;
    int barVisibleCache = -1;  // -1 not read yet, 0 hidden, 1 shown
    std::unique_ptr<TimelineEditor> editor;
    bool expandedPreference = false;  // kept across panel rebuilds within the process
    bool applyGuard = false;
    bool cameraAppliedByTimeline = false;

    // Applying the timeline (timeline_apply.cpp).
    std::optional<double> lastTime;
    CameraView appliedPose;
    std::unordered_map<std::uint32_t, std::array<float, 12>> appliedTransforms;
    bool pendingFlag = false;
    std::vector<anim::InstanceTransform> pendingTransforms;
    std::vector<LiveLightEdit> pendingLights;
    std::uint64_t lastRepaintTick = 0;
    bool hasRepainted = false;
    std::optional<double> requestedHostFrame;
    bool hostTimeSync = false;
    std::optional<std::string> cardChoice;  // source of the saved camera the user activated
    std::string hostCameraName;             // the camera the host reported as active
    SunLocation sunDate;             // used when the studio has none of its own
    float shutterTime = 1.0f / 60;   // used when the studio has none of its own

    // Host animation and live precedence (host_animation.cpp).
    HostAnimationAssembly hostAnimationAssembly;
    LivePrecedenceState livePrecedence = anim::resetLivePrecedence();
    bool hostAnimationSeen = false;  // a host animation arrived since the panel was built
};
AnimationPanelState& animationPanelState();

// Builds the panel for a project: a copy of its timeline and a new editor in the main window.
void buildAnimationPanel(const StudioProject& project);
// Tears the panel down (the editor goes; the panel timeline stays).
void stopAnimationTimer();
void applyProjectTimeline(const StudioProject& project);
void setPanelTimeline(const AnimationTimeline& timeline);
void resetAnimationState();

// 0 while the high-quality page shows, without an editor or with the bar hidden; else 250
// expanded and 36 collapsed (design units).
int animationBarHeight();
// The height the bar will take once the panel is built (for sizing the viewport before the
// shell exists): 0 when hidden, else by the expanded preference.
int plannedAnimationBarHeight();
void layoutAnimationBar(int clientWidth, int clientHeight, int leftEdge, int rightReserve);
// 2 when the panel handled the command, else 0.
int animationPanelCommand(int id, int parameter);
void toggleAnimationPlayback();

// Which host camera drives playback (animation_camera_choice.cpp). The choice follows the
// saved camera the user activates unless HALCYTE_PLAYBACK_CAMERA_CHOICE starts with 0.
bool cardChoiceEnabled();
void setAnimationCardChoice(const std::string& source, bool isHomeCard);
void chooseAnimationCamera(bool force);
void warnPlayingWithoutCameraMotion();
bool isAnimationBarVisible();
void setAnimationBarVisible(bool visible);
void showAnimationBar();

}  // namespace timeline
