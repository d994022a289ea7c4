/*
 * Applies two kinds of leftover environment work, each taken from the UI side as an optional and
 * skipped when there is none. The changes run inside a guarded step tied to the shell. The log
 * line comes last in each step, so it appears only when every call before it returned.
 */
#include "studio/live/environment_steps.h"

#include <optional>
#include <string>

#include "app/process/log_stream.h"
#include "live/edit_records.h"
#include "live/material_apply.h"
#include "renderer/renderer.h"
#include "studio/session/steps.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/lighting/environment_source_state.h"

void restoreHostEnvironmentMap(Renderer& renderer, StudioShell& shell) {
    const std::optional<std::string> folder = takeHostEnvironmentMapToRestore();
    if (!folder) return;
    runGuardedStep(SessionStep::HostEnvironment, shell, [&] {
        // Both passes use the same folder, and a throw from the first one keeps the second from
        // running.
        renderer.loadLiveEnvironment(*folder, true);
        renderer.loadLiveEnvironment(*folder, false);
        log_stream::writeLine("ENVIRONMENT SOURCE host map restored " + log_stream::escapeValue(*folder));
    });
}

void applyReattachedChanges(Renderer& renderer, StudioShell& shell) {
    const std::optional<LiveDelta> delta = takeReattachDelta();
    if (!delta) return;
    const LiveDelta& d = *delta;
    runGuardedStep(SessionStep::Reattach, shell, [&] {
        // Every list is checked before any changes the scene.
        applyLiveMaterials(renderer, d.materials, true);
        // The true flag marks the checking pass. A throw here, say for a bad light, leaves before
        // the first call with false, so the materials are not changed without their lights.
        if (!d.assignments.empty()) renderer.applyLiveAssignments(d.assignments, true);
        if (!d.lights.empty()) renderer.applyLiveLights(d.lights, true);
        if (!d.visibility.empty()) renderer.applyLiveVisibility(d.visibility, true);
        if (!d.materials.empty()) applyLiveMaterials(renderer, d.materials, false);
        if (!d.assignments.empty()) renderer.applyLiveAssignments(d.assignments, false);
        if (!d.lights.empty()) renderer.applyLiveLights(d.lights, false);
        if (!d.visibility.empty()) renderer.applyLiveVisibility(d.visibility, false);
        log_stream::Line("LIVE REATTACH")
            .field("materials", d.materials.size())
            .field("assign", d.assignments.size())
            .field("lights", d.lights.size())
            .field("visibility", d.visibility.size())
            .write();
    });
}
