/*
 * Shows the open scene's material issues as a painted note with a button, and lists them all in a
 * modal dialog. The data is read from the report through materialIssueList and
 * materialIssuesPendingNote. Building the block hooks its refresh into the report's host, so the
 * report can call it after a rebuild of its list, and destroying the block unhooks it again. The
 * control handles sit in one static Block that build fills and destroy clears. The dialog works on
 * a copy of the list taken as it opens, while the texts are put together by functions that depend
 * on nothing but the list they are given.
 */
#include "ui/materials/material_issues_block.h"

#include <algorithm>

#include "platform/os/utf8_text.h"
#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/dialog.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"
#include "ui/themed_dialog/themed_form.h"

namespace materials {

namespace {

// The panel is borrowed, not owned: destroyMaterialIssuesBlock must run before the panel dies, or
// a later refresh would call into a dead object.
struct Block {
    RolloutPanel* panel = nullptr;
    wl::WindowHandle note = 0, button = 0;
};

Block& block() {
    static Block b;
    return b;
}

// Both phrases bring their own leading space: counted(1, " map was", " maps were") gives "1 map
// was", while 0 and 3 take the plural.
std::string counted(std::size_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// The host name is empty when the issues file was absent or not readable, as the list then holds
// session issues alone.
std::string hostOr(const MaterialIssueList& list) { return list.host.empty() ? std::string("the host") : list.host; }

// The list as the dialog opened it (the dialog does not follow later rebuilds).
MaterialIssueList& shownList() {
    static MaterialIssueList list;
    return list;
}

// The last argument is ignored and runModal passes 0 for it, so the list reaches the procedure
// through shownList(), which must be filled before the dialog opens. A return of 1 means handled,
// 0 leaves the message to the default.
std::intptr_t materialIssuesDialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    const MaterialIssueList& list = shownList();
    if (m == wl::WM_INITDIALOG) {
        const wl::WindowHandle box = wl::getDlgItem(d, kMaterialIssuesList);
        // Long lines scroll sideways, as far as the longest reaches, rather than being cut at the
        // dialog's edge.
        wl::Bitmap scratch(1, 1);
        wl::Dc measure(scratch, {0, 0}, {0, 0, 1, 1});
        // The list box's own font has to be selected before measuring, or the extents would belong
        // to another font and the scroll range would not fit the lines.
        measure.selectFont(static_cast<wl::Font>(wl::sendMessage(box, wl::WM_GETFONT, 0, 0)));
        int widest = 0;
        for (const MaterialIssue& issue : list.issues) {
            const std::string line = issueLineText(issue);
            wl::sendMessage(box, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(line.c_str()));
            widest = std::max(widest, measure.textExtent(line).cx);
        }
        // A list box does not work out its horizontal range from its strings. The extra 8 pixels
        // keep the end of the longest line off the border: a widest line of 900 gives a range of
        // 908.
        wl::sendMessage(box, wl::LB_SETHORIZONTALEXTENT, static_cast<std::uintptr_t>(widest + 8), 0);
        wl::setWindowText(wl::getDlgItem(d, kMaterialIssuesNote), materialIssuesDialogNote(list));
        return 1;
    }
    if (m != wl::WM_COMMAND) return 0;
    const int id = static_cast<int>(wl::loWord(wp));
    if (id == kCopyMaterialIssues) {
        wl::setClipboardText(materialIssuesClipboardText(list));
        return 1;
    }
    // Enter can arrive as IDOK although the form has no such button, so both ids close the dialog.
    if (id == static_cast<int>(wl::IDOK) || id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, id);
        return 1;
    }
    return 0;
}

}  // namespace

wl::WindowHandle materialIssuesNoteWindow() { return block().note; }
wl::WindowHandle materialIssuesButtonWindow() { return block().button; }

// The handles are stored before the first refresh because the refresh does nothing without them.
// That refresh fills the note, created empty, and hides both controls when there is nothing to
// tell.
void buildMaterialIssuesBlock(RolloutPanel& panel, std::size_t section) {
    Block& b = block();
    b.panel = &panel;
    b.note = createChildControl("STATIC", "", wl::SS_OWNERDRAW, 0, 0, 300, 114, 0);
    b.button = createChildControl("BUTTON", "Show material issues", 0, 0, 0, 300, 32, kShowMaterialIssues);
    panel.attachControl(section, b.note, 118);
    panel.attachControl(section, b.button, 32);
    materialIssuesHost().refreshBlock = refreshMaterialIssuesBlock;
    refreshMaterialIssuesBlock();
}

// Clearing the handles makes a late paint or refresh find no note and leave at once. Removing the
// hook and stopping the timer ends the calls that come from the report.
void destroyMaterialIssuesBlock() {
    block() = {};
    materialIssuesHost().refreshBlock = nullptr;
    if (const MaterialIssuesHost& h = materialIssuesHost(); h.mainWindow)
        if (const wl::WindowHandle main = h.mainWindow()) wl::killTimer(main, kMaterialIssuesTimer);
}

void refreshMaterialIssuesBlock() {
    Block& b = block();
    const MaterialIssueList& list = materialIssueList();
    const std::string& pending = materialIssuesPendingNote();
    if (b.note) {
        // A pending note takes precedence over the list's own text.
        setWindowTextIfChanged(b.note, (pending.empty() ? materialIssuesBlockText(list) : pending).c_str());
        // No background erase is asked for, because paintMaterialIssuesNote fills the whole
        // rectangle itself.
        wl::invalidateRect(b.note, nullptr, false);
    }
    if (b.panel && b.note) {
        // With a pending note only the note shows, with issues alone both controls show, and with
        // neither both are hidden.
        b.panel->setControlHidden(b.note, list.issues.empty() && pending.empty());
        if (b.button) b.panel->setControlHidden(b.button, list.issues.empty() || !pending.empty());
    }
}

