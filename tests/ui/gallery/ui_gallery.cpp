// ui_gallery: shows every control of the widget kit in one themed dialog, or runs one call
// (a message box, a popup menu, the colour picker) and prints its result. Lines:
//   GALLERY READY window=<id>            once the dialog (or box, menu, picker) is on the screen
//   GALLERY CONTROL name=<n> x= y= width= height=   root pixels of the gallery's named controls
//   GALLERY RESULT value=<v> [colour=0x…] [direction=…]

#include "gallery_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "ui/colour_picker.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_menu.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// An empty string selects the X11 backend. Otherwise it selects the headless one and, in the
// gallery mode, is also the path of the PNG that onReady writes; the one-call modes save no
// picture.
std::string g_headlessFile;
// Holds one pending probe. A probe prints its own READY line just before it returns true, and
// readyTimer then drops it, so the line comes out once.
std::function<bool()> g_readyProbe;

// Where x11WindowOf gives 0, the kit's own handle stands in, so the READY line still carries an
// id.
unsigned long windowId(wl::WindowHandle w) {
    unsigned long x = wl::x11WindowOf(w);
    return x ? x : static_cast<unsigned long>(w);
}

void ready(wl::WindowHandle w) { log_stream::writeLine("GALLERY READY window=" + std::to_string(windowId(w))); }

// Polls for the one-call modes until their window is shown.
void readyTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // The probe runs first; until it returns true the timer stays alive and asks again on its next
    // tick.
    if (g_readyProbe && g_readyProbe()) {
        wl::killTimer(0, id);
        g_readyProbe = nullptr;
    }
}
// Must be called before the box, menu or picker is opened: those calls return only with a result,
// so the probe has to run from a timer while they wait. The period is 10 ms.
void whenShown(std::function<bool()> probe) {
    g_readyProbe = std::move(probe);
    wl::setTimer(0, 4242, 10, readyTimer);
}

int usage() {
    std::fprintf(stderr,
                 "usage: ui_gallery [--headless FILE] [--message-box TYPE TEXT [CAPTION] | --menu X Y | --colour 0xBBGGRR]\n");
    return 2;
}

// A one-pixel window whose one purpose is to own the popup menu; its messages go straight to the
// default procedure.
wl::WindowHandle makeOwner() {
    wl::WindowHandle owner = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(owner, 0, 0, 1, 1, wl::SWP_NOZORDER);
    return owner;
}

}  // namespace

