#pragma once
// The session's diagnostic lines: resource use, the studio state of a project, and the
// status snapshot of GPU memory and Live Link the status bar shows.

#include <cstdint>
#include <string>

#include "app/process/scene_statistics.h"
#include "app/records/studio_project.h"
#include "services/report/report_draft.h"

class Asset;
class LiveLinkSession;
class Renderer;

struct GpuMemoryInfo {
    std::string adapterName;
    std::uint64_t usageMb = 0, budgetMb = 0, dedicatedMb = 0;
};

// The adapter the renderers use: its name, local memory use and budget, dedicated memory.
GpuMemoryInfo selectedAdapterInfo();

// "RESOURCES <tag> handles=<n> gdi=0 user=0 private_mb=<n> vram_mb=<n>".
void logResourceUse(const std::string& tag);
// Takes the renderer's live-edit baseline of the scene it built from `asset` and logs
// "LIVE BASELINE where=<where> ms=<whole milliseconds taken>".
void applyLiveBaselineTimed(Renderer& renderer, const Asset& asset, const std::string& where);
// The "STATE <tag> az= el= dist= focus=x,y,z roll= fov= exposure= sun= denoiser= bookmarks=
// materials= lights= queue=" line of a project.
std::string studioStateLine(const std::string& tag, const StudioProject& project);

struct StudioStatusSnapshot {
    float fps = -1, samples = -1;
    GpuMemoryInfo memory;
    std::int32_t liveLinkState = 0;  // 0 closed, 4 no scene key, 1 no client, 2 connected, 3 handshake done
    std::int32_t liveLinkPort = 0;
    std::int32_t detail = 0;
};
StudioStatusSnapshot captureStatusSnapshot(const LiveLinkSession& session, std::int32_t detail);

// The renderer's pending present-incident text, taken (empty when none).
std::string takePresentReport(Renderer& renderer);
// Present incidents become problem reports unless HALCYTE_PRESENT_REPORT begins with "0"
// (`value` is the variable's text, null when unset); presentReportEnabled reads it once.
bool presentReportEnabledFrom(const char* value);
bool presentReportEnabled();
// "PRESENT INCIDENT <the report's first line>", with " (report off)" when reports are off.
std::string presentIncidentLine(const std::string& report, bool reportsOn);
// The automatic render report of a present incident: its first two words ("PRESENT STALL",
// "PRESENT STALE") as the summary and the whole text as the details.
problem_report::Draft presentIncidentDraft(const std::string& report);
// The frame's present incident, when the renderer noted one, goes to the log and, while
// present reports are on, leaves as an automatic report.
void logPresentIncident(Renderer& renderer);
// The Live Link host a frame sees: a host other than `lastHost` is remembered, and a linked
// one names the process's step ("Live Link session").
void noteLiveLinkHost(const LiveLinkSession& link, std::string& lastHost);
// The host word of a "live_link" usage event: "3dsmax", "blender" or "other".
std::string liveLinkHostWord(const std::string& host);

// The scene statistics of the session's renderer with the adapter's memory figures, and the
// itemised video-memory breakdown while the statistics dialog is open (a "VRAM BREAKDOWN
// reason=statistics" line each time); the session installs it while its renderer lives.
SceneStatisticsProvider sceneStatisticsProviderFor(Renderer& renderer);
