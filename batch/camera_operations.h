#pragma once
// The small operations on saved cameras and camera groups that activation, the camera
// commands, the looks and the renders share: the four scene-state slots, a camera's group,
// the scene states a camera really uses, its effective look, and the physical exposure.
// Plain functions without state.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/scene_state.h"

namespace cameras {

// Slots 0 to 3: scene, lighting, layout and materials state. A slot above 3 means slot 3.
std::string& sceneStateSlot(CameraBookmark& camera, unsigned slot);
const std::string& sceneStateSlot(const CameraBookmark& camera, unsigned slot);
void setSceneStates(CameraBookmark& camera, const std::array<std::string, 4>& names);
// The scene-state parts a slot stands for: 31, 7 (environment, lights, post), 8, 16.
std::uint8_t slotPartMask(unsigned slot);

// The group whose name equals the camera's `group` ignoring case (the first in project
// order), or null; a camera with an empty `group` has none.
const CameraGroup* findGroup(const CameraBookmark& camera, const std::vector<CameraGroup>& groups);

// How a camera's resolved scene states came about.
enum CameraBinding : int { kBindingNone = 0, kBindingOwn = 1, kBindingGroup = 2, kBindingMixed = 3 };
// "none", "own", "group" or "mixed".
const char* bindingWord(int binding);

// The four names the camera uses: its own, and for each empty slot its group's, unless the
// camera's own scene state (slot 0) already carries a part of that slot. `groupBits` gets
// bit 1 << slot for each slot taken from the group.
std::array<std::string, 4> resolveCameraSceneStates(const CameraBookmark& camera,
                                                    const std::vector<CameraGroup>& groups,
                                                    const std::vector<SceneState>& states, int* binding = nullptr,
                                                    unsigned* groupBits = nullptr);

// Bits of applyEffectiveLook's answer.
inline constexpr unsigned kLookEnvironment = 1, kLookPost = 4;

// Writes the camera's look, each part its own or else its group's, into `settings` (the
// environment words, and the sun into `sun` when given; the post words with 59 to 62).
unsigned applyEffectiveLook(const CameraBookmark& camera, const std::vector<CameraGroup>& groups,
                            LightingSettings& settings, SunLocation* sun = nullptr);

// The camera as it leaves the studio: without looks, or (bake) with each part it lacks
// taken from its group.
CameraBookmark copyEffectiveCameraLook(CameraBookmark camera, const std::vector<CameraGroup>& groups, bool bake);

// In physical exposure mode (word 59 at least 0.5) and unless suppressed, word 0 becomes the
// exposure of the f-number, shutter and ISO words; true when it changed.
bool physicalCameraExposureEv(LightingSettings& settings, bool suppress);

// A name that begins with "[Home]" (exact case).
bool isHomeCameraName(const std::string& name);

}  // namespace cameras
