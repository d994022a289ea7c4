// The timeline editor's three right-click menus: a key's modes, a move between two shots
// (length, cut or move, ease) and the camera path (hold, order, adding and removing shots).
#include "ui/timeline/timeline_editor.h"

#include "animation/key_editing.h"
#include "animation/shot_layout.h"
#include "platform/wl/menu.h"
#include "ui/themed_menu.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace timeline {
namespace {

// Greyed entries are still listed, so a menu keeps its layout whatever is possible at the moment.
std::uint32_t flagsOf(bool checked, bool greyed) {
    return wl::MF_STRING | (checked ? wl::MF_CHECKED : 0u) | (greyed ? wl::MF_GRAYED : 0u);
}

std::string secondsLabel(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Shows the menu (or asks the test chooser) and destroys it; 0 when dismissed.
std::uint32_t runMenu(wl::MenuHandle menu, wl::WindowHandle owner, wl::Point at) {
    // Both routes yield the chosen command id, so the callers' handling is the same whether a
    // chooser or a user picked the entry. The menu is destroyed here, and callers must not use the
    // handle afterwards.
    std::uint32_t id = 0;
    if (timelineMenuChooser())
        id = timelineMenuChooser()(menu);
    else
        id = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD | wl::TPM_RIGHTBUTTON, at.x, at.y, 0, owner);
    wl::destroyMenu(menu);
    return id;
}

}  // namespace

// Returns a reference to one shared function object, so assigning to the result installs a
// chooser. While it is empty, runMenu shows the real menu.
std::function<std::uint32_t(wl::MenuHandle)>& timelineMenuChooser() {
    static std::function<std::uint32_t(wl::MenuHandle)> chooser;
    return chooser;
}

void TimelineEditor::showKeyMenu() {
    if (!keySelection.valid) return;
    const auto row = static_cast<anim::TrackRow>(keySelection.row);
    // The modes come packed in one word: bits 8 to 15 hold the interpolation, 16 to 23 ease in, 24
    // to 31 ease out. For example 0x01000200 reads as Smooth with ease out on and ease in off.
    const std::uint32_t modes = anim::keyModesAt(*timeline, row, keySelection.time, 1e-6);
    const auto interpolation = static_cast<std::uint8_t>((modes >> 8) & 0xff);
    const bool easeIn = ((modes >> 16) & 0xff) != 0, easeOut = ((modes >> 24) & 0xff) != 0;
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, flagsOf(interpolation == 0, false), 1, "Step");
    wl::appendMenu(menu, flagsOf(interpolation == 1, false), 2, "Linear");
    wl::appendMenu(menu, flagsOf(interpolation == 2, false), 3, "Smooth");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, flagsOf(easeIn, false), 4, "Ease in");
    wl::appendMenu(menu, flagsOf(easeOut, false), 5, "Ease out");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, 6, "Delete key");
    const std::uint32_t id = runMenu(menu, window, menuPoint);
    switch (id) {
        case 1:
        case 2:
        case 3:
            // Ids 1 to 3 are the interpolation values plus one, so "Smooth" (3) stores 2.
            // kKeepMode in the other two places leaves the eases as they are.
            applyKeyModes(anim::setMode(static_cast<std::uint8_t>(id - 1)), anim::kKeepMode, anim::kKeepMode);
            break;
        // The ease entries are toggles: the new value is the opposite of the state read before the
        // menu opened.
        case 4: applyKeyModes(anim::kKeepMode, anim::setMode(easeIn ? 0 : 1), anim::kKeepMode); break;
        case 5: applyKeyModes(anim::kKeepMode, anim::kKeepMode, anim::setMode(easeOut ? 0 : 1)); break;
        case 6: deleteSelection(); break;
        default: break;
    }
}

void TimelineEditor::applyKeyModes(std::uint16_t interpolation, std::uint16_t easeIn, std::uint16_t easeOut) {
    if (!keySelection.valid) return;
    const std::size_t changed = anim::setKeyModesAt(*timeline, static_cast<anim::TrackRow>(keySelection.row),
                                                    keySelection.time, interpolation, easeIn, easeOut, 1e-6);
    // Listeners are told of an edit only if at least one key was changed.
    if (changed > 0) notifyEdited();
}

