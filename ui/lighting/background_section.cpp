/*
 * Edits the background words of the shared lighting settings and shows them as button texts and
 * enabled states. backgroundCommand answers 0 for an id it doesn't handle, 2 when the settings are
 * absent or a menu choice changes nothing, and 1 otherwise, even after a cancelled image dialog.
 * The image itself is stored as an index that registerBackplateFile hands out, so both the
 * commands and the refresh look the file up again through that index. refreshBackgroundTexts reads
 * the same words back and changes none of them.
 */
#include "ui/lighting/background_section.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "app/records/post_file_lists.h"
#include "platform/wl/file_dialog.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/scene_kind.h"
#include "ui/owner_buttons.h"
#include "ui/themed_dialog/themed_file_dialog.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

// Entries need lower case and the leading dot, because they are compared whole with what
// extensionOf returns.
constexpr std::string_view kExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".gif", ".hdr", ".exr", ".pfm"};

// Cuts after the last separator of either kind. A path without one comes back whole, and a path
// ending in one gives an empty name.
std::string fileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The lower-cased extension of the path's file name; empty when it has none.
std::string extensionOf(std::string_view path) {
    std::string name = fileNameOf(path);
    // Whatever follows the first colon of the name is dropped before the dot is looked for, so
    // "a.png:x" is judged as "a.png".
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    if (name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a name, not an extension: ".png" has none, while "a.b.PNG" gives
    // ".png".
    if (dot == std::string::npos || dot == 0) return {};
    std::string e = name.substr(dot);
    // Lowers ASCII letters only, which keeps the result independent of the locale.
    for (char& ch : e)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return e;
}

// The flip word is a float holding two bits, 1 for horizontal and 2 for vertical. NaN and infinity
// read as no flip, since lround has no defined result for them.
int roundedFlip(const LightingSettings& s) {
    const float v = s[lw::backplateFlip];
    return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0;
}

bool imageSet(const LightingSettings& s) { return !render_output::backplateFileForIndex(s[lw::backplatePath]).empty(); }

}  // namespace

bool hasSupportedImageExtension(std::string_view path) {
    const std::string e = extensionOf(path);
    for (std::string_view known : kExtensions)
        if (e == known) return true;
    return false;
}

// Settings are written only after the dialog, the extension test and the registration have all
// succeeded, so a cancelled or failed load keeps the previous image. A successful load also
// selects Image mode and turns the override on, so the picture takes effect without further
// clicks.
void loadBackgroundImage() {
    LightingSettings* s = lighting();
    if (!s) return;
    wl::OpenFileName dialog;
    dialog.owner = shellWindow();
    dialog.filters = {{"Images (*.png;*.jpg;*.jpeg;*.exr;*.hdr;*.tif;*.tiff;*.bmp)", "*.png;*.jpg;*.jpeg;*.exr;*.hdr;*.tif;*.tiff;*.bmp"},
                      {"All files (*.*)", "*.*"}};
    dialog.flags = wl::OFN_FILEMUSTEXIST | wl::OFN_PATHMUSTEXIST;
    if (!themedGetOpenFileName(dialog) || dialog.file.empty()) return;
    // The "All files" filter lets the user pick anything, so the extension is tested here as well.
    if (!hasSupportedImageExtension(dialog.file)) {
        setStatus("Background image not loaded: use PNG, JPEG, EXR, HDR, TIFF or BMP.");
        return;
    }
    float index = 0;
    try {
        // Registration may throw. The text goes to the status line and the index word keeps its
        // old value.
        index = render_output::registerBackplateFile(dialog.file);
    } catch (const std::exception& e) {
        setStatus(std::string("Background image not loaded: ") + e.what());
        return;
    }
    (*s)[lw::backplatePath] = index;
    (*s)[lw::backplateMode] = 1;
    (*s)[lw::backgroundOverride] = 1;
    setStatus("Background image: " + fileNameOf(dialog.file) +
              " (camera rays only; GI, reflections and refractions keep the environment).");
}

