/*
 * Shows the stored renders as a list beside a compare view that paints picture A left of a
 * draggable split and picture B right of it. The slots a and b hold a list index or one of the
 * special slot values, and a change of them goes through reloadAndRefresh, which loads the
 * pictures and rebuilds the rows. The dialog procedure and the view's window procedure share one
 * DialogState through g_state, which is set only around the modal run, so one such dialog can be
 * open at a time. Deleting and saving write the changed history back to its folder. The view also
 * lets the user drag a render region, which is passed on to render_region.
 */
#include "ui/render/render_history_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "ui/image_bitmap.h"
#include "platform/wl/dialog.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "ui/render/history_rows.h"
#include "ui/render/render_region.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/ui_scale.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace render_history {
namespace {

namespace fs = std::filesystem;

constexpr int kList = 2980, kView = 2981, kNote = 2982, kSetA = 2983, kSetB = 2984, kViewportB = 2985, kSaveAs = 2986,
              kDelete = 2987, kDrawRegion = 2988;
constexpr wl::Colour kBackground = wl::rgb(28, 28, 28), kAccent = wl::rgb(232, 125, 13), kLabel = wl::rgb(166, 85, 8),
                     kDim = wl::rgb(171, 171, 171), kWhite = wl::rgb(255, 255, 255);

// Everything the dialog and its view share for one modal run. The pictures are cached here so that
// painting never touches the disk.
struct DialogState {
    fs::path folder, viewportImage;
    // In the same order as the list rows, so a row's index is also its entry's index.
    std::vector<RenderHistoryEntry> entries;
    // An index into entries, kNoSlot for nothing, or for b also kViewportSlot. Indices must be
    // adjusted whenever an entry is removed.
    int a = kNoSlot, b = kNoSlot;
    float split = 0.5f;
    // regionDrawing is the mode the button switches on; regionDragging is true only while the
    // mouse button is held within that mode.
    bool splitDragging = false, regionDrawing = false, regionDragging = false;
    // The ends of the region drag in the view's client coordinates, in any order; they are made
    // relative to the image only on release.
    wl::Point start{}, current{};
    std::unique_ptr<wl::Bitmap> imageA, imageB;
    wl::WindowHandle dialog = 0;
};

// Null outside the modal run; both window procedures check it first, since messages can arrive
// without a dialog state.
DialogState* g_state = nullptr;

// The picture of a file, none for a missing or undecodable one.
std::unique_ptr<wl::Bitmap> loadCompareBitmap(const fs::path& path) {
    // The error_code form makes a path that can't be queried count as missing instead of throwing.
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bitmapFromEncodedImage(bytes.data(), bytes.size());
}

// An entry's image: only a plain name inside the history folder is read.
std::unique_ptr<wl::Bitmap> entryBitmap(const DialogState& s, int index) {
    // A slot that is no valid list index simply yields no picture.
    if (index < 0 || index >= static_cast<int>(s.entries.size())) return nullptr;
    const std::optional<fs::path> file = historyFile(s.folder, s.entries[static_cast<std::size_t>(index)].image);
    return file ? loadCompareBitmap(*file) : nullptr;
}

// Must run after each change of a, b or the entries, since the view paints these cached bitmaps
// and doesn't look at the slots for its pictures.
void reloadCompareImages(DialogState& s) {
    s.imageA = entryBitmap(s, s.a);
    s.imageB = s.b == kViewportSlot ? loadCompareBitmap(s.viewportImage) : entryBitmap(s, s.b);
}

wl::WindowHandle view(const DialogState& s) { return wl::getDlgItem(s.dialog, kView); }

// The one placement used for painting, the split and the region, so that pointer and picture
// agree. A's size decides the fit and B's counts only without an A; a B of other proportions is
// stretched into A's rectangle so that both halves line up.
wl::Rect imageRect(const DialogState& s, wl::WindowHandle v) {
    wl::Rect client{};
    wl::getClientRect(v, client);
    const wl::Bitmap* fit = s.imageA ? s.imageA.get() : s.imageB.get();
    return compareImageRect(client.width(), client.height(), fit ? fit->width : 0, fit ? fit->height : 0);
}

// Scales a length to the nearest pixel: 7 at a scale of 1.5 is 10.5 and gives 11.
int scaled(double value, float s) { return static_cast<int>(std::lround(value * s)); }

// The corners must be ordered, as a side with its end before its start draws nothing, and on + off
// must be above zero for the loop to advance.
void dashedRect(wl::Dc& dc, const wl::Rect& r, int on, int off) {
    const wl::Pen pen{kAccent, 1};
    const auto run = [&](wl::Point a, wl::Point b) {
        const int dx = b.x > a.x ? 1 : 0, dy = b.y > a.y ? 1 : 0, n = std::max(b.x - a.x, b.y - a.y);
        for (int i = 0; i < n; i += on + off) {
            // The last dash is cut at the corner: a side of 10 with 4 on and 3 off draws 0 to 4
            // and 7 to 10.
            const int e = std::min(i + on, n);
            dc.line({a.x + dx * i, a.y + dy * i}, {a.x + dx * e, a.y + dy * e}, pen);
        }
    };
    run({r.left, r.top}, {r.right, r.top});
    run({r.left, r.bottom}, {r.right, r.bottom});
    run({r.left, r.top}, {r.left, r.bottom});
    run({r.right, r.top}, {r.right, r.bottom});
}

// x is the label's left edge, or its right edge when right is set: at scale 1 a text 20 wide with
// x = 200 gets a box from 168 to 200. The text is measured with the font now selected in dc, so
// the caller must select it first.
void drawCompareLabel(wl::Dc& dc, const wl::Rect& r, const std::string& text, int x, bool right, float s) {
    const wl::Size size = dc.textExtent(text);
    const int left = right ? x - scaled(12, s) - size.cx : x, width = scaled(12, s) + size.cx;
    wl::Rect box{left, r.top + scaled(6, s), left + width, r.top + scaled(6, s) + scaled(4, s) + size.cy};
    dc.fillRect(box, kLabel);
    dc.setTextColor(kWhite);
    dc.drawText(text, box, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
}

void paintCompareView(const DialogState& s, wl::WindowHandle v, wl::Dc& dc) {
    const float scale = uiScale(v);
    wl::Rect client{};
    wl::getClientRect(v, client);
    dc.fillRect(client, kBackground);
    const wl::Rect r = imageRect(s, v);
    const int splitX = splitPixel(r, s.split);
    // Each picture is drawn over the whole image rectangle and clipped to its side of the split,
    // so the same spot of both meets at the line. A side with no width is skipped, and the clip is
    // reset before anything else is drawn.
    if (s.imageA && r.left < splitX) {
        dc.intersectClip({r.left, r.top, splitX, r.bottom});
        dc.drawBitmapScaled(*s.imageA, r);
        dc.resetClip();
    }
    if (s.imageB && splitX < r.right) {
        dc.intersectClip({splitX, r.top, r.right, r.bottom});
        dc.drawBitmapScaled(*s.imageB, r);
        dc.resetClip();
    }
    dc.setBkMode(wl::TRANSPARENT);
    // Selected before the labels, which measure their text with it; the former font is put back at
    // the end.
    const wl::Font old = dc.selectFont(createUiFont());
    if (s.imageA || s.imageB) {
        dc.line({splitX, r.top}, {splitX, r.bottom}, wl::Pen{kAccent, std::max(1, scaled(2, scale))});
        const int mid = (r.top + r.bottom) / 2;
        dc.fillRect({splitX - scaled(7, scale), mid - scaled(14, scale), splitX + scaled(7, scale), mid + scaled(14, scale)}, kAccent);
        drawCompareLabel(dc, r, "A", r.left + scaled(6, scale), false, scale);
        drawCompareLabel(dc, r, s.b == kViewportSlot ? "B: viewport" : "B", r.right - scaled(6, scale), true, scale);
    } else {
        dc.setTextColor(kDim);
        wl::Rect line = client;
        dc.drawText("Select a render and press Set A / Set B to compare.", line,
                    wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    }
    // While a region is being drawn the stored one is hidden, so only the new outline is seen.
    if (s.regionDrawing) {
        // The drag may go in any direction, and dashedRect needs the smaller coordinates first.
        if (s.regionDragging)
            dashedRect(dc, {std::min(s.start.x, s.current.x), std::min(s.start.y, s.current.y), std::max(s.start.x, s.current.x),
                            std::max(s.start.y, s.current.y)}, 4, 3);
        wl::Rect strip{client.left, client.bottom - scaled(24, scale), client.right, client.bottom};
        dc.setTextColor(kWhite);
        dc.drawText("Drag a rectangle on the image: the region for the viewport and the next final renders.", strip,
                    wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    } else if (const std::optional<RenderRegion> region = render_region::currentRegion()) {
        // The region is kept as fractions of the image, so it follows the view's size: with the
        // image at 10 and 800 wide, x0 = 0.25 lands at 210.
        const double w = r.width(), h = r.height();
        dashedRect(dc, {r.left + static_cast<int>(w * region->x0), r.top + static_cast<int>(h * region->y0),
                        r.left + static_cast<int>(w * region->x1), r.top + static_cast<int>(h * region->y1)}, 1, 1);
    }
    dc.selectFont(old);
}

// Handles two kinds of drag, one moving the split and one spanning a region; regionDrawing decides
// which one a press starts. Cases that change the picture break out of the switch to the repaint
// at the end, the others return directly.
std::intptr_t compareViewProc(wl::WindowHandle v, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (!g_state) return wl::defWindowProc(v, m, wp, lp);
    DialogState& s = *g_state;
    const wl::Point p{wl::xParam(lp), wl::yParam(lp)};
    switch (m) {
        case wl::WM_PAINT: {
            wl::PaintStruct paint;
            if (wl::Dc* dc = wl::beginPaint(v, paint)) paintCompareView(s, v, *dc);
            wl::endPaint(v, paint);
            return 0;
        }
        // Reports the background as erased, because painting fills the whole client area itself;
        // erasing first would flicker.
        case wl::WM_ERASEBKGND: return 1;
        case wl::WM_SETCURSOR:
            if (wl::loWord(static_cast<std::uintptr_t>(lp)) != wl::HTCLIENT) return wl::defWindowProc(v, m, wp, lp);
            wl::setCursor(s.regionDrawing ? wl::PointerShape::cross : wl::PointerShape::sizeWE);
            return 1;
        case wl::WM_LBUTTONDOWN:
            // Captures the mouse so that moves and the release still arrive when the pointer
            // leaves the view.
            wl::setCapture(v);
            if (s.regionDrawing) {
                s.regionDragging = true;
                s.start = s.current = p;
            } else {
                s.splitDragging = true;
                // The split jumps to the pointer on the press itself, without waiting for a move.
                s.split = splitFromPointer(p.x, imageRect(s, v));
            }
            break;
        case wl::WM_MOUSEMOVE:
            if (s.regionDragging) s.current = p;
            else if (s.splitDragging) s.split = splitFromPointer(p.x, imageRect(s, v));
            else return 0;
            break;
        case wl::WM_LBUTTONUP:
            wl::releaseCapture();
            if (s.regionDragging) {
                // One drag ends the drawing mode whether or not it gave a region, so the button's
                // caption is set back in both cases.
                s.regionDrawing = s.regionDragging = false;
                const wl::Rect r = imageRect(s, v);
                // The points are shifted to the image's corner first, as the region is measured on
                // the image and not on the view. When the drag yields no region, the current one
                // stays as it was.
                if (const std::optional<RenderRegion> region = render_region::makeRegionFromDrag(
                        s.start.x - r.left, s.start.y - r.top, s.current.x - r.left, s.current.y - r.top, r.width(), r.height(), false))
                    render_region::applyRenderRegion(region, "on the final render");
                wl::setDlgItemText(s.dialog, kDrawRegion, "Draw region");
            }
            s.splitDragging = false;
            break;
        default: return wl::defWindowProc(v, m, wp, lp);
    }
    wl::invalidateRect(v, nullptr, false);
    return 0;
}

// A window class is registered once per process, while the dialog may be opened many times.
void registerCompareViewClass() {
    static std::once_flag once;
    std::call_once(once, [] { wl::registerClass({"HalcyteCompareView", compareViewProc}); });
}

// Rebuilds all rows, since each row's text depends on the slots a and b as well as on its entry.
void refreshHistoryList(DialogState& s) {
    const wl::WindowHandle list = wl::getDlgItem(s.dialog, kList);
    // Read before the reset, which clears the selection.
    const auto selected = wl::sendMessage(list, wl::LB_GETCURSEL, 0, 0);
    wl::sendMessage(list, wl::LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const std::string row = formatHistoryRow(s.entries[i], static_cast<int>(i), s.a, s.b);
        wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(row.c_str()));
    }
    // This placeholder is a real row that can be selected while entries is empty, which is why
    // dialogProc checks the selection against the entries and not the rows.
    if (s.entries.empty()) wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(kNoRendersRow));
    // After the last row was deleted its old index is out of range, and the list is left without a
    // selection.
    if (selected >= 0 && selected < static_cast<std::intptr_t>(s.entries.size()))
        wl::sendMessage(list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(selected), 0);
    wl::setDlgItemText(s.dialog, kNote, historyNote(s.entries, s.a, s.b));
    wl::invalidateRect(view(s), nullptr, false);
}

void reloadAndRefresh(DialogState& s) {
    reloadCompareImages(s);
    refreshHistoryList(s);
}

// sel must be a valid entry index, which dialogProc has checked.
void deleteSelected(DialogState& s, int sel) {
    if (themedMessageBox(s.dialog, "Delete this render from the history? The image file is deleted.", "Render history",
                         wl::MB_ICONQUESTION | wl::MB_YESNO) != static_cast<int>(wl::IDYES))
        return;
    // The files and the log line need the entry, so it is erased only after both.
    cameras::deleteRenderHistoryFiles(s.folder, s.entries[static_cast<std::size_t>(sel)]);
    log_stream::Line("RENDER HISTORY deleted").text("id", s.entries[static_cast<std::size_t>(sel)].id).write();
    s.entries.erase(s.entries.begin() + sel);
    // Both slots are corrected for the removed row before the pictures are loaded again; otherwise
    // they could point at a neighbour or past the end.
    s.a = slotAfterDelete(s.a, sel);
    s.b = slotAfterDelete(s.b, sel);
    try {
        cameras::writeRenderHistory(s.folder, s.entries);
    } catch (const std::exception&) {
        // The list on screen is right; the file is written again by the next change.
    }
    reloadAndRefresh(s);
}

void saveSelectedAs(DialogState& s, int sel) {
    RenderHistoryEntry& e = s.entries[static_cast<std::size_t>(sel)];
    wl::OpenFileName record;
    record.owner = s.dialog;
    record.filters = {{"PNG image (*.png)", "*.png"}};
    record.file = "Halcyte render " + e.id + ".png";
    record.title = "Save the history image (PNG)";
    record.defaultExtension = "png";
    record.flags = wl::OFN_OVERWRITEPROMPT | wl::OFN_PATHMUSTEXIST;
    // Cancelling the file dialog leaves the entry and the history untouched.
    if (!themedGetSaveFileName(record) || record.file.empty()) return;
    try {
        saveHistoryImageAs(s.folder, e, record.file);
        // Marked only after the image was saved without an exception; writing the history then
        // stores the mark.
        e.kept = true;
        cameras::writeRenderHistory(s.folder, s.entries);
        log_stream::Line("RENDER HISTORY saved").text("id", e.id).text("file", record.file).write();
    } catch (const std::exception& error) {
        themedMessageBox(s.dialog, error.what(), "Render history", wl::MB_ICONERROR);
    }
    // Only the list is rebuilt, as the slots and their pictures haven't changed.
    refreshHistoryList(s);
}

std::intptr_t dialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wp, std::intptr_t) {
    if (!g_state) return 0;
    DialogState& s = *g_state;
    if (message == wl::WM_INITDIALOG) {
        // Set first, because the refresh finds the list, the note and the view through it.
        s.dialog = dialog;
        reloadAndRefresh(s);
        // The refresh restores only an earlier selection and there is none yet, so the first row
        // is selected here.
        if (!s.entries.empty()) wl::sendMessage(wl::getDlgItem(dialog, kList), wl::LB_SETCURSEL, 0, 0);
        log_stream::Line("RENDER HISTORY dialog").field("entries", static_cast<int>(s.entries.size())).write();
        return 1;
    }
    if (message != wl::WM_COMMAND) return 0;
    const int id = wl::loWord(wp);
    auto sel = static_cast<int>(wl::sendMessage(wl::getDlgItem(dialog, kList), wl::LB_GETCURSEL, 0, 0));
    // Brings "no selection" and the placeholder row to the same -1, which the commands below test
    // before they use an entry.
    if (sel < 0 || sel >= static_cast<int>(s.entries.size())) sel = -1;
    switch (id) {
        case wl::IDOK:
        case wl::IDCANCEL: wl::endDialog(dialog, id); return 1;
        case kList:
            // A double-click on a row falls through and acts as Set A; other list notifications
            // are taken without effect.
            if (wl::hiWord(wp) != wl::LBN_DBLCLK || sel < 0) return 1;
            [[fallthrough]];
        case kSetA:
            if (sel >= 0) s.a = sel, reloadAndRefresh(s);
            return 1;
        case kSetB:
            if (sel >= 0) s.b = sel, reloadAndRefresh(s);
            return 1;
        case kViewportB:
            // Has no effect when the dialog was opened without a viewport image.
            if (!s.viewportImage.empty()) s.b = kViewportSlot, reloadAndRefresh(s);
            return 1;
        case kSaveAs:
            if (sel >= 0) saveSelectedAs(s, sel);
            return 1;
        case kDelete:
            if (sel >= 0) deleteSelected(s, sel);
            return 1;
        case kDrawRegion:
            s.regionDrawing = !s.regionDrawing;
            // Pressing the button again leaves the mode and drops a drag that is still under way.
            s.regionDragging = false;
            wl::setDlgItemText(dialog, kDrawRegion, s.regionDrawing ? "Cancel region" : "Draw region");
            wl::invalidateRect(view(s), nullptr, false);
            return 1;
        default: return 0;
    }
}

}  // namespace

