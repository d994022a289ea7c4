/*
 * Builds the preset section's controls and carries out their commands. A command is sorted by its
 * number to a built-in mood, the save form, the user presets menu or a saved preset, and
 * exceptions end up as text on the status line. Saved presets are addressed by their position in a
 * cached listing: opening the menu refills the cache and numbers the items from it, and the chosen
 * number comes back through the shell to be looked up in the same cache. Reordering the cache
 * between those two steps would apply the wrong file.
 */
#include "ui/lighting/lighting_preset_section.h"

#include "platform/os/trash.h"
#include "platform/os/utf8_text.h"
#include "platform/wl/dialog.h"
#include "platform/wl/menu.h"
#include "renderer/sky/presets.h"
#include "ui/lighting/lighting_preset_files.h"
#include "ui/lighting/lighting_preset_grid.h"
#include "ui/lighting/lighting_preset_host.h"
#include "ui/lighting/lighting_presets.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_menu.h"

#include <exception>
#include <system_error>

namespace lighting_presets {
namespace fs = std::filesystem;

namespace {

constexpr int kNameEdit = 100;
constexpr int kNameNote = 101;
// The limit for the typed text in UTF-16 units; the file name is cut further, to 64, when it is
// sanitised.
constexpr std::size_t kMaxTypedUnits = 127;
// The Delete submenu offers the first 30 presets at most, though the listing can hold 50.
constexpr std::size_t kDeleteItems = 30;

// The handles can outlast their windows, so they are read through alive(). The order of the cached
// paths is what the menu's command numbers refer to.
struct SectionState {
    wl::WindowHandle save = 0, user = 0;
    std::vector<fs::path> cached;
};

SectionState& section() {
    static SectionState s;
    return s;
}

wl::WindowHandle alive(wl::WindowHandle w) { return w && wl::isWindow(w) ? w : 0; }

fs::path trashFolder() {
    const LightingPresetHost& host = lightingPresetHost();
    return host.trashFolder ? host.trashFolder() : os_trash::currentHomeTrashFolder();
}

// The listing into the cache; false (with the reason on the status line and nothing
// cached) when the folder could not be read to its end.
bool refreshCache() {
    SectionState& s = section();
    // Emptied before the folder is read, so a failed listing leaves no old paths that a command
    // number could still reach.
    s.cached.clear();
    try {
        s.cached = listUserLightingPresets();
        return true;
    } catch (const std::exception& e) {
        s.cached.clear();
        showStatus(std::string("Lighting presets: ") + e.what());
        return false;
    }
}

// Offers the shown preset's own name while the lighting still matches it, so saving again replaces
// that file. A built-in "Noon" is offered as "Noon (mine)"; edited lighting gets the general name.
std::string defaultPresetName() {
    if (lightingEqualsShownPreset()) {
        if (!shownUserPresetName().empty()) return shownUserPresetName();
        if (shownBuiltinPresetIndex() >= 0)
            return std::string(sky::kBuiltinLightingPresets[static_cast<std::size_t>(shownBuiltinPresetIndex())].name) +
                   " (mine)";
    }
    return "My lighting";
}

// Answers 2 whether the user cancels, the write fails or the preset is saved; the status line
// tells the last two apart.
int savePreset() {
    std::string name = defaultPresetName();
    if (!askLightingPresetName(name)) return 2;
    try {
        writeLightingPresetFile(name);
        const std::string saved = sanitizePresetName(name);
        // Comes after the write, so a failure leaves the shown preset as it was. The sanitised
        // name is stored because the menu compares it with the file's display name to set its
        // check mark.
        showUserPreset(saved);
        showStatus("Lighting preset saved: " + saved + " (" + lightingPresetsFolder().string() + ").");
    } catch (const std::exception& e) {
        showStatus(std::string("Lighting preset not saved: ") + e.what());
    }
    return 2;
}

// Any answer but Yes keeps the file. The cache is left alone, as the next opening of the menu
// reads the folder again.
void deletePreset(const fs::path& path) {
    const std::string text = "Delete the lighting preset \"" + presetDisplayName(path) + "\"? The file goes to the trash.";
    if (themedMessageBox(studioShellWindow(), text.c_str(), "Lighting presets", wl::MB_YESNO | wl::MB_ICONQUESTION) !=
        static_cast<int>(wl::IDYES))
        return;
    (void)os_trash::moveToTrash(path, trashFolder());
}

void openPresetsFolder() {
    const fs::path folder = lightingPresetsFolder();
    if (folder.empty()) return;
    std::error_code ignored;
    // The folder may not exist before the first save, so it is created here; an error is ignored
    // and the opener still gets the path.
    fs::create_directories(folder, ignored);
    const LightingPresetHost& host = lightingPresetHost();
    if (host.openWithDesktop) (void)host.openWithDesktop(folder.string());
}

}  // namespace

// Works from the cache as it stands and does not read the folder, so refreshCache() has to run
// first for a current list.
wl::MenuHandle buildUserPresetsMenu() {
    const std::vector<fs::path>& list = section().cached;
    // Empty once the lighting has been edited, so that no item is checked.
    const std::string shown = lightingEqualsShownPreset() ? shownUserPresetName() : std::string();
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::MenuHandle remove = wl::createPopupMenu();
    // Greyed and numbered 0, the value that also stands for no choice.
    if (list.empty()) wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "(no user presets yet: Save current as preset...)");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = presetDisplayName(list[i]);
        const bool checked = !shown.empty() && name == shown;
        // With at most 50 presets the numbers run from 1920 to 1969, just below the delete numbers
        // at 1970. Raising the listing limit without moving those would make the two ranges
        // overlap.
        wl::appendMenu(menu, wl::MF_STRING | (checked ? wl::MF_CHECKED : 0), kFirstUserPresetCommand + i, name);
        if (i < kDeleteItems) wl::appendMenu(remove, wl::MF_STRING, kFirstDeletePresetCommand + i, name);
    }
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // With MF_POPUP the number argument carries the submenu's handle, hence the cast.
    wl::appendMenu(menu, wl::MF_POPUP | (list.empty() ? wl::MF_GRAYED : 0), reinterpret_cast<std::uintptr_t>(remove), "Delete");
    wl::appendMenu(menu, wl::MF_STRING, kOpenPresetsFolderCommand, "Open presets folder");
    return menu;
}

