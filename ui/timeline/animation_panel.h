#pragma once
// The animation panel: the process's one panel timeline (the copy the timeline editor edits
// and every captured project takes), the editor in the animation bar at the bottom of the
// studio, the bar's visibility ("animationBar" viewer setting), its commands and playback
// from the keyboard. It reaches the shell through AnimationPanelHost, which the studio fills
// and tests fake. UI thread only.

#include "app/records/animation_timeline.h"
#include "app/records/studio_project.h"
#include "platform/wl/wl_types.h"
#include "ui/timeline/timeline_editor.h"

#include <functional>
#include <memory>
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
};
AnimationPanelHost& animationPanelHost();

struct AnimationPanelState {
    AnimationTimeline timeline;
    int barVisibleCache = -1;  // -1 not read yet, 0 hidden, 1 shown
    std::unique_ptr<TimelineEditor> editor;
    bool expandedPreference = false;  // kept across panel rebuilds within the process
    bool applyGuard = false;
    bool cameraAppliedByTimeline = false;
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
bool isAnimationBarVisible();
void setAnimationBarVisible(bool visible);
void showAnimationBar();

}  // namespace timeline
