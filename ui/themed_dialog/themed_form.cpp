#include "ui/themed_dialog/themed_form.h"

#include "app/process/log_stream.h"
#include "platform/os/utf8_text.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"  // circle: a form runs through the runtime, which builds it
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t kTabStop = wl::WS_TABSTOP;
constexpr std::uint32_t kMaxCutTextBytes = 599;

int px(int v, float s) { return scaled(v, s); }

const char* classOfKind(int kind) {
    switch (kind) {
        case 1: case 2: case 6: case 9: return "Static";
        case 3: return "Edit";
        case 4: return "ComboBox";
        case 5: case 8: return "Button";
        case 7: return "ListBox";
        default: return "";
    }
}

std::uint32_t styleOfRow(const FormRow& r) {
    switch (r.kind) {
        case 1: return wl::SS_OWNERDRAW;
        case 2: return 0x4280;
        case 6: return r.style | (r.height <= 24 ? wl::SS_CENTERIMAGE : 0);
        case 9: return r.style | wl::SS_CENTERIMAGE;
        default: return r.style;
    }
}

int roleOfRow(const FormRow& r) {
    switch (r.kind) {
        case 1: return 3;
        case 2: return 1;
        case 6: return 2;
        case 9: return r.id == 0xFFFF ? 2 : 4;
        default: return 0;
    }
}

// A note of more than one line is drawn wrapped at its width; a shorter one on one line.
bool isWrappedNote(const FormRow& r) { return r.kind == 6 && r.height > 24; }

// The height in pixels `r`'s text takes wrapped at `widthPx`, as the static control draws it.
int wrappedTextHeight(wl::Dc& dc, const FormRow& r, int widthPx) {
    wl::Rect box{0, 0, std::max(1, widthPx), 0};
    std::uint32_t format = wl::DT_CALCRECT | wl::DT_WORDBREAK;
    if (r.style & wl::SS_NOPREFIX) format |= wl::DT_NOPREFIX;
    return dc.drawText(r.text, box, format);
}

struct FormTooltipWindow {
    wl::WindowHandle window = 0;
};

void attachTooltip(wl::WindowHandle dialog, FormTooltipWindow& tip, wl::WindowHandle control, const std::string& text,
                   float scale) {
    if (!tip.window) {
        tip.window = wl::createWindowEx(wl::WS_EX_TOPMOST, "tooltips_class32", "",
                                        wl::WS_POPUP | wl::TTS_NOPREFIX | wl::TTS_ALWAYSTIP, 0, 0, 0, 0, dialog, 0);
        if (!tip.window) return;
        ensureThemedUi();
        themeTooltip(tip.window);
        wl::sendMessage(tip.window, wl::TTM_SETMAXTIPWIDTH, 0, px(360, scale));
        wl::sendMessage(tip.window, wl::TTM_SETDELAYTIME, 2 /* TTDT_AUTOPOP */, 30000);
    }
    wl::ToolInfo info;
    info.uFlags = wl::TTF_IDISHWND | wl::TTF_SUBCLASS;
    info.hwnd = dialog;
    info.uId = control;
    info.text = text;
    wl::sendMessage(tip.window, wl::TTM_ADDTOOLW, 0, reinterpret_cast<std::intptr_t>(&info));
}

}  // namespace

ThemedForm::ThemedForm(std::string_view title, int width) : title_(title), totalWidth_(width), columnWidth_(width) {}

ThemedForm::Layout ThemedForm::standard() const {
    int cx = columnX_, cw = columnWidth_;
    int split = cx + (cw * 42 - 1344) / 100;
    return {split, cx + 16, split - cx - 8, split + 16, cx + cw - split - 32};
}

void ThemedForm::add(int kind, std::uint16_t id, std::uint32_t style, std::string_view text, int x, int y, int w, int h) {
    rows_.push_back(FormRow{kind, id, style, std::string(text), x, y, w, h});
}

