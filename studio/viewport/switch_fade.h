#pragma once
// The scene-switch hand-over: the kept frame (the old renderer's last picture, painted by
// the viewport while the next renderer starts) and the switch fade that raises the new
// renderer's composition opacity from 0 to 1 over it, after a gate of a few samples.
// Process-wide state of the UI thread; it outlives one session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "platform/wl/wl_types.h"

// What the hand-over needs of a renderer (the studio's renderer answers through an adaptor;
// tests hand in their own).
class FadeSource {
public:
    virtual ~FadeSource() = default;
    // The displayed picture, 8-bit BGRX rows top-down, and its size.
    virtual std::vector<std::uint8_t> readPixels(std::uint32_t& width, std::uint32_t& height) = 0;
    // False when the renderer presents without a composition layer.
    virtual bool setCompositionOpacity(float opacity) = 0;
    virtual std::uint32_t samples() const = 0;
    virtual std::optional<CameraState> lastDrawnCamera() const = 0;
};

struct KeptFrame {
    bool shown = false;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
    wl::WindowHandle window = 0;
    std::chrono::steady_clock::time_point capturedAt{};
};

struct SwitchFade {
    bool active = false;
    std::chrono::steady_clock::time_point startedAt{};
    double progress = 0;
    std::optional<CameraState> fadeCamera;
    bool opacityOverridden = false;
    bool gateStarted = false, gateReleased = false;
    std::chrono::steady_clock::time_point gateStartedAt{}, lastStartSeen{};
};

namespace switch_fade {

KeptFrame& keptFrame();
SwitchFade& fade();
// The clock of the hand-over (tests hand in their own; empty restores the steady clock).
void setClock(std::function<std::chrono::steady_clock::time_point()> clock);

// Switches, read once per process.
double switchFadeMs();             // HALCYTE_SWITCH_FADE_MS, default 2000
bool keptFrameGuardEnabled();      // HALCYTE_KEPT_FRAME_GUARD
bool keptFrameSyncEnabled();       // HALCYTE_KEPT_FRAME_SYNC
bool keptFrameViewEnabled();       // HALCYTE_KEPT_FRAME_VIEW
bool switchKeepsViewEnabled();     // HALCYTE_SWITCH_KEEPS_VIEW
bool keepShellEnabled();           // HALCYTE_KEEP_SHELL
bool textureHandoffEnabled();      // HALCYTE_TEXTURE_HANDOFF
int fl2BackgroundMode();           // HALCYTE_FL2_BACKGROUND: -1 automatic, 0 off, 1 on
// Forgets the switches read (tests change the environment between cases).
void resetSwitchesForTests();

// Equal when every word is equal as the record stores it (a NaN makes them differ).
bool cameraEquals(const CameraState& a, const CameraState& b);

// Installs a picture as the kept frame, or blends it into a running fade's kept picture
// (p × new + (1 − p) × kept) when the sizes agree; a picture of another size replaces it.
void keepPicture(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, wl::WindowHandle window);
void releaseKeptFrame();

// Captures `source`'s picture as the kept frame of `viewport` and starts a fade.
void startSwitchFade(FadeSource& source, wl::WindowHandle viewport, const std::string& reason);
// The same from the running session's picture and viewport (a change of the scene's light
// outside a switch); nothing while no session runs.
void startSessionFade(const std::string& reason);
// After every drawn frame and paused iteration: advances the gate and the fade; releases
// the kept frame at the end. `paused`: the user paused rendering.
void updateSwitchFade(FadeSource* source, bool paused);
// Before a draw: a live camera that differs from the fade's ends the fade at once.
void dropSwitchFadeOnCameraChange(FadeSource& source);
// "FL SWITCH STEP <name> ms=" while a kept frame is shown.
void logSwitchStep(const char* name);
// The kept picture is on screen before the old renderer's layer goes away.
void syncKeptFrame();
// What clears the status bar's activity when the kept frame goes (the shell installs it).
void setActivityClear(std::function<void()> clear);

// Pixels of the kept frame stretched to a width x height client area (0x00RRGGBB).
std::vector<std::uint32_t> stretchKeptFrame(const KeptFrame& frame, int width, int height);

}  // namespace switch_fade
