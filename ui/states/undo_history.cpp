// The undo history: brackets, unrecorded changes and gestures turn the studio's edits into
// records by comparing snapshots; undo and redo write a record's values back. UI thread only.

#include "ui/states/undo_history.h"

#include <algorithm>
#include <optional>

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/states/undo_labels.h"

namespace {

using History = UndoHistoryState;

// To be called after each change of a depth or of the gesture's owner, or the counters show old
// values.
void mirrorDepths() {
    mutableUndoBracketCounts().stepDepth = undoHistoryState().depth;
    mutableUndoBracketCounts().unrecordedDepth = undoHistoryState().unrecordedDepth;
    mutableUndoBracketCounts().gestureControl = undoHistoryState().gestureOwner;
}

// The label as the log writes it: between double quotes, escaped.
std::string quotedLabel(const std::string& label) {
    std::string out = "\"";
    for (char c : log_stream::escapeValue(label)) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Removes the keys from every record of both lists; records left without keys go.
void forgetKeys(const std::vector<int>& keys) {
    // A record that kept such a key would, on undo, overwrite the outside change with an older
    // value.
    if (keys.empty()) return;
    for (std::vector<UndoRecord>* list : {&undoHistoryState().undo, &undoHistoryState().redo}) {
        for (UndoRecord& r : *list)
            for (int key : keys) {
                const auto at = std::find(r.keys.begin(), r.keys.end(), key);
                if (at == r.keys.end()) continue;
                r.keys.erase(at);
                r.before.erase(key);
                r.after.erase(key);
            }
        std::erase_if(*list, [](const UndoRecord& r) { return r.keys.empty(); });
    }
}

// Anything that changed outside brackets since the last commit leaves the history.
void syncBaseline() {
    // Compares with the last committed snapshot and then replaces it, so `committed` always holds
    // a value afterwards. The camera view is left out of the comparison.
    UndoSnapshot now = takeUndoSnapshot();
    if (undoHistoryState().committed) forgetKeys(diffUndoSnapshots(*undoHistoryState().committed, now, false));
    undoHistoryState().committed = std::move(now);
}

void commitRecord() {
    History& h = undoHistoryState();
    if (!h.open) return;
    // This hook may store the look in a camera card, so it must run before the snapshot is taken.
    // The card's key stays in the record, but is left out of the label so that the label names the
    // user's edit.
    const bool lookStored =
        undoStudioHooks().editCameraLook && undoStudioHooks().editCameraLook(h.baseline.settings, h.baseline.parts.sunPosition);
    UndoSnapshot now = takeUndoSnapshot();
    const std::vector<int> keys = diffUndoSnapshots(h.baseline, now, h.includeCameraView);
    if (!keys.empty()) {
        std::vector<int> labelKeys = keys;
        if (lookStored) std::erase(labelKeys, undo_key::kCameraCards);
        UndoRecord record;
        record.label = undoRecordLabel(labelKeys, h.label);
        record.keys = keys;
        record.before = captureUndoValues(h.baseline, keys);
        record.after = captureUndoValues(now, keys);
        record.context = h.context;
        // Timed by the input that made the step, not by when a busy studio got to it: two
        // quick steps of one row merge even when a long frame came between their handling.
        record.timeMs = wl::handledInputTimeMs();
        UndoRecord* last = h.undo.empty() ? nullptr : &h.undo.back();
        // Merging keeps the old `before` and moves `after` and the time on. Steps of one control
        // at 10000, 10500 and 11100 ms therefore become one record, since each comes less than 700
        // ms after the previous one.
        if (record.context && last && h.redo.empty() && last->context == record.context && last->keys == record.keys &&
            record.timeMs - last->timeMs < 700) {
            last->after = std::move(record.after);
            last->timeMs = record.timeMs;
        } else {
            h.undo.push_back(std::move(record));
            if (h.undo.size() > kUndoRecordLimit)
                h.undo.erase(h.undo.begin(), h.undo.begin() + static_cast<std::ptrdiff_t>(h.undo.size() - kUndoRecordLimit));
        }
        // A new edit starts from here, so the undone records no longer fit the studio's values.
        h.redo.clear();
        log_stream::writeLine("UNDO RECORD " + quotedLabel(h.undo.back().label) + " keys=" + std::to_string(keys.size()) +
                              " depth=" + std::to_string(h.undo.size()));
    }
    // The next syncBaseline compares with this snapshot and so does not take the recorded edit for
    // an outside change.
    h.committed = std::move(now);
    h.open = false;
    h.label.clear();
    h.baseline = UndoSnapshot{};
    refreshUndoButtons();
}

// Closes the open gesture (its bracket commits when it was the outermost).
void closeGesture() {
    // The owner is cleared before the bracket ends, so a gesture check made during the commit
    // finds nothing left to close.
    undoHistoryState().gestureOwner = 0;
    undoHistoryState().captureBound = false;
    ++mutableUndoBracketCounts().gesturesEnded;
    if (!undoHistoryState().applying) endUndoStep();
    mirrorDepths();
}

bool applyRecord(bool undo) {
    History& h = undoHistoryState();
    // A finished drag is committed first and so becomes the record to undo. If a bracket is still
    // open after that, the call is refused.
    closeStaleUndoGesture();
    if (h.depth > 0 || h.applying) return false;
    // Must come before the empty check: forgetting keys that changed outside can remove the last
    // record.
    syncBaseline();
    std::vector<UndoRecord>& from = undo ? h.undo : h.redo;
    if (from.empty()) {
        if (undoStudioHooks().setStatus) undoStudioHooks().setStatus(undo ? "Nothing to undo." : "Nothing to redo.");
        return false;
    }
    UndoRecord record = std::move(from.back());
    from.pop_back();
    applyUndoSnapshot(undo ? record.before : record.after);
    // Taken again after the values are written back, or the next sync would see the undo itself as
    // an outside change and forget its keys.
    h.committed = takeUndoSnapshot();
    if (undoStudioHooks().setStatus) undoStudioHooks().setStatus((undo ? "Undo: " : "Redo: ") + record.label);
    log_stream::writeLine((undo ? "UNDO APPLY " : "UNDO REDO ") + quotedLabel(record.label) +
                          " depth=" + std::to_string(h.undo.size()));
    if (undo) {
        record.context = 0;  // a redone record never merges with the next edit
        h.redo.push_back(std::move(record));
    } else {
        h.undo.push_back(std::move(record));
    }
    refreshUndoButtons();
    return true;
}

}  // namespace



// Only the outermost bracket takes a baseline. A nested one can add the camera view or supply a
// label that is still missing, but it cannot replace a label or drop the camera view.
void beginUndoStep(const char* label, bool includeCameraView, wl::WindowHandle context) {
    History& h = undoHistoryState();
    // Edits made while a record is being applied open no bracket, so undo does not record itself.
    if (h.applying) return;
    if (h.depth++ > 0) {
        if (h.open) {
            if (includeCameraView) h.includeCameraView = true;
            if (label && *label && h.label.empty()) h.label = label;
        }
        mirrorDepths();
        return;
    }
    syncBaseline();
    if (undoStudioHooks().resetCameraLookEditMarks) undoStudioHooks().resetCameraLookEditMarks();
    // `committed` was filled by syncBaseline just above, so it can be read without a check.
    h.baseline = *h.committed;
    h.label = label ? label : "";
    h.open = true;
    h.includeCameraView = includeCameraView;
    h.context = context;
    mirrorDepths();
}

void endUndoStep() {
    History& h = undoHistoryState();
    if (h.applying) return;
    ++mutableUndoBracketCounts().stepsEnded;
    // An end without an open bracket is counted but commits nothing; this also covers brackets
    // that clearUndoHistory dropped.
    if (h.depth == 0) return;
    if (--h.depth == 0) commitRecord();
    mirrorDepths();
}

void beginUnrecordedChange() {
    History& h = undoHistoryState();
    if (h.applying) return;
    // Inside an open bracket the change needs its own starting point, because the bracket's
    // earlier edits already differ from `committed`. Outside one, `committed` serves.
    if (h.unrecordedDepth++ == 0 && h.open) h.unrecordedBaseline = takeUndoSnapshot();
    mirrorDepths();
}

void endUnrecordedChange() {
    History& h = undoHistoryState();
    if (h.applying || h.unrecordedDepth == 0) return;
    ++mutableUndoBracketCounts().unrecordedEnded;
    if (--h.unrecordedDepth > 0) {
        mirrorDepths();
        return;
    }
    UndoSnapshot now = takeUndoSnapshot();
    if (h.open && h.unrecordedBaseline) {
        // Neither the history nor the open bracket records what the change did.
        const std::vector<int> keys = diffUndoSnapshots(*h.unrecordedBaseline, now, false);
        forgetKeys(keys);
        // Moving the new values into the bracket's baseline hides them from its commit: a key that
        // went from 1 to 2 now compares 2 with 2. An earlier edit of the same key in this bracket
        // is absorbed too.
        for (int key : keys) copySnapshotKey(h.baseline, now, key);
        h.unrecordedBaseline.reset();
    } else if (h.committed) {
        forgetKeys(diffUndoSnapshots(*h.committed, now, false));
        h.committed = std::move(now);
    } else {
        h.committed = std::move(now);
    }
    mirrorDepths();
    refreshUndoButtons();
}

void beginUndoGesture(wl::WindowHandle control, bool captureBound, bool controlIsContext) {
    History& h = undoHistoryState();
    if (h.applying) return;
    // One gesture at a time: a second control first closes, and so commits, the first one's.
    if (h.gestureOwner && h.gestureOwner != control) closeGesture();
    // A repeat from the same control opens no second bracket, which the single end could not
    // close.
    if (h.gestureOwner == control && control) {
        h.captureBound = captureBound;
        return;
    }
    h.gestureOwner = control;
    beginUndoStep(nullptr, false, controlIsContext ? control : 0);
    h.captureBound = captureBound;
    mirrorDepths();
}

void endUndoGesture(wl::WindowHandle control) {
    const History& h = undoHistoryState();
    if (!h.gestureOwner || (control && control != h.gestureOwner)) return;
    closeGesture();
}

void settleUndoGesture(wl::WindowHandle control, bool stillChanging) {
    const History& h = undoHistoryState();
    // Unlike endUndoGesture, control 0 closes nothing here.
    if (h.applying || control != h.gestureOwner || !control || stillChanging) return;
    closeGesture();
}

void closeStaleUndoGesture() {
    const History& h = undoHistoryState();
    if (!h.gestureOwner) return;
    // Only a gesture bound to the mouse capture outlives this check, and only while its control
    // holds the capture.
    if (h.captureBound && wl::getCapture() == h.gestureOwner) return;
    closeGesture();
}

bool undoStep() { return applyRecord(true); }
bool redoStep() { return applyRecord(false); }

void clearUndoHistory() {
    History& h = undoHistoryState();
    h.undo.clear();
    h.redo.clear();
    h.open = false;
    h.label.clear();
    h.baseline = UndoSnapshot{};
    // Brackets still open are dropped: their later ends find depth 0 and record nothing.
    h.depth = 0;
    h.unrecordedDepth = 0;
    h.unrecordedBaseline.reset();
    h.gestureOwner = 0;
    h.captureBound = false;
    clearUndoThumbnailStore();
    h.committed.reset();
    // Without a main window no snapshot is taken; the next syncBaseline then supplies the first
    // one.
    if (undoStudioHooks().mainWindowExists && undoStudioHooks().mainWindowExists()) h.committed = takeUndoSnapshot();
    ++mutableUndoBracketCounts().historyCleared;
    mirrorDepths();
    refreshUndoButtons();
}
