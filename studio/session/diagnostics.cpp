/*
 * Gathers figures about the process, the adapter, Live Link and presentation, and turns them into
 * log lines, status values and automatic reports. The adapter query feeds the resource line, the
 * status snapshot and the scene statistics alike. Present incidents are taken from the renderer
 * and logged, and then sent if reports are on. The report switch and the last recorded host are
 * kept for the life of the process.
 */
#include "studio/session/diagnostics.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/process/log_stream.h"
#include "gpu/adapter_selection.h"
#include "gpu/vram_accounting.h"
#include "live/link/session.h"
#include "renderer/renderer.h"
#include "services/problem_report_step.h"
#include "services/report/report_flow.h"
#include "services/service_config.h"
#include "services/telemetry/recording.h"

namespace {

// Open descriptors stand for the process's handles; there are no GDI or USER objects here.
std::uint64_t openDescriptors() {
    // The count includes the descriptor opened to list the directory itself. If the directory
    // cannot be opened the answer is 0.
    std::error_code error;
    std::uint64_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// The process's own anonymous memory (its private bytes) in MiB.
std::uint64_t privateMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("RssAnon:")) continue;
        // The label "RssAnon:" is 8 characters long, and the extraction skips the blanks after it.
        // The kernel gives kB, so 2048 becomes 2 MiB; a status without that line gives 0.
        std::istringstream in(line.substr(8));
        std::uint64_t kb = 0;
        in >> kb;
        return kb >> 10;
    }
    return 0;
}

}  // namespace

GpuMemoryInfo selectedAdapterInfo() {
    GpuMemoryInfo info;
    const gpu::GpuSelection& selection = gpu::adapterSelection();
    // Without an adapter the name is empty and the figures are zero.
    if (!selection.adapter) return info;
    info.adapterName = selection.name;
    // Bytes to whole MiB, rounded down: 8589934592 becomes 8192.
    info.dedicatedMb = selection.dedicatedVideoMemory >> 20;
    sgpu::QueryVideoMemoryInfo local{};
    // A failed query leaves usage and budget at 0 while the name and dedicated size remain filled
    // in.
    if (selection.adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &local) >= 0) {
        info.usageMb = local.currentUsage >> 20;
        info.budgetMb = local.budget >> 20;
    }
    return info;
}

void logResourceUse(const std::string& tag) {
    log_stream::writeLine("RESOURCES " + tag + " handles=" + std::to_string(openDescriptors()) +
                          " gdi=0 user=0 private_mb=" + std::to_string(privateMb()) +
                          " vram_mb=" + std::to_string(selectedAdapterInfo().usageMb));
}

void applyLiveBaselineTimed(Renderer& renderer, const Asset& asset, const std::string& where) {
    const auto start = std::chrono::steady_clock::now();
    renderer.prepareLiveBaseline(asset);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log_stream::Line("LIVE BASELINE").text("where", where).field("ms", static_cast<long long>(ms.count())).write();
}

std::string studioStateLine(const std::string& tag, const StudioProject& p) {
    const auto g = [](double v) { return log_stream::formatDefault(v); };
    const CameraState& c = p.camera;
    // Lighting slots 10, 0 and 3 are printed as fov, exposure and sun; reordering that array would
    // silently mislabel them.
    return "STATE " + tag + " az=" + g(c.azimuth) + " el=" + g(c.elevation) + " dist=" + g(c.distance) +
           " focus=" + g(c.focus.x) + "," + g(c.focus.y) + "," + g(c.focus.z) + " roll=" + g(c.roll) +
           " fov=" + g(p.lighting[10]) + " exposure=" + g(p.lighting[0]) + " sun=" + g(p.lighting[3]) +
           " denoiser=" + (p.viewportDenoiser ? "1" : "0") + " bookmarks=" + std::to_string(p.cameras.size()) +
           " materials=" + std::to_string(p.materials.size()) + " lights=" + std::to_string(p.lightOverrides.size()) +
           " queue=" + std::to_string(p.renderQueue.size());
}

