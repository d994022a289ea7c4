/*
 * Runs two MAXScript snippets around an interactive session and paints a fixed notice into its
 * bitmap. Starting sets a script global when it switched the Live Link on, and stopping reads that
 * global, so a link that was already running is left alone. The notice is repainted at the start
 * and on each render call.
 */
#include "active_shade.h"

#include "host/max_host/host_calls.h"
#include "notice.h"
#include "script_bridge.h"

namespace k4pentrax {

const char* const kActiveShadeNotice =
    "ActiveShade runs in the Halcyte window (Live Link).\n"
    "Object, geometry, material, light and camera edits follow live.\n"
    "Stop ActiveShade to end the Live Link.";

std::string activeShadeStartScript() {
    // The live call is a toggle, so it runs only when nothing is busy or live; otherwise it would
    // end a running link.
    return "(global K4Pentrax_ActiveShadeStarted = false\n"
           "if K4Pentrax_IsBusyOrLive == undefined then (messageBox \"Halcyte scripts are not loaded.\\n\\nPlease "
           "reinstall Halcyte.\" title:\"Halcyte\") else if not (K4Pentrax_IsBusyOrLive()) do (K4Pentrax_ToggleLive(); "
           "K4Pentrax_ActiveShadeStarted = true))";
}

std::string activeShadeStopScript() {
    return "(global K4Pentrax_ActiveShadeStarted\n"
           "if K4Pentrax_ActiveShadeStarted == true and K4Pentrax_IsBusyOrLive != undefined and "
           "K4Pentrax_IsBusyOrLive() "
           "do K4Pentrax_ToggleLive()\n"
           "K4Pentrax_ActiveShadeStarted = false)";
}

namespace {

void showNotice(ActiveShade& shade) {
    if (!shade.bitmap) return;
    drawNotice(shade.bitmap, kActiveShadeNotice);
    if (shade.renderManager && host_render_manager_update) host_render_manager_update(shade.renderManager);
}

}  // namespace

void beginActiveShade(ActiveShade& shade) {
    // Quiet mode skips the start script and its possible message box, but the notice is still
    // drawn.
    if (!(host_quiet_mode && host_quiet_mode())) runScriptOnMainThread(activeShadeStartScript());
    showNotice(shade);
}

void endActiveShade(ActiveShade&) {
    runScriptOnMainThread(activeShadeStopScript());
}

void renderActiveShade(ActiveShade& shade, void* bitmap) {
    try {
        // A null bitmap keeps the stored one, so the notice is redrawn there.
        if (bitmap) shade.bitmap = bitmap;
        showNotice(shade);
    } catch (...) {
    }
}

}  // namespace k4pentrax
