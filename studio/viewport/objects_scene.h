#pragma once
// Hooks the Objects tab up to the studio: the studio calls it makes (status, tools, side tabs)
// and, once the renderer holds a scene, the scene's objects model with the renderer's
// visibility, bounds, outline and instance count.

#include "scene/scene_objects.h"

class Renderer;
struct StudioProject;

// Takes over the project's hidden, renamed and deleted objects and installs the model with the
// renderer's calls; the hidden objects are applied without an undo step.
void bindStudioObjectsScene(Renderer& renderer, SceneObjects model, const StudioProject& project);
// Clears the model when the session's renderer goes.
void unbindStudioObjectsScene();
// A viewport selection at a point (a Ctrl+click): the instance under it goes to the Objects
// tab, as a pending pick's result or mirrored as the tab's selection.
void selectStudioObjectAt(int x, int y);
// The object pick at a viewport point: the instance under it goes to the Objects tab's pending
// pick (or, when none waits, is mirrored as a viewport selection).
void pickStudioObjectAt(int x, int y, bool add);
// Right after a frame is presented: the time since the last visibility change
// ("OBJECTS FRAME after_toggle_ms=").
void objectsFramePresented();