// Blocks until the dialog is closed; the state lives on this stack frame for just that time.
void openRenderHistoryDialog(wl::WindowHandle owner, const fs::path& historyFolder, const fs::path& viewportImage) {
    DialogState s;
    s.folder = historyFolder;
    s.viewportImage = viewportImage;
    try {
        // A history that can't be read is logged and the dialog opens with an empty list.
        s.entries = cameras::readRenderHistory(historyFolder);
    } catch (const std::exception& error) {
        log_stream::Line("RENDER HISTORY unreadable").text("error", error.what()).write();
    }
    // A starts on the first entry and B on the second. With a single entry B falls back to the
    // viewport image if there is one, so one render can be compared at once; with neither, B stays
    // empty.
    s.a = s.entries.empty() ? kNoSlot : 0;
    s.b = s.entries.size() >= 2 ? 1 : !viewportImage.empty() ? kViewportSlot : kNoSlot;
    // The class must exist before the form creates the view control that names it.
    registerCompareViewClass();
    ThemedForm form("Render history", 860);
    form.addList(kList, 6, wl::LBS_NOTIFY)
        .addCustomControl(kView, "HalcyteCompareView", 420, 0)
        .addNote(kNote, "", 2)
        .addButton(kDrawRegion, "Draw region", false, true)
        .addButton(kSetA, "Set A")
        .addButton(kSetB, "Set B")
        .addButton(kViewportB, "B = viewport")
        .addButton(kSaveAs, "Save as...")
        .addButton(kDelete, "Delete")
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Close", true);
    // Set before the modal run, as both procedures do nothing of their own without it, and cleared
    // afterwards because s is about to go out of scope.
    g_state = &s;
    form.runModal(owner, dialogProc, 0);
    g_state = nullptr;
}

}  // namespace render_history