// Describes the stretch from shot i to shot i + 1, so the last shot has no such menu. Commands are
// grouped by id: 1 to 3 are single actions, 100 and up index kLengths, and 200 and up index
// kEases.
void TimelineEditor::showMoveMenu(std::size_t i) {
    if (i + 1 >= timeline->shots.size()) return;
    static constexpr double kLengths[] = {0.5, 1, 2, 3, 4, 5, 8, 10, 15};
    static constexpr const char* kEases[] = {"Smooth (track speed curve)", "Linear (constant speed)", "Slow start",
                                             "Slow end (stop at the next camera)", "Slow start and end"};
    const CameraShot& shot = timeline->shots[i];
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, shot.name + " \xE2\x86\x92 " + timeline->shots[i + 1].name);
    wl::MenuHandle lengths = wl::createPopupMenu();
    // The tick marks a preset that equals the stored length to within a microsecond; a typed
    // length such as 2.4 s leaves them all unticked.
    for (std::size_t k = 0; k < std::size(kLengths); ++k)
        wl::appendMenu(lengths, flagsOf(std::abs(kLengths[k] - shot.duration) <= 1e-6, false), 100 + k,
                       secondsLabel(kLengths[k]));
    wl::appendMenu(menu, wl::MF_POPUP, lengths, shot.cut ? "Stay before the cut" : "Duration of the move");
    wl::appendMenu(menu, wl::MF_STRING, 1, "Type duration... (seconds, or frames: 75f)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, flagsOf(!shot.cut, false), 2, "Move (smooth path)");
    wl::appendMenu(menu, flagsOf(shot.cut, false), 3, "Cut (jump, no move)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    for (std::size_t k = 0; k < std::size(kEases); ++k)
        wl::appendMenu(menu, flagsOf(shot.ease == k, shot.cut), 200 + k, kEases[k]);
    const std::uint32_t id = runMenu(menu, window, menuPoint);
    // The index is checked again and the shot fetched anew, because the list may have changed
    // while the menu was open and the earlier reference could then dangle.
    if (i + 1 >= timeline->shots.size()) return;
    CameraShot& edited = timeline->shots[i];
    // The id range must match the nine entries of kLengths: id 102 picks 2 s. A preset added to
    // the table needs the upper limit raised too, and likewise for kEases below.
    if (id >= 100 && id <= 108) {
        setMoveDuration(i, kLengths[id - 100]);
    } else if (id == 1) {
        openDurationEdit(i);
    } else if (id == 2 || id == 3) {
        edited.cut = id == 3;
        shotsChanged(true);
    } else if (id >= 200 && id <= 204 && !edited.cut) {
        edited.ease = static_cast<std::uint8_t>(id - 200);
        shotsChanged(true);
    }
}

// Serves both a click on a card and a click on the empty camera row. Without a valid card the
// entries about one shot are left out, and insertPosition says where a new camera goes.
void TimelineEditor::showCameraMenu(ShotSlot card, std::size_t insertPosition) {
    // kHolds and kHoldLabels are read with the same index and must stay in step: id 103 stores 2 s
    // and is labelled "2 s".
    static constexpr double kHolds[] = {0, 0.5, 1, 2, 3, 5, 10};
    static constexpr const char* kHoldLabels[] = {"None (keep moving)", "0.5 s", "1 s", "2 s", "3 s", "5 s", "10 s"};
    const bool hasCard = card.valid && card.index < timeline->shots.size();
    const std::size_t c = card.index;
    const std::size_t count = timeline->shots.size();
    bool hasFlight = false;
    wl::MenuHandle menu = wl::createPopupMenu();
    if (hasCard) {
        const CameraShot& shot = timeline->shots[c];
        // A flight needs at least two frames, since one frame spans no time.
        hasFlight = shot.flight.size() > 1;
        if (hasFlight) {
            char title[96];
            std::snprintf(title, sizeof title, "Recorded flight (%.2f s, %zu frames)", anim::flightDuration(shot),
                          shot.flight.size());
            wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, title);
            const std::string label =
                sendFlightLabel ? sendFlightLabel() : "Send flight to the host as an animated camera";
            wl::appendMenu(menu, flagsOf(false, !onSendFlight), 8, label);
        }
        wl::MenuHandle holds = wl::createPopupMenu();
        for (std::size_t k = 0; k < std::size(kHolds); ++k)
            wl::appendMenu(holds, flagsOf(std::abs(kHolds[k] - shot.hold) <= 1e-6, false), 100 + k, kHoldLabels[k]);
        wl::appendMenu(menu, wl::MF_POPUP, holds, c + 1 == count ? "Hold at the end (last camera)" : "Hold at this camera");
        wl::appendMenu(menu, flagsOf(false, c == 0), 1, "Move earlier");
        wl::appendMenu(menu, flagsOf(false, c + 1 == count), 2, "Move later");
        wl::appendMenu(menu, wl::MF_STRING, 3, "Remove camera from the path");
        wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    }
    wl::appendMenu(menu, flagsOf(false, !onAddCurrentView), 4, "Add current view as camera");
    wl::appendMenu(menu, flagsOf(false, !onAddAllCameras), 5, "Add all cameras");
    wl::appendMenu(menu, flagsOf(false, count < 3), 6, "Even out speed (by distance)");
    wl::appendMenu(menu, flagsOf(false, count == 0), 7, "Remove all cameras");
    const std::uint32_t id = runMenu(menu, window, menuPoint);
    std::vector<CameraShot>& shots = timeline->shots;
    // The card may have gone while the menu was open, so commands on it test its index against the
    // present list.
    const bool cardStill = hasCard && c < shots.size();
    if (id >= 100 && id <= 106 && cardStill) {
        shots[c].hold = kHolds[id - 100];
        shotsChanged(true);
    } else if (id == 8 && cardStill && hasFlight && onSendFlight) {
        onSendFlight(c);
    } else if (id == 1 && cardStill && c > 0) {
        // Whole records are swapped, so a shot takes its hold and the length, ease and cut of its
        // outgoing move along. The selection then follows the shot to its new index.
        std::swap(shots[c], shots[c - 1]);
        selectShot(c - 1);
        shotsChanged(true);
    } else if (id == 2 && cardStill && c + 1 < shots.size()) {
        std::swap(shots[c], shots[c + 1]);
        selectShot(c + 1);
        shotsChanged(true);
    } else if (id == 3 && cardStill) {
        // deleteSelection works on whatever is selected, so the card has to be selected first.
        selectShot(c);
        deleteSelection();
    } else if (id == 4 && onAddCurrentView) {
        // From a card the new camera goes directly after it; otherwise it goes to the slot under
        // the pointer.
        onAddCurrentView(hasCard ? c + 1 : insertPosition);
    } else if (id == 5 && onAddAllCameras) {
        onAddAllCameras();
    } else if (id == 6 && shots.size() >= 3) {
        anim::evenOutShotMoves(*timeline);
        shotsChanged(true);
    } else if (id == 7 && !shots.empty()) {
        shots.clear();
        // Both selections hold shot indices, which would point past the end of the emptied list.
        shotSelection = {};
        moveSelection = {};
        shotsChanged(true);
    }
}

}  // namespace timeline
