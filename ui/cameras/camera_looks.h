#pragma once
// Per-camera looks: the one look state of the studio. With looks on, an edit of the
// environment or of exposure and colour while a saved camera is active goes into that
// camera's own look; activating a camera shows its own look, else its group's, else the
// shared values, which are held aside while a camera's look is on screen. UI thread only.
//
// The state is an ActiveViewLook: whether looks are on, the camera whose look is on screen
// (its name is the key; the index only serves while it is also the active card), and the
// held shared parts (a part is held while it has a value). A look is on screen while a part
// is held.

#include <cstddef>
#include <string>

#include "app/records/camera_records.h"
#include "app/records/view_look.h"

namespace cameras {

// Records and comparisons (of the stored bit patterns).
ViewLook makeViewLook(const LightingSettings& settings, const SunLocation& sun);
LightingSettings makePostLook(const LightingSettings& settings);
bool sameViewLookValues(const ViewLook& a, const ViewLook& b);
bool samePostLook(const LightingSettings& a, const LightingSettings& b);
bool sameLookSnapshot(const ActiveViewLook& a, const ActiveViewLook& b);

// Queries.
bool perCameraLooksEnabled();
bool lookOnScreen();
bool hasEffectiveLook(const CameraBookmark& camera, const std::vector<CameraGroup>& groups);
// The saved camera whose look is on screen, or -1.
int shownLookCameraIndex();
// The card of that camera shows what the viewport shows as far as looks go.
bool cardLookShown(std::size_t index);
// Looks are on, and a look is on screen or that camera has one.
bool cameraLookSwitchNeeded(std::size_t index);

// Shows that camera's effective look; true when something was applied.
bool enterCameraLook(std::size_t index);
// Puts the shared look back (logs LEAVE); true when a look was on screen.
bool leaveCameraLook();
// The core of leaving, without a log line.
void restoreSharedLook();
// Writes the held shared values into a copy (project capture, renders).
void putSharedLookInto(LightingSettings& settings, SunLocation* sun);
// At the end of every undo step, with the step's baseline in saved form: records a changed
// environment or exposure into the active camera's look; true when it did.
bool editCameraLook(const LightingSettings& baseline, const SunLocation& baselineSun);
// A new saved camera appended from the current view receives the look on screen.
void giveNewCameraLook(std::size_t index);
// The host takes over the environment ("host values", "host delta").
void hideCameraLookForHost(const std::string& reason);
// Shows the active camera's look again after its stored look changed.
void reenterActiveCameraLook(const std::string& reason);
// A project was taken (looks on or off by its "cameraEnvironments").
void initCameraLooks(bool enabled);
// A camera's stored look changed: its thumbnail goes, the lister follows.
void invalidateCameraCard(std::size_t index);

// The one-step flags of the capture.
void noteCameraSwitch();  // activation: the next capture is skipped
void markStateSwitch();   // a scene-state switch opened
void clearLookSwitchFlags();  // an outermost undo step opened

// The look state as undo keeps it (key 277), and its restore (the live settings untouched).
ActiveViewLook takeCameraLookSnapshot();
void installCameraLookSnapshot(const ActiveViewLook& snapshot);

}  // namespace cameras