namespace {

int userPresetsMenu() {
    if (!refreshCache()) return 2;
    const std::vector<fs::path>& list = section().cached;
    wl::MenuHandle menu = buildUserPresetsMenu();
    wl::Rect at{};
    const wl::WindowHandle button = alive(section().user);
    // Without a living button the rectangle stays zero and the menu opens at the screen's origin.
    if (button) wl::getWindowRect(button, at);
    // TPM_RETURNCMD makes the call return the chosen number instead of sending it as a command; 0
    // means the menu was dismissed.
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, at.left, at.bottom, 0, studioShellWindow());
    wl::destroyMenu(menu);
    const std::size_t count = list.size();
    if (chosen >= kFirstUserPresetCommand && chosen < kFirstUserPresetCommand + count) {
        // Applying goes round through the shell, so that its chain gets applyUserPreset's own
        // answer and not the 2 returned here.
        wl::sendMessage(studioShellWindow(), wl::WM_COMMAND, chosen, 0);
    } else if (chosen >= kFirstDeletePresetCommand && chosen < kFirstDeletePresetCommand + std::min(count, kDeleteItems)) {
        // The number minus 1970 is the cache position: 1972 deletes the third preset listed.
        deletePreset(list[chosen - kFirstDeletePresetCommand]);
    } else if (chosen == kOpenPresetsFolderCommand) {
        openPresetsFolder();
    }
    return 2;
}

int applyUserPreset(std::size_t index) {
    // The cache is empty when the command arrives before the menu was ever opened; the folder is
    // then read here.
    if (section().cached.empty() && !refreshCache()) return 2;
    const std::vector<fs::path>& list = section().cached;
    // A number beyond the list is dropped without a message.
    if (index >= list.size()) return 2;
    try {
        // A faulty file throws before the live settings change, so the early return leaves the
        // lighting and the shown preset alone.
        applyLightingPresetFile(list[index]);
    } catch (const std::exception& e) {
        showStatus(std::string("Lighting preset not applied: ") + e.what());
        return 2;
    }
    repaintLightingPresetGrid();
    return 1;
}