// False means that the item is not this note, or has no device context, and that nothing was
// drawn.
bool paintMaterialIssuesNote(const wl::DrawItemStruct& item) {
    const Block& b = block();
    if (!b.note || item.hwndItem != b.note || !item.hDC) return false;
    wl::Dc& dc = *item.hDC;
    wl::Rect r = item.rcItem;
    dc.fillRect(r, wl::rgb(39, 39, 39));
    // Each margin is taken from the rectangle before it: an item of 300 by 114 at the origin gets
    // its frame from (2, 3) to (298, 111) and its text from (10, 6) to (290, 108).
    r = {r.left + 2, r.top + 3, r.right - 2, r.bottom - 3};
    dc.frameRect(r, wl::rgb(232, 125, 13));
    const std::string text = utf8_text::cutUtf16(wl::getWindowText(b.note), kMaterialIssuesNoteLimit);
    r = {r.left + 8, r.top + 3, r.right - 8, r.bottom - 3};
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(wl::rgb(255, 184, 105));
    const MaterialIssuesHost& h = materialIssuesHost();
    const wl::Font old = h.uiFont ? dc.selectFont(h.uiFont()) : 0;
    // DT_NOPREFIX keeps an ampersand in a name from turning into an underline.
    dc.drawText(text, r, wl::DT_WORDBREAK | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
    if (h.uiFont) dc.selectFont(old);
    return true;
}

// Clamping comes before the cast, so a huge count cannot overflow the int: 2 issues give 4 rows, 7
// give 7 and 300 give 12.
int materialIssuesListRows(std::size_t count) { return static_cast<int>(std::clamp<std::size_t>(count, 4, 12)); }

int showMaterialIssuesDialog(int id) {
    if (id != kShowMaterialIssues) return 0;
    // Looks at the file now instead of waiting for the next timer tick; an unchanged file costs no
    // rebuild.
    refreshMaterialIssues(false);
    const MaterialIssueList& list = materialIssueList();
    if (list.issues.empty()) {
        if (materialIssuesHost().setStatus) materialIssuesHost().setStatus("No material issues in this scene.");
        return 2;
    }
    // The copy is needed because timer messages still run during the modal loop: the watch may
    // rebuild the report's list, and "Copy list" must match the lines on show.
    shownList() = list;
    ThemedForm form("Material issues", 760);
    form.addList(static_cast<std::uint16_t>(kMaterialIssuesList), materialIssuesListRows(list.issues.size()),
                 wl::LBS_NOINTEGRALHEIGHT | wl::WS_HSCROLL)
        .addNote(static_cast<std::uint16_t>(kMaterialIssuesNote), "", 3)
        .addButton(static_cast<std::uint16_t>(kCopyMaterialIssues), "Copy list", false, true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Close", true);
    const MaterialIssuesHost& h = materialIssuesHost();
    const wl::WindowHandle main = h.mainWindow ? h.mainWindow() : 0;
    // The owner has to be a top-level window, hence the root ancestor of whatever window the host
    // returns.
    form.runModal(main ? wl::getAncestor(main, wl::GA_ROOT) : 0, materialIssuesDialogProc, 0);
    return 2;
}

// Repeated banners appear once, in the order of their first issue: "A.", "", "B.", "A." gives "A.
// B.".
std::string joinIssueBanners(const MaterialIssueList& list) {
    std::vector<std::string> seen;
    std::string text;
    for (const MaterialIssue& i : list.issues) {
        if (i.banner.empty() || std::find(seen.begin(), seen.end(), i.banner) != seen.end()) continue;
        seen.push_back(i.banner);
        text += (text.empty() ? "" : " ") + i.banner;
    }
    return text;
}

std::string materialIssuesBlockText(const MaterialIssueList& list) {
    const std::vector<MaterialIssue>& l = list.issues;
    const std::size_t m = countMaterialFallbackIssues(l), c = countConvertedIssues(l), p = countMapIssues(l),
                      s = countSceneIssues(l);
    std::vector<std::string> parts;
    if (m) parts.push_back(counted(m, " material", " materials") + " could not be translated \xE2\x80\x94 shown with a fallback.");
    // The full stop is added here because materialIssuesSummary joins the same text with
    // semicolons.
    if (c) parts.push_back(convertedIssuesText(list) + ".");
    if (std::string banners = joinIssueBanners(list); !banners.empty()) parts.push_back(std::move(banners));
    if (p) parts.push_back(counted(p, " map was", " maps were") + " dropped.");
    if (s)
        parts.push_back(counted(s, " scene file was", " scene files were") +
                        " loaded with reduced or constant data (the scene still opened).");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    // One piece of advice at most closes the text. Lost materials or maps win over scene files,
    // and converted materials alone get none.
    if (m + p > 0)
        text += " Fix or reassign them in " + hostOr(list) + "; Live Link updates them.";
    else if (s > 0)
        text += " Update the scene in the host to rebuild them.";
    return text;
}

// Every line, the last included, ends in the CR LF that Windows clipboard text uses; an empty list
// gives an empty string.
std::string materialIssuesClipboardText(const MaterialIssueList& list) {
    std::string text;
    for (const MaterialIssue& i : list.issues) text += issueLineText(i) + "\r\n";
    return text;
}

std::string materialIssuesDialogNote(const MaterialIssueList& list) {
    return "Each listed material renders with a fallback (a plain material in its base color, or neutral gray); dropped "
           "maps keep the input's constant. Fix or reassign the material in " +
           hostOr(list) +
           " (3ds Max: Halcyte toolbar \xE2\x80\xBA Material issues selects its objects); Live Link updates the viewer.";
}

}  // namespace materials
