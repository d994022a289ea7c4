/*
 * Edits one output size in a modal form whose controls follow each other: a change to a side, the
 * preset list or the typed ratio updates the others. The window keeps a pointer to the caller's
 * DialogData, which carries the start size in, the result out and, in between, the ratio for the
 * lock. Text the code writes into the edit fields goes in under a guard, so it is not handled as
 * typing. Sides may be out of range while the user types; OK checks them.
 */
#include "ui/cameras/resolution_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/dialog.h"
#include "ui/cameras/output_size.h"
#include "ui/navigation/panel_helpers.h"
#include "ui/themed_dialog/themed_form.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cameras {
namespace {

// The pair also gives the lock its ratio. Typing in a side does not update it, locked or not, so
// the rounding of one edit does not carry into the next.
struct DialogData {
    std::uint32_t width = 0, height = 0;  // the result pair
    // Set while the typed ratio holds an edit that has not been applied.
    bool ratioEdited = false;
};

// Set while the dialog writes into its own controls, so that its writes are not taken for
// the user's edits. The dialog is modal: one at a time.
bool g_writing = false;

// Restores the former value rather than false, so a guard inside another does not end the outer
// one early.
struct WritingGuard {
    bool before = g_writing;
    WritingGuard() { g_writing = true; }
    ~WritingGuard() { g_writing = before; }
    WritingGuard(const WritingGuard&) = delete;
    WritingGuard& operator=(const WritingGuard&) = delete;
};

// The typed ratio row is there unless HALCYTE_TYPED_ASPECT holds a short value that starts
// with 0 (a value of four or more characters counts as unset).
bool typedRatioWanted() {
    const char* value = std::getenv("HALCYTE_TYPED_ASPECT");
    return !(value && value[0] == '0' && std::strlen(value) < 4);
}

// Gives 0 for text that is empty or not wholly a number, and UINT32_MAX for a number too large, so
// "12a" reads as 0 and "5000000000" as 4294967295. Both results fail the range check in confirm.
std::uint32_t readSide(wl::WindowHandle d, int id) {
    const std::string text = wl::getDlgItemText(d, id);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return UINT32_MAX;
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

void writeSide(wl::WindowHandle d, int id, std::uint32_t value) {
    WritingGuard writing;
    wl::setDlgItemText(d, id, std::to_string(value));
}

void writeNote(wl::WindowHandle d, const std::string& text) {
    if (wl::getDlgItemText(d, kResolutionNote) != text) wl::setDlgItemText(d, kResolutionNote, text);
}

void writeAspectNote(wl::WindowHandle d, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        writeNote(d, "");
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Aspect %.3f : 1  (viewport 16:9 = 1.778)", double(width) / double(height));
    writeNote(d, text);
}

// CB_SETCURSEL, as Win32 defines it, sends no CBN_SELCHANGE, so this needs no guard and does not
// start presetChosen.
void selectAspect(wl::WindowHandle d, int index) {
    wl::sendMessage(wl::getDlgItem(d, kResolutionAspectList), wl::CB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
}

void writeRatioText(wl::WindowHandle d, const std::string& text) {
    WritingGuard writing;
    wl::setDlgItemText(d, kResolutionTypedRatio, text);
}

// The typed ratio follows the size unless the user is typing in it.
void refreshRatioText(wl::WindowHandle d, std::uint32_t width, std::uint32_t height) {
    const wl::WindowHandle ratio = wl::getDlgItem(d, kResolutionTypedRatio);
    // The handle is null when the row was left out. Rewriting the text under the caret would
    // disturb a half-typed ratio.
    if (!ratio || wl::getFocus() == ratio || width == 0 || height == 0) return;
    writeRatioText(d, formatAspectRatio(double(width) / double(height)));
}

void sideEdited(wl::WindowHandle d, const DialogData& data, int id) {
    std::uint32_t width = readSide(d, kResolutionWidth), height = readSide(d, kResolutionHeight);
    const bool locked = wl::sendMessage(wl::getDlgItem(d, kResolutionLock), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
    if (locked && data.width && data.height) {
        // With a stored pair of 1920 x 1080, typing 1280 as the width gives 1280 / 1.778 = 720.
        // The first digits, 1 and 12, are below the smallest side and leave the height as it is.
        const double lockRatio = double(data.width) / double(data.height);
        if (id == kResolutionWidth && width >= kMinOutputSide) {
            height = clampEvenOutputSize(width / lockRatio);
            writeSide(d, kResolutionHeight, height);
        } else if (id == kResolutionHeight && height >= kMinOutputSide) {
            width = clampEvenOutputSize(height * lockRatio);
            writeSide(d, kResolutionWidth, width);
        }
    } else {
        selectAspect(d, aspectPresetIndex(width, height));
    }
    writeAspectNote(d, width, height);
    refreshRatioText(d, width, height);
}

void presetChosen(wl::WindowHandle d, DialogData& data) {
    const auto index = wl::sendMessage(wl::getDlgItem(d, kResolutionAspectList), wl::CB_GETCURSEL, 0, 0);
    if (index < 1 || index >= static_cast<std::intptr_t>(aspectPresets.size())) return;
    const AspectPreset& preset = aspectPresets[static_cast<std::size_t>(index)];
    const double r = preset.aspect;
    std::uint32_t width = readSide(d, kResolutionWidth), height = readSide(d, kResolutionHeight);
    if (width && height) {
        // The side that is longer in the preset's shape is kept and the other derived: 1920 x 1200
        // with 16:9 becomes 1920 x 1080.
        if (r >= 1) height = clampEvenOutputSize(width / r);
        else width = clampEvenOutputSize(height * r);
        // A side that hit a clamp bound spoils the ratio: the long side takes the largest size.
        if (std::abs(double(width) / double(height) - r) > 0.01) {
            // A width of 20000 with 16:9 asks for a height of 11250, which is cut to 8192 and
            // gives 2.44; the pair becomes 8192 x 4608 instead.
            if (r >= 1) width = kMaxOutputSide, height = clampEvenOutputSize(kMaxOutputSide / r);
            else height = kMaxOutputSide, width = clampEvenOutputSize(kMaxOutputSide * r);
        }
    } else {
        width = preset.width;
        height = preset.height;
    }
    writeSide(d, kResolutionWidth, width);
    writeSide(d, kResolutionHeight, height);
    data.width = width;
    data.height = height;
    writeAspectNote(d, width, height);
    refreshRatioText(d, width, height);
}

// Applies the typed ratio to the size; false when it is not a ratio within 1/512..512.
bool applyTypedRatio(wl::WindowHandle d, DialogData& data) {
    // Cleared before parsing, so a refused text is not tried again until the user changes it.
    data.ratioEdited = false;
    const std::optional<double> parsed = navigation::parseAspectRatio(wl::getDlgItemText(d, kResolutionTypedRatio).substr(0, 31));
    if (!parsed) return false;
    const double ratio = snapAspectRatio(*parsed);
    const std::uint32_t typedWidth = readSide(d, kResolutionWidth);
    // The width is the base and the height follows; a width that reads as 0 starts from 1920.
    std::uint32_t width = typedWidth == 0 ? 1920 : clampOutputSize(typedWidth), height = 0;
    const double candidate = width / ratio;
    if (candidate >= kMinOutputSide && candidate <= kMaxOutputSide) {
        height = clampEvenOutputSize(candidate);
    } else {
        // The height stops at its bound and the width gives way: a ratio of 200 at width 1920 asks
        // for a height of 9.6, so the size becomes 3200 x 16. At the limit of 512 the width is 16
        // * 512 = 8192, just the largest side.
        height = candidate < kMinOutputSide ? kMinOutputSide : kMaxOutputSide;
        width = clampEvenOutputSize(height * ratio);
    }
    writeSide(d, kResolutionWidth, width);
    writeSide(d, kResolutionHeight, height);
    selectAspect(d, aspectPresetIndex(width, height));
    writeRatioText(d, formatAspectRatio(ratio));
    data.width = width;
    data.height = height;
    writeAspectNote(d, width, height);
    log_stream::Line("CAMERA SIZE typed").field("ratio", ratio).raw(" size=" + std::to_string(width) + "x" + std::to_string(height)).write();
    return true;
}

void initialise(wl::WindowHandle d, const DialogData& data) {
    writeSide(d, kResolutionWidth, data.width);
    writeSide(d, kResolutionHeight, data.height);
    const wl::WindowHandle list = wl::getDlgItem(d, kResolutionAspectList);
    // presetChosen uses the list position as the array index, so the entries must stay in array
    // order.
    for (const AspectPreset& preset : aspectPresets)
        wl::sendMessage(list, wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(preset.longName));
    selectAspect(d, aspectPresetIndex(data.width, data.height));
    if (wl::getDlgItem(d, kResolutionTypedRatio)) writeRatioText(d, formatAspectRatio(double(data.width) / double(data.height)));
    writeAspectNote(d, data.width, data.height);
    const wl::WindowHandle width = wl::getDlgItem(d, kResolutionWidth);
    wl::setFocus(width);
    // Selects the whole text, so the first key typed replaces the width.
    wl::sendMessage(width, wl::EM_SETSEL, 0, -1);
}

void confirm(wl::WindowHandle d, DialogData& data) {
    // Enter can reach OK while the ratio field still has the focus, before EN_KILLFOCUS has
    // applied the text.
    if (data.ratioEdited && !applyTypedRatio(d, data)) {
        wl::messageBeep(wl::MB_ICONINFORMATION);
        writeNote(d, "Aspect ratio: a number such as 1.778, or 16:9.");
        return;
    }
    // Read from the controls, because sides the user typed are not in the stored pair yet.
    const std::uint32_t width = readSide(d, kResolutionWidth), height = readSide(d, kResolutionHeight);
    const auto inRange = [](std::uint32_t side) { return side >= kMinOutputSide && side <= kMaxOutputSide; };
    if (!inRange(width) || !inRange(height)) {
        wl::messageBeep(wl::MB_ICONINFORMATION);
        writeNote(d, "Width and height: 16 to 8192 pixels.");
        log_stream::Line("CAMERA SIZE refused").raw(" size=" + std::to_string(width) + "x" + std::to_string(height)).write();
        return;
    }
    data.width = width;
    data.height = height;
    wl::endDialog(d, wl::IDOK);
}

std::intptr_t dialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_INITDIALOG) {
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        initialise(d, *reinterpret_cast<const DialogData*>(lp));
        return 0;  // the focus is set
    }
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer; the test below
    // drops them.
    auto* data = reinterpret_cast<DialogData*>(wl::getWindowLong(d, wl::DWLP_USER));
    if (m != wl::WM_COMMAND || !data) return 0;
    const int id = static_cast<int>(wl::loWord(wp));
    const std::uint32_t code = wl::hiWord(wp);
    switch (id) {
        case kResolutionWidth:
        case kResolutionHeight:
            if (code == wl::EN_CHANGE && !g_writing) sideEdited(d, *data, id);
            return 1;
        case kResolutionLock:
            if (code == wl::BN_CLICKED) {
                const std::uint32_t width = readSide(d, kResolutionWidth), height = readSide(d, kResolutionHeight);
                // A click on the lock, on or off, stores the sides as they stand as the ratio to
                // hold, 2.4 for 1920 x 800. Without this the lock would work from an older pair.
                if (width && height) data->width = width, data->height = height;
            }
            return 1;
        case kResolutionAspectList:
            if (code == wl::CBN_SELCHANGE) presetChosen(d, *data);
            return 1;
        case kResolutionTypedRatio:
            if (code == wl::EN_CHANGE && !g_writing) {
                data->ratioEdited = true;
            } else if (code == wl::EN_KILLFOCUS && data->ratioEdited && !applyTypedRatio(d, *data)) {
                wl::messageBeep(wl::MB_ICONINFORMATION);
                const std::uint32_t width = readSide(d, kResolutionWidth), height = readSide(d, kResolutionHeight);
                if (width && height) writeRatioText(d, formatAspectRatio(double(width) / double(height)));
            }
            return 1;
        default:
            break;
    }
    if (id == static_cast<int>(wl::IDOK)) {
        confirm(d, *data);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    return 0;
}

}  // namespace

// The caller's sides change on OK alone; Cancel leaves them untouched. The window points at data
// on this stack frame, so runModal must not return while the window is open.
bool customResolutionDialog(wl::WindowHandle owner, std::uint32_t& width, std::uint32_t& height) {
    DialogData data;
    // Each side falls back by itself, so 0 x 720 starts as 1920 x 720.
    data.width = width ? width : 1920;
    data.height = height ? height : 1080;
    ThemedForm form("Custom resolution", 400);
    form.addComboRow(kResolutionAspectList, "Aspect ratio", 260)
        .addPairEditRow("Width \xC3\x97 Height", kResolutionWidth, kResolutionHeight, "\xC3\x97", wl::ES_NUMBER);
    if (typedRatioWanted()) form.addEditRow(kResolutionTypedRatio, "Aspect (W / H)");
    form.addCheckBox(kResolutionLock, "Lock aspect ratio")
        .addNote(kResolutionNote, "", 1)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "OK", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    if (form.runModal(owner, dialogProc, reinterpret_cast<std::intptr_t>(&data)) != wl::IDOK) return false;
    width = data.width;
    height = data.height;
    return true;
}

}  // namespace cameras
