/*
 * Ties the closing call of an undo, hook, timing or drawing bracket to the end of a C++ scope.
 * Most guards here only close: the caller opens the bracket first and then creates the guard,
 * passing false or calling disarm() when nothing is to be closed. Guards in one scope close in
 * reverse order of creation. None can be copied, since a copy would close the same bracket twice.
 */
#pragma once
// Guards that close a bracket on every exit path, exceptions included. An armed guard
// does nothing once disarmed.

#include "platform/wl/dc.h"
#include "platform/wl/message_queue.h"
#include "ui/states/undo_brackets.h"

#include <chrono>

class UndoBracketGuard {
public:
    explicit UndoBracketGuard(bool armed = true) : armed_(armed) {}
    ~UndoBracketGuard() {
        if (armed_) endUndoStep();
    }
    void disarm() { armed_ = false; }
    UndoBracketGuard(const UndoBracketGuard&) = delete;
    UndoBracketGuard& operator=(const UndoBracketGuard&) = delete;

private:
    bool armed_;
};

// Ends a change that is kept out of the undo record; the matching start is the caller's.
class PreChangeSnapshotGuard {
public:
    explicit PreChangeSnapshotGuard(bool armed = true) : armed_(armed) {}
    ~PreChangeSnapshotGuard() {
        if (armed_) endUnrecordedChange();
    }
    void disarm() { armed_ = false; }
    PreChangeSnapshotGuard(const PreChangeSnapshotGuard&) = delete;
    PreChangeSnapshotGuard& operator=(const PreChangeSnapshotGuard&) = delete;

private:
    bool armed_;
};

// The gesture belongs to one control, so the handle is kept for the closing call.
class UndoGestureGuard {
public:
    UndoGestureGuard(wl::WindowHandle control, bool armed = true) : armed_(armed), control_(control) {}
    ~UndoGestureGuard() {
        if (armed_) endUndoGesture(control_);
    }
    void disarm() { armed_ = false; }
    UndoGestureGuard(const UndoGestureGuard&) = delete;
    UndoGestureGuard& operator=(const UndoGestureGuard&) = delete;

private:
    bool armed_;
    wl::WindowHandle control_;
};

// Drops the undo history when the scope ends rather than when the guard is made.
class UndoHistoryResetGuard {
public:
    explicit UndoHistoryResetGuard(bool armed = true) : armed_(armed) {}
    ~UndoHistoryResetGuard() {
        if (armed_) clearUndoHistory();
    }
    void disarm() { armed_ = false; }
    UndoHistoryResetGuard(const UndoHistoryResetGuard&) = delete;
    UndoHistoryResetGuard& operator=(const UndoHistoryResetGuard&) = delete;

private:
    bool armed_;
};

// Opens its own step in the constructor, unlike the guards above. The step object lives in the
// guard and is handed back to the closing call.
class StateSwitchStepGuard {
public:
    explicit StateSwitchStepGuard(const char* label, bool armed = true) : armed_(armed) { startStateSwitchStep(step_, label); }
    ~StateSwitchStepGuard() {
        if (armed_) endStateSwitchStep(step_);
    }
    void disarm() { armed_ = false; }
    StateSwitchStepGuard(const StateSwitchStepGuard&) = delete;
    StateSwitchStepGuard& operator=(const StateSwitchStepGuard&) = delete;

private:
    StateSwitchStep step_;
    bool armed_;
};

// Adds the milliseconds it lived to the per-frame UI work total.
class UiWorkTimer {
public:
    // The clock is read at construction, so the guard belongs ahead of the work to be measured.
    explicit UiWorkTimer(bool armed = true) : armed_(armed), start_(std::chrono::steady_clock::now()) {}
    ~UiWorkTimer();
    void disarm() { armed_ = false; }
    UiWorkTimer(const UiWorkTimer&) = delete;
    UiWorkTimer& operator=(const UiWorkTimer&) = delete;

private:
    bool armed_;
    std::chrono::steady_clock::time_point start_;
};

// Releases the hook and clears the installed flag together.
class ShellBuildHookGuard {
public:
    ShellBuildHookGuard(wl::HookHandle hook, bool armed = true) : hook_(hook), armed_(armed) {}
    ~ShellBuildHookGuard();
    void disarm() { armed_ = false; }
    ShellBuildHookGuard(const ShellBuildHookGuard&) = delete;
    ShellBuildHookGuard& operator=(const ShellBuildHookGuard&) = delete;

private:
    wl::HookHandle hook_;
    bool armed_;
};

// Draws the accent underline at the bottom of an owner-drawn item when it ends.
class AccentUnderlineGuard {
public:
    AccentUnderlineGuard(wl::Dc& dc, const wl::Rect& item, bool armed = true) : dc_(dc), item_(item), armed_(armed) {}
    ~AccentUnderlineGuard();
    void disarm() { armed_ = false; }
    AccentUnderlineGuard(const AccentUnderlineGuard&) = delete;
    AccentUnderlineGuard& operator=(const AccentUnderlineGuard&) = delete;

private:
    // Held by reference, so the drawing context must outlive the guard; the item rectangle is a
    // copy.
    wl::Dc& dc_;
    wl::Rect item_;
    bool armed_;
};
