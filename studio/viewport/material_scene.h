#pragma once
// Hooks the materials panels up to the renderer of the open scene: its viewer material
// layers, assignments and surface queries once the renderer holds a scene.

class Renderer;

// Binds the materials panels to the renderer and re-establishes the viewer materials.
void bindMaterialScene(Renderer& renderer);
// Unbinds when the session's renderer goes.
void unbindMaterialScene();