StudioStatusSnapshot captureStatusSnapshot(const LiveLinkSession& session, std::int32_t detail) {
    StudioStatusSnapshot s;
    s.memory = selectedAdapterInfo();
    // The first matching test decides, and the numbers are not in order of progress. A listening
    // session without a scene key gives 4 even if a client is connected.
    s.liveLinkState = !session.listening()        ? 0
                      : session.sceneKey().empty() ? 4
                      : !session.connected()       ? 1
                      : session.handshakeDone()    ? 3
                                                   : 2;
    s.liveLinkPort = session.port();
    s.detail = detail;
    return s;
}

std::string takePresentReport(Renderer& renderer) { return renderer.takePresentReport(); }

// Only the first character counts: "0" and "01" turn reports off, while an unset, empty or "false"
// value leaves them on.
bool presentReportEnabledFrom(const char* value) { return !(value && value[0] == '0'); }

bool presentReportEnabled() {
    static const bool enabled = presentReportEnabledFrom(std::getenv("HALCYTE_PRESENT_REPORT"));
    return enabled;
}

std::string presentIncidentLine(const std::string& report, bool reportsOn) {
    // For a one-line report find gives npos, and substr then keeps the whole text.
    return "PRESENT INCIDENT " + report.substr(0, report.find('\n')) + (reportsOn ? "" : " (report off)");
}

void noteLiveLinkHost(const LiveLinkSession& link, std::string& lastHost) {
    std::string host = link.hostName();
    if (host == lastHost) return;
    lastHost = std::move(host);
    // An empty host is remembered too, so the same host linking again sets the step again.
    if (lastHost.empty()) return;
    problem_report::setStep("Live Link session");
    // One usage event per host that differs from the last one this process linked with.
    static std::string lastRecorded;
    // This memory outlasts the caller's lastHost. Blender, none, Blender records one event;
    // Blender, 3ds Max, Blender records three.
    if (lastHost == lastRecorded) return;
    lastRecorded = lastHost;
    telemetry::recordEvent("live_link", {{"host", liveLinkHostWord(lastHost)}});
}

std::string liveLinkHostWord(const std::string& host) {
    return host == "3dsmax" || host == "blender" ? host : "other";
}

problem_report::Draft presentIncidentDraft(const std::string& report) {
    problem_report::Draft draft;
    draft.kind = problem_report::ProblemKind::render;
    // "PRESENT STALL" or "PRESENT STALE": one key per kind of incident, whatever its counters.
    const std::size_t second = report.find(' ', report.find(' ') + 1);
    draft.summary = report.substr(0, std::min(second, report.find('\n')));
    draft.details = report;
    return draft;
}

void logPresentIncident(Renderer& renderer) {
    // The report is taken before the switch is looked at, so an incident reaches the log even with
    // reports off.
    const std::string report = takePresentReport(renderer);
    if (report.empty()) return;
    const bool reportsOn = presentReportEnabled();
    log_stream::writeLine(presentIncidentLine(report, reportsOn));
    if (!reportsOn) return;
    try {
        // Loading the configuration sits inside the try as well, so its exceptions are also
        // swallowed.
        problem_report::sendAutomatically(loadServiceConfig("studio"), presentIncidentDraft(report));
    } catch (...) {
        // A failed report never disturbs the frame.
    }
}

SceneStatisticsProvider sceneStatisticsProviderFor(Renderer& renderer) {
    // The callback holds a bare reference, so it must not be called once the renderer is gone.
    return [&renderer] {
        SceneStatistics s;
        renderer.sceneStatistics(s);
        const GpuMemoryInfo memory = selectedAdapterInfo();
        s.vramUsed = memory.usageMb;
        s.vramBudget = memory.budgetMb;
        s.gpuName = memory.adapterName;
        if (isSceneStatisticsOpen()) {
            vram_accounting::Snapshot census;
            s.vramSnapshot = renderer.logVramBreakdown(census, "statistics");
            s.hasVramSnapshot = true;
        }
        return s;
    };
}
