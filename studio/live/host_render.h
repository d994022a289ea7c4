#pragma once
// A render the Live Link host orders ("render"): logged, refused while the studio renders,
// and otherwise set up through the render settings panel's size, output and samples fields.

struct HostRenderRequest;
class StudioShell;

void handleHostRenderRequest(const HostRenderRequest& request, StudioShell& shell);
