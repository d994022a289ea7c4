#pragma once
// Small steps of the session loop: the section-plane push, the local orbit request, the
// session writer wait before a scene is read, and the project switch.

#include <filesystem>
#include <optional>

#include "app/records/section_plane.h"
#include "app/records/studio_project.h"

class Renderer;
class StudioShell;
struct SessionInputs;

// Every number of the plane is finite (a NaN plane never equals the renderer's).
bool sectionPlaneFinite(const SectionPlane& plane);
// Pushes the live plane when it differs from the renderer's; a non-finite plane is never
// pushed and is logged once (`logged` remembers it).
void pushSectionPlane(Renderer& renderer, const SectionPlane& live, bool& logged);

// True when "local-orbit.request" exists in `folder`; the file is taken (deleted).
bool takeLocalOrbitRequest(const std::filesystem::path& folder);

// Before a scene is read: waits (up to 10 minutes, asking it to hurry) while a session
// writer still writes its folder.
void waitBeforeReading(const std::filesystem::path& folder);

// A project the user asked to open: reads its scene; true when the session ends for it
// (`result` holds it). A scene that cannot be read leaves the session as it is, with the
// status line, the error line and the "Open project" box.
bool switchToProject(SessionInputs& in, StudioShell& shell, const StudioProject& current, StudioProject requested,
                     std::optional<StudioProject>& result);