void ThemedForm::caption(std::string_view text) {
    Layout l = standard();
    add(2, 0xFFFF, 0, text, l.captionX, y_ + 3, l.captionWidth, 24);
}

ThemedForm& ThemedForm::addSection(std::string_view title) {
    if (y_ > 12) y_ += 6;
    add(1, 0xFFFF, 0, title, columnX_ + 16, y_ + 6, columnWidth_ - 32, 22);
    y_ += 28;
    return *this;
}

ThemedForm& ThemedForm::addComboRow(std::uint16_t id, std::string_view text, int dropExtra) {
    caption(text);
    Layout l = standard();
    add(4, id, 0x210003, "", l.valueX, y_ + 3, l.valueWidth, dropExtra + 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addCheckBox(std::uint16_t id, std::string_view text) {
    Layout l = standard();
    add(5, id, 0x10003, text, l.valueX, y_ + 3, l.valueWidth, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addEditRow(std::uint16_t id, std::string_view text, std::uint32_t extraStyle, const char* unit) {
    caption(text);
    Layout l = standard();
    int V = l.valueWidth;
    int L = unit ? 45 * V / 100 : V;
    add(3, id, extraStyle | 0x10080, "", l.split + 16, y_ + 3, L, 24);
    if (unit) add(6, 0xFFFF, 0, unit, l.split + L + 24, y_ + 3, V - L - 8, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addInfoRow(std::uint16_t id, std::string_view text, std::string_view value) {
    caption(text);
    Layout l = standard();
    add(9, id, 0x4280, value, l.valueX, y_ + 3, l.valueWidth, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addPairEditRow(std::string_view text, std::uint16_t id1, std::uint16_t id2,
                                       std::string_view separator, std::uint32_t editStyle) {
    caption(text);
    Layout l = standard();
    int V = l.valueWidth, W1 = (V - 20) / 2;
    add(3, id1, editStyle | 0x10080, "", l.split + 16, y_ + 3, W1, 24);
    add(9, 0xFFFF, wl::SS_CENTER, separator, l.split + 16 + W1, y_ + 3, 20, 24);
    add(3, id2, editStyle | 0x10080, "", l.split + 36 + W1, y_ + 3, V - 20 - W1, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addTripleEditRow(std::string_view text, std::uint16_t id1, std::uint16_t id2, std::uint16_t id3,
                                         std::uint32_t editStyle) {
    caption(text);
    Layout l = standard();
    int V = l.valueWidth, R = (V - 16) / 3;
    std::uint16_t ids[3] = {id1, id2, id3};
    for (int i = 0; i < 3; ++i)
        add(3, ids[i], editStyle | 0x10080, "", l.split + 16 + i * (R + 8), y_ + 3, i < 2 ? R : V - 16 - 2 * R, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addBrowseRow(std::uint16_t editId, std::uint16_t buttonId, std::string_view text) {
    caption(text);
    Layout l = standard();
    add(3, editId, 0x10080, "", l.split + 16, y_ + 3, l.valueWidth - 36, 24);
    add(8, buttonId, kTabStop, "...", l.split + l.valueWidth - 16, y_ + 3, 32, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addButtonRow(std::uint16_t buttonId, std::string_view buttonText, std::uint16_t labelId,
                                     const char* labelText) {
    Layout l = standard();
    add(6, labelId, 0x4080, labelText ? labelText : "", l.captionX, y_ + 3, l.captionWidth, 24);
    add(8, buttonId, kTabStop, buttonText, l.split + 16, y_ + 3, std::max(88, 60 * l.valueWidth / 100), 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addLabelTwoButtonsRow(std::uint16_t button1Id, std::string_view text1, std::uint16_t button2Id,
                                              std::string_view text2, std::uint16_t labelId) {
    Layout l = standard();
    add(6, labelId, 0x4080, "", l.captionX, y_ + 3, l.captionWidth, 24);
    int V = l.valueWidth, W1 = (V - 8) / 2;
    add(8, button1Id, kTabStop, text1, l.split + 16, y_ + 3, W1, 24);
    add(8, button2Id, kTabStop, text2, l.split + 24 + W1, y_ + 3, V - 8 - W1, 24);
    y_ += 30;
    return *this;
}

ThemedForm& ThemedForm::addNote(std::uint16_t id, std::string_view text, int lines) {
    add(6, id, wl::SS_NOPREFIX, text, columnX_ + 16, y_ + 4, columnWidth_ - 32, 18 * lines);
    y_ += 18 * lines + 8;
    return *this;
}

ThemedForm& ThemedForm::addList(std::uint16_t id, int rows, std::uint32_t extraStyle) {
    add(7, id, extraStyle | 0xA10100, "", columnX_ + 16, y_ + 4, columnWidth_ - 32, 22 * rows + 2);
    y_ += 22 * rows + 14;
    return *this;
}

ThemedForm& ThemedForm::addCustomControl(std::uint16_t id, std::string_view className, int height, std::uint32_t style) {
    add(10, id, style, className, columnX_ + 16, y_ + 4, columnWidth_ - 32, height);
    y_ += height + 8;
    return *this;
}

ThemedForm& ThemedForm::addButton(std::uint16_t id, std::string_view text, bool isDefault, bool leftGroup) {
    buttons_.push_back(FormButton{id, std::string(text), isDefault, leftGroup});
    return *this;
}

ThemedForm& ThemedForm::addTooltip(int id, const char* text) {
    tooltips_.push_back(FormTooltip{id, text ? text : ""});
    return *this;
}

ThemedForm& ThemedForm::addColumn(int width) {
    tallest_ = std::max(tallest_, y_);
    finishedColumns_.push_back(Column{columnX_, columnWidth_, y_});
    y_ = 12;
    totalWidth_ += width;
    columnX_ += columnWidth_;
    columnWidth_ = width;
    return *this;
}

std::vector<std::uint16_t> ThemedForm::buildTemplate(std::string_view title) {
    std::vector<std::uint16_t> words{0x00C0, 0x80C8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (char16_t c : utf8_text::toUtf16(title, utf8_text::Repair::eachSequence)) words.push_back(c);
    words.push_back(0);
    words.push_back(9);
    for (char c : std::string("Segoe UI")) words.push_back(static_cast<std::uint16_t>(c));
    words.push_back(0);
    return words;
}

std::intptr_t ThemedForm::runModal(wl::WindowHandle owner, wl::DlgProc procedure, std::intptr_t userData) {
    std::vector<std::uint16_t> t = buildTemplate(title_);
    return runThemedDialog(t.data(), owner, procedure, userData, this);
}

std::vector<FormRow> ThemedForm::placedRows(float s, int& bottom) const {
    std::vector<Column> columns = finishedColumns_;
    columns.push_back(Column{columnX_, columnWidth_, y_});
    std::vector<FormRow> rows = rows_;
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(themedBodyFont(s));
    for (FormRow& note : rows) {
        if (!isWrappedNote(note) || note.text.empty()) continue;
        const int need = static_cast<int>(std::ceil(wrappedTextHeight(dc, note, px(note.width, s)) / s));
        const int grow = need - note.height;
        if (grow <= 0) continue;
        const int end = note.y + note.height;
        for (Column& column : columns) {
            if (note.x < column.x || note.x >= column.x + column.width) continue;
            column.end += grow;
            for (FormRow& r : rows)
                if (r.x >= column.x && r.x < column.x + column.width && r.y >= end) r.y += grow;
        }
        note.height = need;
    }
    bottom = 0;
    for (const Column& column : columns) bottom = std::max(bottom, column.end);
    return rows;
}

void checkFormTextFit(wl::WindowHandle dialog, const std::vector<FormRow>& rows, float s,
                      const std::vector<wl::WindowHandle>& handles, const std::vector<FormTooltip>& tooltips) {
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(themedBodyFont(s));
    FormTooltipWindow tip;
    for (std::size_t i = 0; i < rows.size() && i < handles.size(); ++i) {
        const FormRow& r = rows[i];
        if (r.text.empty() || !handles[i]) continue;
        if (!(r.kind == 2 || r.kind == 5 || r.kind == 6)) continue;
        const bool wrapped = isWrappedNote(r);
        int need = wrapped ? wrappedTextHeight(dc, r, px(r.width, s)) : dc.textExtent(r.text).cx;
        int room = wrapped ? px(r.height, s) : px(r.kind == 5 ? r.width - 22 : r.width, s);
        if (need <= room) continue;
        // The text comes from the caller: escaped by the log helper and cut on a
        // character boundary, never inside a UTF-8 sequence.
        std::string text = log_stream::escapeValue(r.text);
        if (text.size() > kMaxCutTextBytes) {
            std::size_t cut = kMaxCutTextBytes;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text.resize(cut);
        }
        log_stream::writeLine("FORM TEXT CUT id=" + std::to_string(r.id) + " need=" + std::to_string(need) +
                              " room=" + std::to_string(room) + " text=\"" + text + "\"");
        bool ownTooltip = r.id != 0xFFFF && std::any_of(tooltips.begin(), tooltips.end(),
                                                         [&](const FormTooltip& t) { return t.id == r.id; });
        if (!ownTooltip) attachTooltip(dialog, tip, handles[i], r.text, s);
    }
    for (const FormTooltip& t : tooltips)
        if (wl::WindowHandle control = wl::getDlgItem(dialog, t.id)) attachTooltip(dialog, tip, control, t.text, s);
}

void ThemedForm::createControls(wl::WindowHandle dialog, ThemedDialogState& state) {
    float s = state.scale;
    wl::Font body = themedBodyFont(s);
    int bottom = 0;
    const std::vector<FormRow> rows = placedRows(s, bottom);
    std::vector<wl::WindowHandle> handles;
    for (const FormRow& r : rows) {
        const char* cls = r.kind == 10 ? r.text.c_str() : classOfKind(r.kind);
        std::string text = r.kind == 10 ? std::string() : r.text;
        wl::WindowHandle c = wl::createWindowEx(0, cls, text, styleOfRow(r) | wl::WS_CHILD | wl::WS_VISIBLE, px(r.x, s),
                                                px(r.y, s), px(r.width, s), px(r.height, s), dialog, r.id);
        if (c) {
            wl::sendMessage(c, wl::WM_SETFONT, body, 0);
            if (int role = roleOfRow(r)) wl::setProp(c, "K4ThemedRole", role);
        }
        handles.push_back(c);
    }
    checkFormTextFit(dialog, rows, s, handles, tooltips_);
    int clientHeight = buttons_.empty() ? bottom + 16 : bottom + 60;
    // Button widths from the strong font, in units.
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(themedStrongFont(s));
    std::vector<int> widths;
    for (const FormButton& b : buttons_) {
        int pixels = dc.textExtent(b.text).cx;
        widths.push_back(std::max(88, static_cast<int>(std::lround(pixels / s)) + 32));
    }
    int rightSum = 0;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (!buttons_[i].leftGroup) rightSum += widths[i] + 8;
    int rightX = totalWidth_ - 16 - rightSum + 8, leftX = 16;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const FormButton& b = buttons_[i];
        int& x = b.leftGroup ? leftX : rightX;
        std::uint32_t style = wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | (b.isDefault ? wl::BS_DEFPUSHBUTTON : 0);
        wl::WindowHandle c = wl::createWindowEx(0, "Button", b.text, style, px(x, s), px(bottom + 20, s), px(widths[i], s),
                                                px(28, s), dialog, b.id);
        if (c) wl::sendMessage(c, wl::WM_SETFONT, body, 0);
        if (b.isDefault) wl::sendMessage(dialog, wl::DM_SETDEFID, b.id, 0);
        x += widths[i] + 8;
    }
    if (!buttons_.empty()) state.footerTop = px(bottom + 8, s);
    sizeAndCentreDialog(dialog, px(totalWidth_, s), px(clientHeight, s));
}