// The dialog's parameter is a pointer to the caller's string, read at the start and written on
// Save. The string has to live until the dialog closes.
std::intptr_t presetNameDialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_INITDIALOG) {
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        const auto* name = reinterpret_cast<const std::string*>(lp);
        wl::setDlgItemText(d, kNameEdit, *name);
        const wl::WindowHandle edit = wl::getDlgItem(d, kNameEdit);
        wl::setFocus(edit);
        // The range 0 to -1 selects the whole text, so typing replaces the proposed name.
        wl::sendMessage(edit, wl::EM_SETSEL, 0, -1);
        // 0 tells the dialog manager that the focus has been set here; another answer would let it
        // choose the control.
        return 0;
    }
    if (m != wl::WM_COMMAND) return 0;
    const int id = static_cast<int>(wl::loWord(wp));
    if (id == static_cast<int>(wl::IDOK)) {
        auto* name = reinterpret_cast<std::string*>(wl::getWindowLong(d, wl::DWLP_USER));
        // Written on Save alone, so Cancel leaves the caller's text as it was.
        if (name) *name = utf8_text::cutUtf16(wl::getDlgItemText(d, kNameEdit), kMaxTypedUnits);
        wl::endDialog(d, wl::IDOK);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    return 0;
}

}  // namespace

bool askLightingPresetName(std::string& name) {
    ThemedForm form("Save lighting preset", 420);
    form.addEditRow(kNameEdit, "Preset name")
        .addNote(kNameNote, "Saved for this user.", 1)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Save", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    // The dialog edits a copy, so the caller's name changes only when the form is accepted.
    std::string typed = name;
    if (form.runModal(studioShellWindow(), presetNameDialogProc, reinterpret_cast<std::intptr_t>(&typed)) !=
        static_cast<std::intptr_t>(wl::IDOK))
        return false;
    // A name such as "..." loses its trailing dots and ends up empty, which counts as a cancel.
    if (sanitizePresetName(typed).empty()) return false;
    name = typed;
    return true;
}

void buildLightingPresetSection(RolloutPanel& panel) {
    SectionState& s = section();
    const std::size_t index = panel.addSection("Lighting presets", true);
    // Without the class there can be no grid, but the section still gets its two buttons.
    if (registerLightingPresetGridClass()) {
        const wl::WindowHandle grid = wl::createWindowEx(0, kGridClassName, "", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0,
                                                         gridPixels(300), gridPixels(240), panel.window, 0);
        if (grid) {
            setTooltip(grid,
                       "Archviz lighting moods: sun, physical sky, clouds and white balance. Exposure and lights stay as "
                       "they are. Ctrl+Z undoes.");
            panel.attachControl(index, grid, 240);
            // Registers the handle through which later preset changes repaint the grid.
            setLightingPresetGridWindow(grid);
        }
    }
    s.save = createChildControl("BUTTON", "Save current as preset...", 0, 0, 0, 300, 32, kSavePresetCommand);
    if (s.save) panel.attachControl(index, s.save, 32);
    s.user = createChildControl("BUTTON", "User presets  \u25BE", 0, 0, 0, 300, 32, kUserPresetsCommand);
    if (s.user) panel.attachControl(index, s.user, 32);
}

wl::WindowHandle lightingPresetSaveButton() { return alive(section().save); }
wl::WindowHandle lightingPresetUserButton() { return alive(section().user); }
const std::vector<fs::path>& cachedUserPresets() { return section().cached; }

// Tests the number ranges in turn and gives 0 for the rest. That includes the delete numbers and
// 1892, which the menu carries out itself and does not send on.
int handleLightingPresetCommand(int id) {
    try {
        if (id >= kMenuDaylightCommand && id <= kMenuOvercastCommand) {
            // The names follow the order of the commands 101 to 103, so 102 picks "Golden hour";
            // the two must change together.
            static const char* const names[] = {"Noon", "Golden hour", "Overcast"};
            return applyBuiltinLightingPresetByName(names[id - kMenuDaylightCommand]) ? 1 : 2;
        }
        if (id >= kFirstTileCommand && id < kFirstTileCommand + static_cast<int>(sky::kBuiltinLightingPresets.size())) {
            applyBuiltinLightingPreset(id - kFirstTileCommand);
            // Applying by index does not repaint the grid, unlike applying by name, so it is done
            // here.
            repaintLightingPresetGrid();
            return 1;
        }
        if (id == kSavePresetCommand) return savePreset();
        if (id == kUserPresetsCommand) return userPresetsMenu();
        if (id >= kFirstUserPresetCommand && id < kFirstDeletePresetCommand)
            return applyUserPreset(static_cast<std::size_t>(id - kFirstUserPresetCommand));
    } catch (const std::exception& e) {
        showStatus(std::string("Lighting presets: ") + e.what());
        return 2;
    }
    return 0;
}

}  // namespace lighting_presets