// Exits with 2 for missing arguments or a display that cannot be opened, and with 0 once a result
// is printed. A cancelled box, menu or picker also exits with 0, so a caller must read the RESULT
// line to tell the outcomes apart.
int main(int argc, char** argv) {
    std::string mode;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The mode flags take no value here. What follows them is collected in args, so "--menu 10
        // 20" gives mode "--menu" and args {"10", "20"}, which the mode's own branch then checks
        // and converts.
        if (a == "--headless" && i + 1 < argc) g_headlessFile = argv[++i];
        else if (a == "--message-box" || a == "--menu" || a == "--colour") mode = a;
        else args.push_back(a);
    }
    // The backend has to be chosen before the first window is made, which is why this stands ahead
    // of the modes.
    if (g_headlessFile.empty()) {
        if (!wl::useX11Backend()) {
            std::fprintf(stderr, "ui_gallery: cannot open the display\n");
            return 2;
        }
    } else {
        wl::useHeadlessBackend();
    }
    if (mode == "--message-box") {
        if (args.size() < 2) return usage();
        // Base 0 lets the type be written as 0x30 or as 48; both give the same number.
        std::uint32_t type = static_cast<std::uint32_t>(std::strtoul(args[0].c_str(), nullptr, 0));
        whenShown([] {
            wl::WindowHandle box = currentMessageBoxWindow();
            // A box can exist and count as visible while still cloaked. Reporting it then would
            // announce a window that is not yet on the screen.
            if (!box || !wl::isWindowVisible(box) || wl::isCloaked(box)) return false;
            ready(box);
            return true;
        });
        int result = themedMessageBox(0, args[1].c_str(), args.size() > 2 ? args[2].c_str() : nullptr, type);
        log_stream::writeLine("GALLERY RESULT value=" + std::to_string(result));
        return 0;
    }
    if (mode == "--menu") {
        if (args.size() < 2) return usage();
        int x = std::atoi(args[0].c_str()), y = std::atoi(args[1].c_str());
        wl::WindowHandle owner = makeOwner();
        wl::showWindow(owner, wl::SW_SHOW);
        wl::MenuHandle sub = wl::createPopupMenu();
        wl::appendMenu(sub, wl::MF_STRING, 31, "Front camera");
        wl::appendMenu(sub, wl::MF_STRING, 32, "Garden camera");
        wl::MenuHandle menu = wl::createPopupMenu();
        wl::appendMenu(menu, wl::MF_STRING, 11, "&Open scene...\tCtrl+O");
        wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 12, "Save settings\tCtrl+S");
        wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
        wl::appendMenu(menu, wl::MF_STRING | wl::MF_CHECKED, 13, "Show guides");
        wl::appendMenu(menu, wl::MF_STRING | wl::MF_CHECKED, 14, "Perspective");
        // The 4 is a position, not an id: Open is 0, Save 1, the separator 2, Show guides 3 and
        // Perspective 4. Adding an item above Perspective means changing this number.
        wl::setMenuItemType(menu, 4, wl::MFT_RADIOCHECK);
        wl::appendMenu(menu, wl::MF_STRING | wl::MF_DEFAULT, 15, "Render");
        // For a popup entry the id argument carries the submenu's handle.
        wl::appendMenu(menu, wl::MF_POPUP, sub, "Cameras");
        wl::appendMenu(menu, wl::MF_STRING, 16, "Rock && roll");
        setThemedMenuDisabledHint("Open a scene first");
        whenShown([] {
            auto levels = themedMenuLevelWindows();
            if (levels.empty() || !wl::isWindowVisible(levels[0])) return false;
            ready(levels[0]);
            return true;
        });
        // With TPM_RETURNCMD the chosen item's id comes back as the return value, and 0 means that
        // nothing was chosen.
        std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, x, y, 0, owner);
        log_stream::writeLine("GALLERY RESULT value=" + std::to_string(chosen) + " direction=" + std::to_string(themedMenuExitDirection()));
        wl::destroyMenu(menu);
        return 0;
    }
    if (mode == "--colour") {
        if (args.empty()) return usage();
        ChooseColour cc;
        cc.rgbResult = static_cast<wl::Colour>(std::strtoul(args[0].c_str(), nullptr, 0));
        cc.Flags = CC_RGBINIT | CC_FULLOPEN;
        // Colours are 0xBBGGRR, so these three are red, green and blue; the other 13 entries start
        // as 0, black.
        wl::Colour custom[16] = {0x0000FF, 0x00FF00, 0xFF0000};
        cc.lpCustColors = custom;
        whenShown([] {
            wl::WindowHandle picker = currentColourPicker();
            if (!picker || !wl::isWindowVisible(picker) || wl::isCloaked(picker)) return false;
            ready(picker);
            return true;
        });
        bool ok = themedChooseColor(&cc);
        char colour[16];
        // The mask keeps the 24 colour bits, so the text is eight characters and a terminator and
        // fits the buffer.
        std::snprintf(colour, sizeof colour, "0x%06X", cc.rgbResult & 0xFFFFFF);
        log_stream::writeLine(std::string("GALLERY RESULT value=") + (ok ? "1" : "0") + " colour=" + colour);
        return 0;
    }
    GalleryRun run;
    // Runs while the dialog is still open. READY goes out before the CONTROL lines, so a reader
    // knows the window before it learns the places inside it.
    run.onReady = [](wl::WindowHandle dialog, const std::vector<GalleryControl>& controls) {
        ready(dialog);
        for (const GalleryControl& c : controls) {
            wl::Rect r;
            wl::getWindowRect(c.window, r);
            log_stream::writeLine("GALLERY CONTROL name=" + c.name + " x=" + std::to_string(r.left) + " y=" + std::to_string(r.top) +
                                  " width=" + std::to_string(r.width()) + " height=" + std::to_string(r.height()));
        }
        // Headless, nobody can close the dialog, so it is ended here with 0. The picture is taken
        // first because it needs the live dialog, and a missing image or a failed write is
        // reported as saved=0 without stopping the run.
        if (!g_headlessFile.empty()) {
            wl::Bitmap* image = wl::windowImage(dialog);
            bool saved = image && image->savePng(g_headlessFile);
            log_stream::writeLine(std::string("GALLERY SCREENSHOT saved=") + (saved ? "1" : "0"));
            wl::endDialog(dialog, 0);
        }
    };
    std::intptr_t result = runGalleryDialog(0, run);
    log_stream::writeLine("GALLERY RESULT value=" + std::to_string(result));
    return 0;
}
