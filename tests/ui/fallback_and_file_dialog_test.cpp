// The plain fallbacks (when the themed classes cannot be registered) and the file dialogs'
// helpers: a fake zenity records its argv; headless runs take scripted answers.

#include "ui/colour_picker.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_menu.h"

#include "support/forked_child.h"
#include "support/process_driver.h"
#include "platform/wl/colour_dialog.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace wl;

std::function<void()> g_inside;
std::function<bool()> g_shown;
void insideTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    if (g_shown && !g_shown()) return;
    killTimer(0, id);
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action();
}
void whenShown(std::function<bool()> shown, std::function<void()> action) {
    g_shown = std::move(shown);
    g_inside = std::move(action);
    setTimer(0, 81, 1, insideTimer);
}

WindowHandle makeOwner() {
    WindowHandle w = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    setWindowPos(w, 100, 100, 300, 200, SWP_NOZORDER);
    showWindow(w, SW_SHOW);
    return w;
}

TEST(PlainFallbacks, MenuAndColourWhenTheThemedClassesCannotRegister) {
    auto r = test_support::runForked([] {
        failClassRegistration("K4ThemedMenu");
        failClassRegistration("K4ThemedColorField");
        WindowHandle owner = makeOwner();
        MenuHandle menu = createPopupMenu();
        appendMenu(menu, MF_STRING, 41, "First");
        appendMenu(menu, MF_STRING, 42, "Second");
        whenShown([] { return getCapture() != 0; }, [] {
            injectKeyStroke(VK_DOWN);
            injectKeyStroke(VK_DOWN);
            injectKeyStroke(VK_RETURN);
        });
        std::uint32_t chosen = themedTrackPopupMenu(menu, TPM_RETURNCMD, 120, 120, 0, owner);
        ChooseColour cc;
        cc.Flags = CC_RGBINIT;
        cc.rgbResult = rgb(1, 2, 3);
        whenShown([] { return currentPlainColourDialog() && isWindowVisible(currentPlainColourDialog()); }, [] {
            setDlgItemText(currentPlainColourDialog(), 10, "200");
            injectKeyStroke(VK_RETURN);
        });
        bool ok = themedChooseColor(&cc);
        return chosen == 42 && ok && cc.rgbResult == rgb(200, 2, 3) ? 0 : 10 + static_cast<int>(chosen % 10);
    });
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

std::string writeFakeZenity(const std::string& folder, const std::string& answer, int status) {
    std::string script = folder + "/zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << folder << "/argv'\n"
                          << "printf '%s\\n' \"$GTK_THEME\" > '" << folder << "/theme'\n"
                          << "printf '%s\\n' '" << answer << "'\nexit " << status << "\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(FileDialogs, AFakeZenityGetsTheArgumentsAndItsAnswerIsUsed) {
    const std::string folder = test_support::freshFolder("fake-zenity");
    const char* oldPath = std::getenv("PATH");
    std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (folder + ":" + saved).c_str(), 1);
    struct Case {
        bool save;
        std::string answer;
        int status;
        bool ok;
        std::string file;
        bool folder = false;
    };
    const Case cases[] = {
        {true, "/tmp/out/render", 0, true, "/tmp/out/render.png"},  // the default extension is added
        {true, "/tmp/out/render.jpg", 0, true, "/tmp/out/render.jpg"},
        {false, "/tmp/in/scene.pstudio", 0, true, "/tmp/in/scene.pstudio"},
        {false, "", 1, false, "proposed"},                            // cancelled: the record keeps its name
        {false, "/mnt/data/cache", 0, true, "/mnt/data/cache", true},  // a folder: no file filters
    };
    for (const Case& c : cases) {
        writeFakeZenity(folder, c.answer, c.status);
        OpenFileName record;
        record.filters = {{"PNG image", "*.png"}, {"JPEG image", "*.jpg;*.jpeg"}};
        record.filterIndex = 2;
        record.file = "proposed";
        record.initialDir = "/tmp/start";
        record.title = "Save image";
        record.defaultExtension = "png";
        record.flags = OFN_OVERWRITEPROMPT;
        record.pickFolder = c.folder;
        bool ok = c.save ? themedGetSaveFileName(record) : themedGetOpenFileName(record);
        EXPECT_EQ(ok, c.ok) << c.answer;
        EXPECT_EQ(record.file, c.file);
        EXPECT_EQ(lastFileDialogHelper(), "zenity");
        std::vector<std::string> argv = lines(folder + "/argv");
        std::vector<std::string> expected{"--file-selection"};
        if (c.save) expected.insert(expected.end(), {"--save", "--confirm-overwrite"});
        if (c.folder) expected.push_back("--directory");
        expected.insert(expected.end(), {"--title=Save image", "--filename=/tmp/start/proposed"});
        if (!c.folder) expected.insert(expected.end(), {"--file-filter=JPEG image | *.jpg *.jpeg", "--file-filter=PNG image | *.png"});
        EXPECT_EQ(argv, expected);
        EXPECT_EQ(lines(folder + "/theme"), std::vector<std::string>{"Adwaita:dark"});
    }
    ::setenv("PATH", saved.c_str(), 1);
    setScriptedFileAnswers({std::string("/data/a"), std::nullopt});
    OpenFileName record;
    record.defaultExtension = "plight";
    EXPECT_TRUE(getSaveFileName(record));
    EXPECT_EQ(record.file, "/data/a.plight");
    EXPECT_FALSE(getOpenFileName(record));
    EXPECT_EQ(lastFileDialogHelper(), "script");
    clearScriptedFileAnswers();
}

