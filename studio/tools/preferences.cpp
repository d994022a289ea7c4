/*
 * Builds the modal Preferences form, fills its controls from the current settings and stores them
 * on OK. showPreferences passes the address of a PreferencesContext through runModal;
 * preferencesProc keeps it in the dialog and hands it to initDialog and applyDialog. A GPU choice
 * travels as a combo row, then an adapter index, then a spec text in the settings. applyDialog
 * tests the input that can be refused before it writes the rest, and a refusal leaves the dialog
 * open.
 */
#include "studio/tools/preferences.h"

#include "app/process/log_stream.h"
#include "gpu/adapter_selection.h"
#include "platform/wl/dialog.h"
#include "storage/viewer_settings.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/desktop_open.h"
#include "studio/tools/navigation_style.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/render/texture_choices.h"
#include "ui/privacy_page.h"
#include "ui/render/storage_page.h"
#include "ui/themed_dialog/themed_form.h"

namespace studio {
namespace {

enum : std::uint16_t {
    kNavigation = 201, kPageKeys = 202, kSampleLimit = 203, kRenderFrame = 204, kNote = 205, kMaxTexture = 206,
    kTextureBudget = 207, kGpu = 208, kGpuInUse = 209, kGpuNote = 210
};

// Lives on showPreferences' stack during the modal run; the dialog holds a plain pointer to it and
// owns nothing.
struct PreferencesContext {
    GpuChoiceItems gpu;
    storage_page::StoragePageCalls storage;
};

void addItems(wl::WindowHandle d, int id, const std::vector<std::string>& items, int selected) {
    wl::WindowHandle combo = wl::getDlgItem(d, id);
    for (const std::string& text : items) wl::sendMessage(combo, wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(text.c_str()));
    wl::sendMessage(combo, wl::CB_SETCURSEL, static_cast<std::uintptr_t>(selected), 0);
}

int selection(wl::WindowHandle d, int id) {
    return static_cast<int>(wl::sendMessage(wl::getDlgItem(d, id), wl::CB_GETCURSEL, 0, 0));
}

bool checked(wl::WindowHandle d, int id) {
    return wl::sendMessage(wl::getDlgItem(d, id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
}

void check(wl::WindowHandle d, int id, bool on) {
    wl::sendMessage(wl::getDlgItem(d, id), wl::BM_SETCHECK, on ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
}

void initDialog(wl::WindowHandle d, PreferencesContext& ctx) {
    addItems(d, kNavigation, {"3ds Max (Alt+MMB orbit, MMB pan, Z frame)", "Halcyte classic (left drag orbit)"}, loadNavigationStyle());
    check(d, kPageKeys, pageKeysFlyEnabled());
    float limit = viewportSampleLimit();
    // The field is unsigned, so a negative limit is shown as 0, and the cast drops any fraction.
    wl::setDlgItemInt(d, kSampleLimit, limit < 0 ? 0u : static_cast<unsigned>(limit), false);
    check(d, kRenderFrame, renderFrameShown());
    std::vector<std::string> sizes, budgets;
    // The row number is itself the choice index handed back on OK, so the labels must be added in
    // index order.
    for (int i = 0; i < 5; ++i) sizes.push_back(render_settings::maxTextureSizeLabel(i));
    for (int i = 0; i < 8; ++i) budgets.push_back(render_settings::textureBudgetLabel(i));
    addItems(d, kMaxTexture, sizes, render_settings::maxTextureSizeChoice());
    addItems(d, kTextureBudget, budgets, render_settings::textureStreamingChoice());
    addItems(d, kGpu, ctx.gpu.labels, ctx.gpu.selected);
    storage_page::refreshStoragePage(d);
    privacy_page::initPrivacyPage(d);
    wl::setDlgItemText(d, kNote, "Saved for this user.");
}

// Returns false when an input is refused, which keeps the dialog open with the user's entries.
bool applyDialog(wl::WindowHandle d, PreferencesContext& ctx) {
    bool number = false;
    unsigned limit = wl::getDlgItemInt(d, kSampleLimit, &number, false);
    // number tells a typed 0, which is valid, from a field that holds no readable number.
    if (!number || limit > 1000000) {
        wl::messageBeep(wl::MB_ICONINFORMATION);
        wl::setDlgItemText(d, kNote, "Sample limit: 0 (never) to 1,000,000.");
        return false;
    }
    // The storage page can refuse its input, so it goes before the other writes: stopping here
    // leaves the settings below unchanged.
    if (!storage_page::saveStorageSettings(d, ctx.storage)) return false;
    setNavigationStyle(selection(d, kNavigation) == 1 ? 1 : 0);
    setPageKeysFly(checked(d, kPageKeys));
    // The call's result is assigned to, so this changes the live limit. Whole numbers up to
    // 1,000,000 are exact in a float.
    viewportSampleLimit() = static_cast<float>(limit);
    bool frame = checked(d, kRenderFrame);
    storage::writeViewerSetting("renderFrame", frame ? "1" : "0");
    // setRenderFrameShown rebuilds the overlay and posts a stop-orbit message, so it runs only on
    // a real change. It doesn't store the setting, which is why the line above does.
    if (frame != renderFrameShown()) setRenderFrameShown(frame);
    render_settings::refreshMaxTextureSizeRow(selection(d, kMaxTexture));
    render_settings::refreshTextureBudgetRow(selection(d, kTextureBudget));
    int item = selection(d, kGpu);
    // A row outside the list, such as -1 for no selection, leaves the stored GPU alone.
    if (item >= 0 && item < static_cast<int>(ctx.gpu.adapterIndex.size())) saveGpuChoice(ctx.gpu.adapterIndex[static_cast<std::size_t>(item)]);
    privacy_page::savePrivacyPreferences(d);
    return true;
}

std::intptr_t preferencesProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto* ctx = reinterpret_cast<PreferencesContext*>(wl::getWindowLong(d, wl::DWLP_USER));
    if (m == wl::WM_INITDIALOG) {
        // Stored before the controls are filled, so a command sent meanwhile already finds the
        // context. Commands that find a null pointer are ignored by the test below.
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        initDialog(d, *reinterpret_cast<PreferencesContext*>(lp));
        return 1;
    }
    if (m != wl::WM_COMMAND || !ctx) return 0;
    int id = static_cast<int>(wl::loWord(wp));
    // The storage page sees each command first; one it handles goes no further, and the rest are
    // compared with OK and Cancel.
    if (storage_page::storagePageCommand(d, id, ctx->storage)) return 1;
    if (id == static_cast<int>(wl::IDOK)) {
        if (applyDialog(d, *ctx)) wl::endDialog(d, wl::IDOK);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    return 0;
}

// An empty name and a std::exception both become "unknown", so a failed adapter query doesn't keep
// the dialog from opening.
std::string selectedAdapterNameOrUnknown() {
    try {
        std::string name = gpu::selectedAdapterName();
        return name.empty() ? "unknown" : name;
    } catch (const std::exception&) {
        return "unknown";
    }
}

}  // namespace

// labels and adapterIndex grow together, so a combo row leads to its adapter. Rows and indices
// differ once an adapter is skipped: with only adapters 0 and 2 capable of ray tracing,
// adapterIndex holds -1, 0, 2.
GpuChoiceItems gpuChoiceItems() {
    GpuChoiceItems out;
    out.labels.push_back("Auto (the system's GPU choice)");
    out.adapterIndex.push_back(-1);
    const gpu::GpuSelection& selection = gpu::adapterSelection();
    // The stored text is resolved against the adapters present now. If the result matches no
    // listed adapter, selected keeps its default 0, the Auto row.
    int stored = gpu::parseGpuSpec(selection.adapters, storage::readViewerSetting("gpu", "auto"));
    for (std::size_t i = 0; i < selection.adapters.size(); ++i) {
        const gpu::AdapterInfo& adapter = selection.adapters[i];
        if (!adapter.dxr11) continue;
        std::string label = gpu::gpuMenuLabel(adapter);
        // The mark goes inside the closing bracket: a label ending in "(x)" becomes "(x, in use)".
        // A label without that bracket stays unmarked.
        if (static_cast<int>(i) == selection.selectedIndex && !label.empty() && label.back() == ')')
            label.insert(label.size() - 1, ", in use");
        // Taken before the push below, when the size equals the row this adapter is about to get.
        if (static_cast<int>(i) == stored) out.selected = static_cast<int>(out.labels.size());
        out.labels.push_back(label);
        out.adapterIndex.push_back(static_cast<int>(i));
    }
    return out;
}

void saveGpuChoice(int adapterIndex) {
    const gpu::GpuSelection& selection = gpu::adapterSelection();
    std::string text = adapterIndex < 0 ? "auto" : gpu::gpuSpecForIndex(selection.adapters, adapterIndex);
    // An unchanged choice writes nothing and shows no restart message. With nothing stored, the
    // fallback "auto" equals the Auto row's text, so that counts as unchanged too.
    if (text == storage::readViewerSetting("gpu", "auto")) return;
    storage::writeViewerSetting("gpu", text);
    log_stream::writeLine("GPU PREFERENCE saved " + (adapterIndex < 0 ? std::string("auto") : std::to_string(adapterIndex)));
    setStatusMessage("GPU saved. Restart Halcyte to render on it.");
}

void showPreferences() {
    PreferencesContext ctx;
    ctx.gpu = gpuChoiceItems();
    ctx.storage.setStatusMessage = [](const std::string& text) { setStatusMessage(text); };
    ctx.storage.openFolder = [](const std::string& folder) { return desktop_open::openWithDesktop(folder); };
    ctx.storage.openSceneFolder = [] {
        const StudioShellState& s = shellState();
        // Looked up on each call; the path is empty in the empty studio or when the scene has no
        // path.
        return isEmptyStudio() || s.scenePath.empty() ? std::filesystem::path() : s.scenePath.parent_path();
    };
    ThemedForm form("Preferences", 520);
    form.addSection("Navigation")
        .addComboRow(kNavigation, "Navigation", 60)
        .addCheckBox(kPageKeys, "PgUp / PgDn fly up / down")
        .addSection("Viewport")
        .addEditRow(kSampleLimit, "Stop sampling at", wl::ES_NUMBER, "samples (0 = never)")
        .addCheckBox(kRenderFrame, "Show render frame in the viewport")
        .addComboRow(kMaxTexture, "Max texture resolution", 120)
        .addComboRow(kTextureBudget, "Texture VRAM budget", 120)
        .addSection("GPU")
        .addInfoRow(kGpuInUse, "In use", selectedAdapterNameOrUnknown())
        .addComboRow(kGpu, "Render on", 160)
        .addNote(kGpuNote,
                 "Takes effect when you restart Halcyte. To keep 3ds Max off this card, set 3ds Max to the other GPU in "
                 "the system's graphics settings.",
                 2);
    storage_page::buildStoragePage(form);
    privacy_page::buildPrivacyPage(form);
    form.addNote(kNote, "", 1)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "OK", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    form.runModal(shellState().main, preferencesProc, reinterpret_cast<std::intptr_t>(&ctx));
    // Runs after Cancel as well as OK, since the dialog's result isn't examined.
    refreshRenderStateText();
}

}  // namespace studio
