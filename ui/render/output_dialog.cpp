/*
 * Builds and runs three modal dialogs: render output, and the light select and watermark forms
 * opened from its buttons. Each show function makes a local working copy, parks a pointer to it in
 * a global through Slot, runs the template with its dialog procedure, and writes the copy back
 * when the dialog ends with 1. The numeric ids are the link between the templates and the
 * procedures, so an id changed in one place must change in the others. Light select edits go into
 * the outer dialog's working copy, while the watermark form writes to the live lighting itself.
 */
#include "ui/render/output_dialog.h"

#include "app/process/log_stream.h"
#include "app/records/frame_rules.h"
#include "app/records/light_select.h"
#include "app/records/post_file_lists.h"
#include "app/records/render_elements.h"
#include "platform/wl/dialog.h"
#include "platform/wl/file_dialog.h"
#include "ui/lighting/lighting_presets.h"
#include "ui/render/light_select_form.h"
#include "ui/render/output_controls.h"
#include "ui/render/output_summaries.h"
#include "ui/render/watermark_form.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/dialog_template_builder.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <optional>

namespace render_output {
namespace {

// Win32 dialog templates name the built-in window classes by these ordinals instead of by text.
constexpr std::uint16_t kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kCombo = 0x85;
constexpr std::uint32_t kChild = wl::WS_CHILD | wl::WS_VISIBLE;
// An auto check box flips its own state before its click reaches the dialog procedure, so handlers
// read the new state and don't toggle it themselves.
constexpr std::uint32_t kCheck = kChild | wl::WS_TABSTOP | wl::BS_AUTOCHECKBOX;
constexpr std::uint32_t kPush = kChild | wl::WS_TABSTOP;
// The drop-down list style allows no typed text, and without a sort style the items keep the order
// they were added in. The code relies on this, since a list index is converted directly to a
// stored value.
constexpr std::uint32_t kDrop = kChild | wl::WS_TABSTOP | wl::WS_VSCROLL | wl::CBS_DROPDOWNLIST;
constexpr std::uint32_t kText = kChild | wl::WS_TABSTOP | wl::WS_BORDER | wl::ES_AUTOHSCROLL;
// The number style filters typed characters, but pasted text can still bring in others, so the
// reader checks these fields like any other text.
constexpr std::uint32_t kNumber = kText | wl::ES_NUMBER;
// Without the no-prefix style an '&' in a label, such as one from an object or file name, would
// vanish and underline the next character.
constexpr std::uint32_t kLabel = kChild | wl::SS_NOPREFIX;

wl::WindowHandle item(wl::WindowHandle dialog, int id) { return wl::getDlgItem(dialog, id); }

bool ticked(wl::WindowHandle dialog, int id) {
    return wl::sendMessage(item(dialog, id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
}

void tick(wl::WindowHandle dialog, int id, bool on) {
    wl::sendMessage(item(dialog, id), wl::BM_SETCHECK, on ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
}

// Returns -1 when nothing is chosen. Callers pass that on, and the code that reads the index
// brings it into range.
int chosen(wl::WindowHandle dialog, int id) {
    return static_cast<int>(wl::sendMessage(item(dialog, id), wl::CB_GETCURSEL, 0, 0));
}

void choose(wl::WindowHandle dialog, int id, int index) {
    wl::sendMessage(item(dialog, id), wl::CB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
}

void fillList(wl::WindowHandle dialog, int id, std::initializer_list<const char*> items) {
    for (const char* text : items) wl::sendMessage(item(dialog, id), wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(text));
}

// The cut at 511 characters bounds what goes on to the parsers; longer text is shortened without a
// message.
std::string text(wl::WindowHandle dialog, int id) { return wl::getDlgItemText(dialog, id).substr(0, 511); }

void information(wl::WindowHandle owner, const std::string& message, const char* caption) {
    themedMessageBox(owner, message.c_str(), caption, wl::MB_OK | wl::MB_ICONINFORMATION);
}

// --- Render elements and output ------------------------------------------------------------

RenderOutputDialogState* g_output = nullptr;

// Collects the controls without judging them; checks are left to readRenderOutputControls. Element
// n has its box at id 1100 + n and its flag at index n - 1, so element 28 is box 1128 and
// elements[27]. writeControls uses the same ids, and a control added to one function is needed in
// the other.
RenderOutputControls readControls(wl::WindowHandle d) {
    RenderOutputControls c;
    for (int i = 1; i <= 28; ++i) c.elements[static_cast<std::size_t>(i - 1)] = ticked(d, 1100 + i);
    c.bitDepthIndex = chosen(d, 1130);
    c.jpegQuality = text(d, 1131);
    c.exrCompressionIndex = chosen(d, 1132);
    c.multiLayer = ticked(d, 1133);
    c.alphaIndex = chosen(d, 1134);
    c.saveNoisy = ticked(d, 1135);
    c.acescg = ticked(d, 1146);
    c.multiMatte = text(d, 1147);
    c.elementFormatIndex = chosen(d, 1136);
    c.elementVideo = ticked(d, 1139);
    c.denoiseElements = ticked(d, 1153);
    c.aoRadius = text(d, 1154);
    c.adaptive = ticked(d, 1180);
    c.noiseThreshold = text(d, 1181);
    c.minSamples = text(d, 1183);
    c.sampleDensity = ticked(d, 1185);
    c.framePadding = text(d, 1138);
    c.namingPattern = text(d, 1137);
    return c;
}

// Disabled fields keep their contents, so ticking the box again brings back what was typed.
void enableAdaptive(wl::WindowHandle d, bool on) {
    for (int id : {1181, 1183, 1185}) wl::enableWindow(item(d, id), on);
}

// Shows a state through fillRenderOutputControls. In Win32, setting an edit's text sends
// EN_CHANGE, so the dialog procedure may run in the middle of this with half the controls written.
// Callers therefore refresh the description once more after it returns.
void writeControls(wl::WindowHandle d, const RenderOutputDialogState& state) {
    const RenderOutputControls c = fillRenderOutputControls(state);
    for (int i = 1; i <= 28; ++i) tick(d, 1100 + i, c.elements[static_cast<std::size_t>(i - 1)]);
    choose(d, 1130, c.bitDepthIndex);
    wl::setDlgItemText(d, 1131, c.jpegQuality);
    choose(d, 1132, c.exrCompressionIndex);
    tick(d, 1133, c.multiLayer);
    choose(d, 1134, c.alphaIndex);
    tick(d, 1135, c.saveNoisy);
    tick(d, 1146, c.acescg);
    wl::setDlgItemText(d, 1147, c.multiMatte);
    choose(d, 1136, c.elementFormatIndex);
    tick(d, 1139, c.elementVideo);
    tick(d, 1153, c.denoiseElements);
    wl::setDlgItemText(d, 1154, c.aoRadius);
    tick(d, 1180, c.adaptive);
    wl::setDlgItemText(d, 1181, c.noiseThreshold);
    wl::setDlgItemText(d, 1183, c.minSamples);
    tick(d, 1185, c.sampleDensity);
    wl::setDlgItemText(d, 1138, c.framePadding);
    wl::setDlgItemText(d, 1137, c.namingPattern);
    // The light select has no field in RenderOutputControls; its summary comes straight from the
    // options.
    wl::setDlgItemText(d, 1152, lightSelectSummary(state.options));
    enableAdaptive(d, c.adaptive);
}

// Runs the same reading and checks as OK, but drops the result. The line at 1141 thus shows either
// the files that would be written or the first problem, while the user is still typing.
void refreshRenderOutputDescription(wl::WindowHandle d) {
    if (!g_output) return;
    // The reader writes fields up to the one that fails, so it gets a copy; reading into g_output
    // would leave it half changed.
    RenderOutputDialogState copy = *g_output;
    const std::string message = readRenderOutputControls(readControls(d), copy);
    wl::setDlgItemText(d, 1141, message.empty() ? describeOutputFiles(copy) : message);
}

// Handles the output dialog. g_output is the working copy; most edits live in the controls until
// OK reads them, while the light select is written to g_output at once because no control here
// holds it.
std::intptr_t renderOutputDialogProc(wl::WindowHandle d, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (message == wl::WM_INITDIALOG) {
        // The order must match kDepths in the reader: index 2 is stored as 16 bits.
        fillList(d, 1130, {"Format default (PNG 8, TIFF 16, EXR half)", "8-bit", "16-bit (PNG / TIFF; EXR half)",
                           "32-bit float (TIFF / EXR)"});
        // For this list and the next two, the item's position is cast to the enum, so inserting or
        // reordering items changes what gets stored.
        fillList(d, 1132, {"None (uncompressed)", "ZIPS (1 scanline)", "ZIP (16 scanlines, default)"});
        fillList(d, 1134, {"None", "Straight", "Premultiplied"});
        fillList(d, 1136, {"Auto (linear elements as EXR)", "Same format as the image", "OpenEXR"});
        // The limit applies to what the user enters. A longer pattern already in the options is
        // still shown in full, as text set by the program is not cut.
        wl::sendMessage(item(d, 1137), wl::EM_LIMITTEXT, 200, 0);
        wl::sendMessage(item(d, 1138), wl::EM_LIMITTEXT, 2, 0);
        wl::sendMessage(item(d, 1131), wl::EM_LIMITTEXT, 3, 0);
        // Movies per element need an animation. A disabled box still reports its tick, so a saved
        // setting survives an OK in still-image mode.
        wl::enableWindow(item(d, 1139), g_output && g_output->animation);
        if (g_output) writeControls(d, *g_output);
        refreshRenderOutputDescription(d);
        return 1;
    }
    if (message != wl::WM_COMMAND || !g_output) return 0;
    // WM_COMMAND packs the control id into the low 16 bits of wParam and the notification code
    // into the high 16.
    const int id = static_cast<int>(wParam & 0xFFFF);
    const std::uint32_t code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
    switch (id) {
    case 1: {
        // A refusal leaves g_output as it was and keeps the dialog open with the typed values, so
        // the user can correct the field and press OK again.
        RenderOutputDialogState copy = *g_output;
        const std::string problem = readRenderOutputControls(readControls(d), copy);
        if (!problem.empty()) {
            log_stream::Line("OUTPUT DIALOG REFUSED").text("text", problem).write();
            information(d, problem, "Render output");
            return 1;
        }
        *g_output = copy;
        wl::endDialog(d, 1);
        return 1;
    }
    case 2: wl::endDialog(d, 2); return 1;
    // Resets the options but keeps the element ticks as they stand. The light select is cleared in
    // g_output itself, because OK starts from g_output and would otherwise bring it back; the
    // other defaults go into the controls and are read from there on OK.
    case 1140: {
        g_output->options.lightSelect.clear();
        g_output->options.lightSelectMode = LightSelectMode::Full;
        RenderOutputDialogState defaults = *g_output;
        defaults.elementMask = 0;
        // The mask is rebuilt from the boxes, since g_output still has the one from when the
        // dialog opened. Ticks on elements 2 and 5 give 4 + 32 = 36.
        for (int i = 1; i <= 28; ++i) {
            if (ticked(d, 1100 + i)) defaults.elementMask |= 1u << i;
        }
        defaults.options = OutputOptions{};
        writeControls(d, defaults);
        refreshRenderOutputDescription(d);
        return 1;
    }
    case 1142:
    case 1143:
    case 1144:
        for (int i = 1; i <= 28; ++i) {
            // "All light" adds elements 2 to 6 and leaves other ticks alone; "All" ticks every box
            // and "None" clears every box.
            if (id == 1143 || (id == 1142 && i >= 2 && i <= 6)) tick(d, 1100 + i, true);
            if (id == 1144) tick(d, 1100 + i, false);
        }
        // Setting a check by message sends no click notification, so the description has to be
        // refreshed by hand.
        refreshRenderOutputDescription(d);
        return 1;
    case 1151:
        // On OK the form has already written to g_output->options. The next read copies g_output
        // first and so carries the choice along; cancelling the outer dialog still discards it
        // with the rest of the working copy.
        if (showLightSelectForm(d, g_output->options)) {
            wl::setDlgItemText(d, 1152, lightSelectSummary(g_output->options));
            refreshRenderOutputDescription(d);
        }
        return 1;
    case 1180:
        enableAdaptive(d, ticked(d, 1180));
        refreshRenderOutputDescription(d);
        return 1;
    case 1190:
        // The watermark is not part of g_output: once its own form is confirmed it stays, even if
        // this dialog is then cancelled. Here just the button caption needs updating.
        if (showWatermarkForm(d)) wl::setDlgItemText(d, 1190, liveWatermarkSummary() + "...");
        return 1;
    default:
        // Code 0 is a button click and 1 a changed list selection; with EN_CHANGE they cover the
        // remaining boxes, lists and edits. Other notifications, such as focus changes, don't
        // alter the description.
        if (code == 0 || code == 1 || code == wl::EN_CHANGE) refreshRenderOutputDescription(d);
        return 0;
    }
}

// --- Light select ----------------------------------------------------------------------------

LightSelectFormState* g_lightSelect = nullptr;

// LB_GETSEL gives a positive number for a selected row, 0 for an unselected one and -1 on error,
// hence the test for above 0. If the count itself fails with -1, the loop doesn't run and the
// result is empty.
std::vector<std::size_t> selectedRows(wl::WindowHandle d) {
    std::vector<std::size_t> rows;
    const wl::WindowHandle list = item(d, 1160);
    const std::intptr_t count = wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0);
    for (std::intptr_t i = 0; i < count; ++i) {
        if (wl::sendMessage(list, wl::LB_GETSEL, static_cast<std::uintptr_t>(i), 0) > 0) rows.push_back(static_cast<std::size_t>(i));
    }
    return rows;
}

// Refills the list after a change of groups. Resetting the contents loses the selection and the
// scroll position, so both are read first and put back last. That works because row n shows
// sourceKeys[n] before and after: selected rows 2 and 5 still mean the same sources.
void refreshLightSelectList(wl::WindowHandle d, const LightSelectFormState& state) {
    const wl::WindowHandle list = item(d, 1160);
    const std::vector<std::size_t> selected = selectedRows(d);
    const std::intptr_t top = wl::sendMessage(list, wl::LB_GETTOPINDEX, 0, 0);
    wl::sendMessage(list, wl::LB_RESETCONTENT, 0, 0);
    for (std::size_t row = 0; row < state.sourceKeys.size(); ++row) {
        const std::string line = lightSelectRowText(state, row);
        wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(line.c_str()));
    }
    for (std::size_t row : selected) wl::sendMessage(list, wl::LB_SETSEL, 1, static_cast<std::intptr_t>(row));
    // A failed query gives -1, which would wrap to a huge index in the unsigned parameter; the
    // list then starts at the top.
    wl::sendMessage(list, wl::LB_SETTOPINDEX, static_cast<std::uintptr_t>(top < 0 ? 0 : top), 0);
    const std::string result = lightSelectTextFromForm(state);
    wl::setDlgItemText(d, 1168, result.empty() ? "No groups: light select is off (nothing is saved in the project)." : result);
}

// Edits the LightSelectFormState behind g_lightSelect directly. Group changes take effect there on
// each button press, whereas the contribution mode is read from its list on OK. On Cancel the
// caller throws the whole state away.
std::intptr_t lightSelectDialogProc(wl::WindowHandle d, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    LightSelectFormState* state = g_lightSelect;
    if (!state) return 0;
    if (message == wl::WM_INITDIALOG) {
        const std::uint32_t stop = 150;
        // The list box needs its tab-stops style for this message to take effect; the position is
        // in dialog units, not pixels.
        wl::sendMessage(item(d, 1160), wl::LB_SETTABSTOPS, 1, reinterpret_cast<std::intptr_t>(&stop));
        fillList(d, 1167, {"Full (direct + indirect)", "Direct only", "Indirect only", "Direct and indirect files"});
        choose(d, 1167, state->mode);
        wl::setDlgItemText(d, 1161, "Group1");
        refreshLightSelectList(d, *state);
        return 1;
    }
    if (message != wl::WM_COMMAND) return 0;
    switch (static_cast<int>(wParam & 0xFFFF)) {
    case 1162: {
        // The cut at 63 lies above the 32 characters the message allows, so a name of 40
        // characters is refused rather than shortened to one the user didn't type.
        const std::string group = wl::getDlgItemText(d, 1161).substr(0, 63);
        if (!isValidLightSelectGroupName(group)) {
            information(d, "Group names use 1 to 32 letters, digits, '_' or '-'.", "Light select");
            return 1;
        }
        // A false result is reported as too many groups, and the list is then not redrawn.
        if (!assignLightSelectRows(*state, selectedRows(d), group)) {
            information(d, "Light select takes at most " + std::to_string(kMaxLightSelectGroups) + " groups.", "Light select");
            return 1;
        }
        refreshLightSelectList(d, *state);
        return 1;
    }
    case 1163:
        unassignLightSelectRows(*state, selectedRows(d));
        refreshLightSelectList(d, *state);
        return 1;
    case 1164:
    case 1165:
    case 1166:
        // One handler serves three presets: 1164 passes "auto", 1165 passes "each", and 1166 turns
        // the light select off.
        chooseLightSelectPreset(*state, (wParam & 0xFFFF) == 1164 ? "auto" : (wParam & 0xFFFF) == 1165 ? "each" : "");
        refreshLightSelectList(d, *state);
        return 1;
    case 1: {
        const int mode = chosen(d, 1167);
        // No choice (-1) becomes mode 0, and the upper bound keeps the value within the four items
        // added above.
        state->mode = mode < 0 ? 0 : mode > 3 ? 3 : mode;
        wl::endDialog(d, 1);
        return 1;
    }
    case 2: wl::endDialog(d, 2); return 1;
    default: return 0;
    }
}

// --- Watermark -------------------------------------------------------------------------------

WatermarkWords* g_watermark = nullptr;

// Edits the WatermarkWords behind g_watermark. The controls are read in one go on OK, so until
// then the words keep their opening values.
std::intptr_t watermarkDialogProc(wl::WindowHandle d, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (!g_watermark) return 0;
    if (message == wl::WM_INITDIALOG) {
        // The words hold the image as an index, not a path; the callback turns it into the file
        // name to show.
        const WatermarkControls c = watermarkControlsOf(*g_watermark, [](float index) { return backplateFileForIndex(index); });
        // Items are added in the order of kWatermarkPositions, so the list index is also the index
        // into that array.
        for (const char* position : kWatermarkPositions) {
            wl::sendMessage(item(d, 1194), wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(position));
        }
        choose(d, 1194, c.position);
        tick(d, 1191, c.enabled);
        tick(d, 1198, c.preview);
        wl::setDlgItemText(d, 1192, c.imagePath);
        wl::setDlgItemText(d, 1195, c.size);
        wl::setDlgItemText(d, 1196, c.opacity);
        wl::setDlgItemText(d, 1197, c.margin);
        return 1;
    }
    if (message != wl::WM_COMMAND) return 0;
    switch (static_cast<int>(wParam & 0xFFFF)) {
    case 1193: {
        wl::OpenFileName record;
        record.owner = d;
        record.filters = {{"Logo images (*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp)", "*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp"}};
        record.flags = wl::OFN_FILEMUSTEXIST | wl::OFN_PATHMUSTEXIST;
        // Picking a logo also ticks the enable box. A cancelled file dialog leaves both the path
        // and the tick alone.
        if (themedGetOpenFileName(record) && !record.file.empty()) {
            wl::setDlgItemText(d, 1192, record.file);
            tick(d, 1191, true);
        }
        return 1;
    }
    case 1: {
        WatermarkControls c;
        c.size = text(d, 1195);
        c.opacity = text(d, 1196);
        c.margin = text(d, 1197);
        c.imagePath = text(d, 1192);
        c.enabled = ticked(d, 1191);
        c.preview = ticked(d, 1198);
        c.position = chosen(d, 1194);
        // The callback is the reverse of the one used when the dialog opened: it registers the
        // chosen file and yields the index to store.
        const WatermarkRead r = readWatermarkControls(c, [](const std::filesystem::path& p) { return registerBackplateFile(p); });
        // Without words the read was refused and message says why; the dialog stays open and
        // g_watermark is unchanged.
        if (!r.words) {
            log_stream::Line("WATERMARK REFUSED").text("text", r.message).write();
            information(d, r.message, "Watermark");
            return 1;
        }
        *g_watermark = *r.words;
        wl::endDialog(d, 1);
        return 1;
    }
    case 2: wl::endDialog(d, 2); return 1;
    default: return 0;
    }
}

// Points a dialog's global at a working copy for the life of a scope. The destructor puts the
// previous pointer back on every way out, exceptions included, so the global doesn't outlive the
// local it points to, and a dialog opened inside another of its kind gives the outer one its state
// back.
template <typename T>
struct Slot {
    T*& slot;
    T* previous;
    // previous is initialised before the body overwrites the slot; assigning the slot first would
    // lose the old pointer.
    Slot(T*& s, T* value) : slot(s), previous(s) { slot = value; }
    ~Slot() { slot = previous; }
};

}  // namespace

// One shared instance, created on first use. Its callbacks may be unset, so the functions below
// test each one before calling it.
OutputDialogHost& outputDialogHost() {
    static OutputDialogHost host;
    return host;
}

// Reads the live lighting on each call, so a caption made from it is current at that moment and
// must be set again after a change.
std::string liveWatermarkSummary() {
    const WatermarkWords words = watermarkWordsOf(lighting_presets::liveLighting());
    return watermarkSummary(words, backplateFileForIndex(words.imageIndex));
}

// elementMask and options are both input and output: they are written only when the dialog ends
// with 1, and Cancel leaves them untouched.
bool showRenderElementsDialog(wl::WindowHandle owner, const std::string& outputPath, std::uint32_t& elementMask,
                              OutputOptions& options, bool animation) {
    RenderOutputDialogState state;
    state.elementMask = elementMask;
    state.options = options;
    state.outputPath = outputPath;
    state.animation = animation;
    DialogTemplateBuilder t(animation ? "Render elements and output (animation)" : "Render elements and output", 392, 462);
    // 0xFFFF is the usual Win32 id for labels that no code addresses. Labels with an id of their
    // own can be reached by it, as the procedure does with 1152 and 1141.
    t.addItem(kStatic, kLabel, 8, 8, 140, 8, 0xFFFF, "Render elements (saved with the image)");
    for (std::uint32_t i = 1; i <= 28; ++i) {
        const RenderElementInfo& info = renderElementInfo(i);
        // Rows are 11 units apart: element 1 sits at y = 20 and element 28 at 20 + 11 * 27 = 317.
        // With a height of 10 it ends at 327, just above the buttons at 330, so another element
        // needs the layout moved.
        t.addItem(kButton, kCheck, 12, static_cast<std::int16_t>(20 + 11 * (i - 1)), 140, 10, static_cast<std::uint16_t>(1100 + i),
                  std::string(info.label) + (info.utility ? "  (data)" : "  (light)"));
    }
    t.addItem(kButton, kPush, 8, 330, 46, 13, 1142, "All light");
    t.addItem(kButton, kPush, 56, 330, 46, 13, 1143, "All");
    t.addItem(kButton, kPush, 104, 330, 44, 13, 1144, "None");
    t.addItem(kStatic, kLabel, 8, 346, 148, 24, 1156,
              "Light elements add up to the image (with Specular, Lighting is saved without highlights).");
    t.addItem(kStatic, kLabel, 160, 8, 224, 8, 0xFFFF, "Image format (extension of the output file)");
    t.addItem(kStatic, kLabel, 160, 22, 62, 8, 0xFFFF, "Bit depth");
    t.addItem(kCombo, kDrop, 226, 20, 158, 100, 1130, "");
    t.addItem(kStatic, kLabel, 160, 38, 62, 8, 0xFFFF, "JPEG quality");
    t.addItem(kEdit, kNumber, 226, 36, 30, 12, 1131, "");
    t.addItem(kButton, kCheck, 264, 37, 120, 10, 1146, "Linear files in ACEScg");
    t.addItem(kStatic, kLabel, 160, 54, 62, 8, 0xFFFF, "EXR compression");
    t.addItem(kCombo, kDrop, 226, 52, 158, 100, 1132, "");
    t.addItem(kButton, kCheck, 226, 68, 158, 10, 1133, "Multi-layer EXR (elements as layers)");
    t.addItem(kStatic, kLabel, 160, 84, 62, 8, 0xFFFF, "Alpha");
    t.addItem(kCombo, kDrop, 226, 82, 158, 100, 1134, "");
    t.addItem(kButton, kCheck, 226, 98, 158, 10, 1135, "Also save the noisy image (before OIDN)");
    t.addItem(kStatic, kLabel, 160, 114, 62, 8, 0xFFFF, "Element files");
    t.addItem(kCombo, kDrop, 226, 112, 158, 100, 1136, "");
    t.addItem(kStatic, kLabel, 160, 130, 62, 8, 0xFFFF, "File naming");
    t.addItem(kEdit, kText, 226, 128, 158, 12, 1137, "");
    t.addItem(kStatic, kLabel, 226, 142, 158, 16, 1145,
              "Empty = <name>.<element> (frames: <frame file>.<element>). Tokens: <name> <element> <frame>");
    t.addItem(kStatic, kLabel, 160, 162, 62, 8, 0xFFFF, "Frame padding");
    t.addItem(kEdit, kNumber, 226, 160, 24, 12, 1138, "");
    t.addItem(kButton, kCheck, 226, 176, 158, 10, 1139, "One movie per element (animation video)");
    t.addItem(kStatic, kLabel, 160, 194, 62, 8, 0xFFFF, "Light select");
    t.addItem(kButton, kPush, 226, 192, 70, 13, 1151, "Light select...");
    t.addItem(kStatic, kLabel, 226, 208, 158, 18, 1152, "Light select: off");
    t.addItem(kButton, kCheck, 226, 228, 158, 10, 1153, "Denoised light elements too (OIDN, <element>_denoised)");
    t.addItem(kStatic, kLabel, 160, 244, 62, 8, 1155, "AO radius (m)");
    t.addItem(kEdit, kText, 226, 242, 40, 12, 1154, "");
    t.addItem(kButton, kPush, 274, 241, 110, 13, 1190, liveWatermarkSummary() + "...");
    t.addItem(kStatic, kLabel, 160, 260, 224, 8, 0xFFFF,
              "8/16-bit: display-referred sRGB; EXR, HDR, PFM, 32-bit TIFF: scene-linear");
    t.addItem(kStatic, kLabel, 160, 278, 62, 16, 0xFFFF, "MultiMatte objects (R, G, B)");
    t.addItem(kEdit, kText, 226, 278, 158, 12, 1147, "");
    t.addItem(kStatic, kLabel, 226, 292, 158, 16, 0xFFFF,
              "Object names as in 3ds Max / Blender, separated by commas (MultiMatte element).");
    t.addItem(kButton, kCheck, 8, 382, 92, 10, 1180, "Adaptive sampling");
    t.addItem(kStatic, kLabel, 104, 383, 56, 8, 1182, "Noise threshold");
    t.addItem(kEdit, kText, 162, 380, 34, 12, 1181, "");
    t.addItem(kStatic, kLabel, 204, 383, 44, 8, 1184, "Min samples");
    t.addItem(kEdit, kNumber, 250, 380, 30, 12, 1183, "");
    t.addItem(kButton, kCheck, 288, 382, 96, 10, 1185, "Sample density image");
    t.addItem(kStatic, kLabel, 8, 396, 376, 16, 1186,
              "8x8 tiles stop when their noise is below the threshold; Samples is then the maximum. Light elements follow "
              "the same tiles, data elements sample uniformly.");
    // Starts empty; filled on WM_INITDIALOG and rewritten after each edit with the file
    // description or the first problem.
    t.addItem(kStatic, kLabel, 8, 416, 376, 32, 1141, "");
    t.addItem(kButton, kPush, 8, 452, 60, 14, 1140, "Defaults");
    // Ids 1 and 2 are the Win32 OK and Cancel ids, which the dialog keyboard handling also sends
    // for Enter and Esc.
    t.addItem(kButton, kPush | wl::BS_DEFPUSHBUTTON, 266, 452, 58, 14, 1, "OK");
    t.addItem(kButton, kPush, 328, 452, 56, 14, 2, "Cancel");
    log_stream::Line("OUTPUT DIALOG OPEN").text("file", outputPath).write();
    std::intptr_t result = 0;
    {
        // The inner block ends the slot's life as soon as the dialog closes, before the result is
        // used.
        Slot<RenderOutputDialogState> slot(g_output, &state);
        result = runThemedDialogTemplate(0, t.data(), owner, renderOutputDialogProc, 0);
    }
    log_stream::Line("OUTPUT DIALOG CLOSED").field("ok", result == 1 ? 1 : 0).write();
    // Any result but 1 counts as cancelled, including a dialog that could not be opened.
    if (result != 1) return false;
    elementMask = state.elementMask;
    options = state.options;
    return true;
}

// Edits the light groups on a separate state and writes options only after OK. Without host
// callbacks the source lists are empty, and the form still opens.
bool showLightSelectForm(wl::WindowHandle owner, OutputOptions& options) {
    const OutputDialogHost& host = outputDialogHost();
    LightSelectFormState state = lightSelectSources(host.sceneLights ? host.sceneLights() : std::vector<std::string>{},
                                                    host.viewerLights ? host.viewerLights() : std::vector<std::string>{});
    state.mode = static_cast<int>(options.lightSelectMode);
    // The sources must be in the state first, since the saved text is then loaded onto them.
    loadLightSelectText(state, options.lightSelect);
    DialogTemplateBuilder t("Light select (V-Ray style light groups)", 340, 236);
    t.addItem(kStatic, kLabel, 8, 6, 324, 16, 0xFFFF,
              "Select sources, type a group name and Assign. Each group is saved as its own element (ls_<group>); "
              "unassigned sources form \"other\", so the groups add up to the image.");
    // Extended selection lets Assign and Unassign act on several rows at once, which is why
    // selectedRows returns a list.
    t.addItem(kListBox,
              kChild | wl::WS_TABSTOP | wl::WS_BORDER | wl::WS_VSCROLL | wl::LBS_EXTENDEDSEL | wl::LBS_USETABSTOPS |
                  wl::LBS_NOINTEGRALHEIGHT | wl::LBS_NOTIFY,
              8, 26, 236, 140, 1160, "");
    t.addItem(kStatic, kLabel, 250, 26, 82, 8, 0xFFFF, "Group name");
    t.addItem(kEdit, kText, 250, 36, 82, 12, 1161, "");
    t.addItem(kButton, kPush, 250, 52, 82, 13, 1162, "Assign selected");
    t.addItem(kButton, kPush, 250, 68, 82, 13, 1163, "Unassign selected");
    t.addItem(kStatic, kLabel, 250, 88, 82, 8, 0xFFFF, "Presets");
    t.addItem(kButton, kPush, 250, 98, 82, 13, 1164, "Auto groups");
    t.addItem(kButton, kPush, 250, 114, 82, 13, 1165, "One per light");
    t.addItem(kButton, kPush, 250, 130, 82, 13, 1166, "Off (no light select)");
    t.addItem(kStatic, kLabel, 250, 150, 82, 8, 0xFFFF, "Contribution");
    t.addItem(kCombo, kDrop, 250, 160, 82, 80, 1167, "");
    t.addItem(kStatic, kLabel, 8, 172, 324, 30, 1168, "");
    t.addItem(kButton, kPush | wl::BS_DEFPUSHBUTTON, 214, 214, 58, 14, 1, "OK");
    t.addItem(kButton, kPush, 276, 214, 56, 14, 2, "Cancel");
    std::intptr_t result = 0;
    {
        Slot<LightSelectFormState> slot(g_lightSelect, &state);
        result = runThemedDialogTemplate(0, t.data(), owner, lightSelectDialogProc, 0);
    }
    if (result != 1) return false;
    // Stored before logging, so the log line shows the resulting text and mode.
    storeLightSelectForm(state, options);
    log_stream::Line("LIGHT SELECT SET").text("text", options.lightSelect).field("mode", static_cast<int>(options.lightSelectMode)).write();
    return true;
}

// Edits a copy of the words taken from the live lighting and stores them there on OK, so the
// change needs no confirmation by the dialog that opened the form.
bool showWatermarkForm(wl::WindowHandle owner) {
    WatermarkWords words = watermarkWordsOf(lighting_presets::liveLighting());
    DialogTemplateBuilder t("Watermark / logo (final renders)", 300, 150);
    t.addItem(kButton, kCheck, 8, 8, 284, 10, 1191, "Add the watermark to high-quality, queue and animation outputs");
    t.addItem(kStatic, kLabel, 8, 26, 40, 8, 0xFFFF, "Image");
    t.addItem(kEdit, kText, 52, 24, 186, 12, 1192, "");
    t.addItem(kButton, kPush, 242, 23, 50, 14, 1193, "Browse...");
    t.addItem(kStatic, kLabel, 8, 44, 40, 8, 0xFFFF, "Position");
    t.addItem(kCombo, kDrop, 52, 42, 90, 120, 1194, "");
    t.addItem(kStatic, kLabel, 8, 62, 40, 8, 0xFFFF, "Size (%)");
    t.addItem(kEdit, kText, 52, 60, 34, 12, 1195, "");
    t.addItem(kStatic, kLabel, 92, 62, 60, 8, 0xFFFF, "of the image width");
    t.addItem(kStatic, kLabel, 158, 62, 40, 8, 0xFFFF, "Margin (%)");
    t.addItem(kEdit, kText, 202, 60, 34, 12, 1197, "");
    t.addItem(kStatic, kLabel, 8, 80, 40, 8, 0xFFFF, "Opacity (%)");
    t.addItem(kEdit, kText, 52, 78, 34, 12, 1196, "");
    t.addItem(kButton, kCheck, 8, 96, 284, 10, 1198, "Preview in the viewport");
    t.addItem(kStatic, kLabel, 8, 110, 284, 16, 1199,
              "Saved with the project. EXR / HDR / PFM (linear) outputs never get the watermark.");
    t.addItem(kButton, kPush | wl::BS_DEFPUSHBUTTON, 174, 130, 58, 14, 1, "OK");
    t.addItem(kButton, kPush, 236, 130, 56, 14, 2, "Cancel");
    std::intptr_t result = 0;
    {
        Slot<WatermarkWords> slot(g_watermark, &words);
        result = runThemedDialogTemplate(0, t.data(), owner, watermarkDialogProc, 0);
    }
    if (result != 1) return false;
    // The undo step opens after OK, so a cancelled form leaves no step behind. The store and the
    // label refresh both have to sit between begin and end to belong to that step.
    beginUndoStep("Watermark", false, 0);
    storeWatermarkWords(words, lighting_presets::liveLighting());
    // The host may not have set this callback; the words are stored either way.
    if (outputDialogHost().refreshAllLabels) outputDialogHost().refreshAllLabels();
    endUndoStep();
    log_stream::Line("WATERMARK SET").field("enabled", words.enabled).field("image", words.imageIndex).write();
    return true;
}

}  // namespace render_output
