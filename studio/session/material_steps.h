#pragma once
// The session loop's material steps: a new selection answer of the renderer goes, with the hit
// layer's material info, to the material editor's selection handler, and so does the last
// selection again once live material edits changed what its layer shows; textures the texture
// service failed to load become material issues.

class Renderer;

namespace studio {

void followViewerSelection(Renderer& renderer);
void followLiveMaterialEdits(Renderer& renderer);
// The studio's clay settings reach the renderer every iteration (a changed word restarts it).
void handClayWord(Renderer& renderer);
void passTextureServiceIssues(Renderer& renderer);

}  // namespace studio