int backgroundCommand(int id) {
    LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return 2;
    switch (id) {
        // Words used as switches count as on from 0.5 upwards and are written back as exactly 0 or
        // 1.
        case 132:
            (*s)[lw::backgroundOverride] = (*s)[lw::backgroundOverride] >= 0.5f ? 0.0f : 1.0f;
            return 1;
        case 1760: {
            const int current = (*s)[lw::backplateMode] >= 0.5f ? 1 : 0;
            const int chosen = showPopupMenuUnderButton(shellWindow(), c.backgroundTypeButton, {"Color", "Image"}, current, 0);
            // A negative answer means no entry was chosen. Picking the current entry is treated
            // the same way, so neither writes a word.
            if (chosen < 0 || chosen == current) return 2;
            (*s)[lw::backplateMode] = chosen == 1 ? 1.0f : 0.0f;
            if (chosen == 1) {
                (*s)[lw::backgroundOverride] = 1;
                // Choosing Image with no file behind the index opens the dialog at once. If that
                // is cancelled, Image mode and the override stay on without an image, and the
                // refresh keeps the placement controls disabled.
                if (!imageSet(*s)) loadBackgroundImage();
            }
            return 1;
        }
        case 1761:
            loadBackgroundImage();
            return 1;
        case 1762: {
            const int current = wholeWord((*s)[lw::backplateFit], 2);
            const int chosen =
                showPopupMenuUnderButton(shellWindow(), c.fitButton, {"Fill (crop)", "Fit (letterbox)", "Stretch"}, current, 0);
            if (chosen < 0 || chosen == current) return 2;
            (*s)[lw::backplateFit] = static_cast<float>(chosen);
            return 1;
        }
        // XOR turns one bit and keeps the other: with both flips on (3), 1763 leaves 2, vertical
        // only.
        case 1763: case 1764:
            (*s)[lw::backplateFlip] = static_cast<float>(roundedFlip(*s) ^ (id == 1763 ? 1 : 2));
            return 1;
        // Clearing returns to Color mode and drops the image index. Override, fit and flips keep
        // their values for the next image.
        case 1765:
            (*s)[lw::backplateMode] = 0;
            (*s)[lw::backplatePath] = 0;
            return 1;
        default: return 0;
    }
}

void refreshBackgroundTexts() {
    const LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return;
    const bool on = (*s)[lw::backgroundOverride] >= 0.5f, image = (*s)[lw::backplateMode] >= 0.5f;
    const std::filesystem::path path = render_output::backplateFileForIndex((*s)[lw::backplatePath]);
    if (c.overrideButton) setWindowTextIfChanged(c.overrideButton, checkText(on, "Override").c_str());
    enableControl(c.backgroundColourButton, on);
    enableControl(c.backgroundIntensityRow, on);
    if (c.backgroundTypeButton) {
        setWindowTextIfChanged(c.backgroundTypeButton, image ? "Background type:  Image  \xE2\x96\xBE" : "Background type:  Color  \xE2\x96\xBE");
        enableControl(c.backgroundTypeButton, on);
    }
    if (c.loadButton) {
        // The joined string is a temporary that lives until the end of the full statement, so its
        // c_str() is valid only within this call.
        setWindowTextIfChanged(c.loadButton, path.empty() ? "Load background image..." : ("Image: " + path.filename().string() + "...").c_str());
        enableControl(c.loadButton, on && image);
    }
    // Clear, fit, flips and the offset and scale rows need all three: the override on, Image mode
    // and a registered file. The load button needs only the first two, or a first image could
    // never be chosen.
    const bool placed = on && image && !path.empty();
    for (wl::WindowHandle w : {c.clearButton, c.fitButton, c.flipHorizontalButton, c.flipVerticalButton}) enableControl(w, placed);
    for (wl::WindowHandle w : c.backgroundRows) enableControl(w, placed);
    static const char* const kFit[3] = {"Fit:  Fill (crop)  \xE2\x96\xBE", "Fit:  Fit (letterbox)  \xE2\x96\xBE", "Fit:  Stretch  \xE2\x96\xBE"};
    // The 2 is the last index of kFit, so the limit and the table must change together.
    if (c.fitButton) setWindowTextIfChanged(c.fitButton, kFit[wholeWord((*s)[lw::backplateFit], 2)]);
    const int flip = roundedFlip(*s);
    if (c.flipHorizontalButton) setWindowTextIfChanged(c.flipHorizontalButton, checkText(flip & 1, "Flip horizontally").c_str());
    if (c.flipVerticalButton) setWindowTextIfChanged(c.flipVerticalButton, checkText(flip & 2, "Flip vertically").c_str());
}

}  // namespace environment_tab