// While a file dialog runs (a child program, or the layer's own dialog when there is none),
// the owner's top-level window takes no input: neither keys to the control that had the focus
// nor clicks, even when the owner named is a child of that window.
std::vector<std::string> g_ownerInput;
std::intptr_t recordOwnerInput(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_KEYDOWN || m == WM_CHAR) g_ownerInput.push_back("key " + std::to_string(wp));
    if (m == WM_LBUTTONDOWN) g_ownerInput.push_back(getParent(w) ? "child click" : "top click");
    return defWindowProc(w, m, wp, lp);
}

int g_ticks = 0;
std::string g_release;
void modalTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    ++g_ticks;
    if (g_ticks == 3) {
        injectKeyStroke('W');
        for (Point p : {Point{150, 150}, Point{350, 250}}) {
            injectMouse(WM_LBUTTONDOWN, p);
            injectMouse(WM_LBUTTONUP, p);
        }
    }
    if (g_ticks == 40) {
        if (!g_release.empty()) std::ofstream(g_release) << "go";
        else injectKeyStroke(VK_ESCAPE);  // cancels the layer's own dialog
        killTimer(0, id);
    }
}

TEST(FileDialogs, TheOwnersWindowTakesNoInputWhileTheDialogRuns) {
    const std::string folder = test_support::freshFolder("modal-zenity");
    const std::string waiting = folder + "/waiting", empty = folder + "/empty";
    ::mkdir(waiting.c_str(), 0755);
    ::mkdir(empty.c_str(), 0755);
    {
        std::ofstream(waiting + "/zenity") << "#!/bin/sh\nwhile [ ! -e '" << folder << "/release' ]; do sleep 0.02; done\n"
                                           << "echo /tmp/chosen.png\n";
        ::chmod((waiting + "/zenity").c_str(), 0755);
    }
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    static const char kClass[] = "ModalOwnerTest";
    registerClass(WindowClass{kClass, recordOwnerInput, 0, 0x202020, true});
    struct Case {
        std::string path;
        bool child;
    };
    for (const Case& c : {Case{waiting, true}, Case{empty, true}, Case{waiting, false}}) {
        ::setenv("PATH", c.path.c_str(), 1);
        std::filesystem::remove(folder + "/release");
        WindowHandle top = createWindowEx(0, kClass, "Owner", WS_POPUP, 100, 100, 400, 300, 0, 0);
        showWindow(top, SW_SHOW);
        WindowHandle child = createWindowEx(0, kClass, "", WS_CHILD | WS_VISIBLE, 20, 20, 100, 100, top, 7);
        ASSERT_NE(child, 0u);
        setActiveWindow(top);
        setFocus(child);
        Message m;
        while (peekMessage(m, true)) dispatchMessage(m);
        g_ownerInput.clear();
        g_ticks = 0;
        g_release = c.path == waiting ? folder + "/release" : "";
        setTimer(0, 82, 1, modalTimer);
        OpenFileName record;
        record.owner = c.child ? child : top;
        record.title = "Save image";
        getSaveFileName(record);
        EXPECT_EQ(lastFileDialogHelper(), c.path == waiting ? "zenity" : "own");
        EXPECT_EQ(g_ticks, 40);
        EXPECT_TRUE(g_ownerInput.empty()) << g_ownerInput.front() << " with the " << lastFileDialogHelper() << " dialog";
        EXPECT_TRUE(isWindowEnabled(top)) << "enabled again after the dialog";
        while (peekMessage(m, true)) dispatchMessage(m);
        destroyWindow(top);
    }
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
