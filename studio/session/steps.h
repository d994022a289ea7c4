#pragma once
// The session's guarded steps: a step that fails is reported its own way (a log line, an
// error line, the status line or an error box) and the session goes on without its effect.

#include <functional>
#include <string>

class StudioShell;

enum class SessionStep {
    ShaderWarmup,       // log "SHADER WARMUP skipped: "
    EarlyResize,        // log "EARLY RENDERER resize failed: "
    Profiling,          // log "PERF profiling unavailable: "
    ObjectsPrefetch,    // log "OBJECTS prefetch failed: "
    MaterialLister,     // log "MATERIAL LISTER setup failed: "
    RecoveryReplay,     // log "GPU RECOVERY live edits not replayed: "
    MaterialOverrides,  // box "Material"
    MaterialInfo,       // log "MATERIAL INFO failed: "
    LightOverrides,     // box "Lightmix"
    HostEnvironment,    // status "The host environment map could not be shown again: "
    ViewerLights,       // box "Lights"
    Snapshot,           // box "Snapshot"
    SelectionOutline,   // log "SELECTION OUTLINE CAPTURE failed: "
    HistorySnapshot,    // error log "History viewport snapshot failed: "
    WbPick,             // log "WB PICK failed: "
    DenoiserSwitch,     // status "Viewport denoiser unavailable: "
    HostView,           // log "PREVIEW HOST VIEW ignored: "
    ViewportFeatures,   // log "HW2 VIEWPORT FEATURES failed: "
    IdleMemory,         // log "IDLE MEMORY tick failed: "
    IdleTextures,       // silent
    IdleDenoise,        // log "IDLE DENOISE paused tick failed: "
    InteractiveResize,  // log "INTERACTIVE RESIZE failed: "
    StateTransition,    // log "STATE TRANSITION apply failed: "
    ProblemReport,      // silent
    CameraThumbnail,    // status "Camera preview failed: "
    Reattach,           // status "Live Link: re-attach could not apply the buffered changes: "
};

struct StepReaction {
    enum Kind { Log, ErrorLog, Status, Box, Silent };
    Kind kind;
    const char* text;  // the line's or status's prefix, or the box's caption
};

const StepReaction& stepReaction(SessionStep step);

// Runs `work`; on an exception reacts as the step's row says. True when it succeeded.
bool runGuardedStep(SessionStep step, StudioShell& shell, const std::function<void()>& work);
