/*
 * Runs a piece of session work behind a catch-all and turns a failure into the report its step has
 * in a table. runGuardedStep catches the exception, keeps its message, looks up the row through
 * stepReaction and sends the text to the log, the error stream, the status line or a box. The
 * caller learns of the failure only from the false it gets back.
 */
#include "studio/session/steps.h"

#include <exception>
#include <iostream>

#include "app/process/log_stream.h"
#include "studio/session/shell.h"

const StepReaction& stepReaction(SessionStep step) {
    using K = StepReaction::Kind;
    // Rows are found by position, so they must stay in the order of SessionStep: Snapshot has the
    // value 11 and reads the twelfth row. A step added to the enum needs its row at the same
    // place, or the steps after it report with the wrong text.
    static const StepReaction table[] = {
        {K::Log, "SHADER WARMUP skipped: "},
        {K::Log, "EARLY RENDERER resize failed: "},
        {K::Log, "PERF profiling unavailable: "},
        {K::Log, "OBJECTS prefetch failed: "},
        {K::Log, "MATERIAL LISTER setup failed: "},
        {K::Log, "GPU RECOVERY live edits not replayed: "},
        {K::Box, "Material"},
        {K::Log, "MATERIAL INFO failed: "},
        {K::Box, "Lightmix"},
        {K::Status, "The host environment map could not be shown again: "},
        {K::Box, "Lights"},
        {K::Box, "Snapshot"},
        {K::Log, "SELECTION OUTLINE CAPTURE failed: "},
        {K::ErrorLog, "History viewport snapshot failed: "},
        {K::Log, "WB PICK failed: "},
        {K::Status, "Viewport denoiser unavailable: "},
        {K::Log, "PREVIEW HOST VIEW ignored: "},
        {K::Log, "HW2 VIEWPORT FEATURES failed: "},
        {K::Log, "IDLE MEMORY tick failed: "},
        {K::Silent, ""},
        {K::Log, "IDLE DENOISE paused tick failed: "},
        {K::Log, "INTERACTIVE RESIZE failed: "},
        {K::Log, "STATE TRANSITION apply failed: "},
        {K::Silent, ""},
        {K::Status, "Camera preview failed: "},
        {K::Status, "Live Link: re-attach could not apply the buffered changes: "},
    };
    return table[static_cast<int>(step)];
}

bool runGuardedStep(SessionStep step, StudioShell& shell, const std::function<void()>& work) {
    std::string message;
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        // Copied into a string because the exception, and the text it owns, is gone once the
        // handler ends.
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    // The report is made after the try block, so an exception thrown while reporting reaches the
    // caller.
    const StepReaction& r = stepReaction(step);
    switch (r.kind) {
    case StepReaction::Log:
        log_stream::writeLine(r.text + log_stream::escapeValue(message));
        break;
    case StepReaction::ErrorLog:
        std::cerr << r.text << message << std::endl;
        break;
    case StepReaction::Status:
        shell.setStatusMessage(r.text + message);
        break;
    case StepReaction::Box:
        shell.showError(r.text, message);
        break;
    case StepReaction::Silent:
        break;
    }
    return false;
}
