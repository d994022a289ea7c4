#pragma once
// The session's environment-source steps of each loop pass: the host map the studio gave
// way to is loaded again, and the changes re-attached tabs hand back are applied.

class Renderer;
class StudioShell;

void restoreHostEnvironmentMap(Renderer& renderer, StudioShell& shell);
void applyReattachedChanges(Renderer& renderer, StudioShell& shell);
