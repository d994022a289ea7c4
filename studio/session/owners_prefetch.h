#pragma once
// The scene owners model (who owns which instances, for the Objects panel and the gizmo),
// read on a background thread as soon as a scene is read, so that the opening finds it
// ready once the renderer holds the scene.

#include <filesystem>

#include "scene/scene_objects.h"

class Asset;
class StudioShell;

// Starts reading the owners of `scene` unless a read for this very scene is running already.
void startOwnersPrefetch(const Asset& scene, const std::filesystem::path& scenePath);
// The owners of `scene`: the prefetched model when its read belongs to this scene and
// succeeded, else read now. Logs "OBJECTS LOAD source=… items=… ms=…", with " prefetched=1"
// when prefetched and " note=…" when the owners file was not used as it stands.
SceneObjects takeSceneOwners(const Asset& scene, const std::filesystem::path& scenePath, StudioShell& shell);
