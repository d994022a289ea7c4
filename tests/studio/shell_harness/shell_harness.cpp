// The studio shell without a renderer: a flat grey viewport inside the real shell, on the
// X11 backend when a display is named, else headless. Prints "HARNESS READY" with the
// window, "HARNESS COMMAND id=… high=…" for every command that reaches the shell,
// "HARNESS MENU first=…" (the first item) for every popup that opens, and
// "HARNESS SWITCH" when a project for another scene is chosen. Standard input takes
// "post N" (a message to the shell), "command N [high]", "open PATH" (the control
// channel's openFile), "status TEXT", "figures FPS SAMPLES USED BUDGET", "quit".
//
//   shell_harness [--project FILE] [--materials N] [--headless]

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/project_file.h"
#include "studio/shell/shell_window.h"
#include "studio/shell/studio_shell.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

wl::WindowHandle g_main = 0;

std::intptr_t greyViewport(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    if (msg == wl::WM_PAINT) {
        wl::PaintStruct ps;
        if (wl::Dc* dc = wl::beginPaint(w, ps)) {
            wl::Rect r{};
            wl::getClientRect(w, r);
            dc->fillRect(r, 0x808080);
        }
        wl::endPaint(w, ps);
        return 0;
    }
    if (msg == wl::WM_ERASEBKGND) return 1;
    return wl::defWindowProc(w, msg, wp, lp);
}

// Every command that reaches the shell window, before the shell routes it.
std::intptr_t printCommand(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t,
                           std::uintptr_t) {
    // A field telling of its edit (a panel filling its Output field) is not a command.
    const bool fieldNotice = lp != 0 && wl::hiWord(wp) != 0;
    if (msg == wl::WM_COMMAND && !fieldNotice)
        std::cout << "HARNESS COMMAND id=" << wl::loWord(wp) << " high=" << wl::hiWord(wp) << std::endl;
    if (msg == wl::WM_INITMENUPOPUP) {
        wl::MenuItemInfo first;
        wl::getMenuItemInfo(static_cast<wl::MenuHandle>(wp), 0, first);
        std::cout << "HARNESS MENU first=" << first.text.substr(0, first.text.find('\t')) << std::endl;
    }
    return wl::defSubclassProc(w, msg, wp, lp);
}

// Lines from standard input become messages to the shell, posted from this thread.
void readInput(wl::ThreadId ui) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "post") {
            unsigned long n = 0;
            in >> n;
            wl::postMessage(g_main, static_cast<std::uint32_t>(n), 0, 0);
        } else if (verb == "command") {
            unsigned long id = 0, high = 0;
            in >> id >> high;
            wl::postMessage(g_main, wl::WM_COMMAND, wl::makeLong(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(high)), 0);
        } else if (verb == "open") {
            std::string path;
            std::getline(in >> std::ws, path);
            studio::postOpenFileRequest(g_main, 1, path);
        } else if (verb == "quit") {
            break;
        } else {
            wl::postThreadMessage(ui, wl::WM_APP + 0x300, 0, reinterpret_cast<std::intptr_t>(new std::string(line)));
        }
    }
    wl::postThreadMessage(ui, wl::WM_APP + 0x301, 0, 0);
}

void threadCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "status") {
        std::string text;
        std::getline(in >> std::ws, text);
        studio::setStatusMessage(text);
    } else if (verb == "figures") {
        studio::StatusFigures f;
        in >> f.fps >> f.samples >> f.vramUsedMb >> f.vramBudgetMb;
        studio::setStatusFigures(f);
    } else if (verb == "capture") {
        StudioProject p = studio::captureStudioProject();
        std::cout << "HARNESS CAPTURE scene=" << p.scenePath.string() << " cameras=" << p.cameras.size() << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string projectPath;
    unsigned materials = 64;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--project" && i + 1 < argc) projectPath = argv[++i];
        else if (a == "--materials" && i + 1 < argc) materials = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--headless") headless = true;
    }
    if (!headless && std::getenv("DISPLAY") && !wl::useX11Backend()) {
        std::cerr << "shell_harness: cannot open the display" << std::endl;
        return 2;
    }
    StudioProject project;
    try {
        if (!projectPath.empty()) project = storage::loadStudioProject(projectPath);
    } catch (const std::exception& e) {
        std::cerr << "shell_harness: " << e.what() << std::endl;
        return 2;
    }
    CameraState camera;
    studio::ShellWindows windows;
    try {
        windows = studio::buildStudioShell(greyViewport, camera, project, projectPath.empty() ? 1 : materials, 0);
    } catch (const std::exception& e) {
        std::cerr << "shell_harness: " << e.what() << std::endl;
        return 1;
    }
    g_main = windows.main;
    if (projectPath.empty()) studio::showEmptyState();
    wl::setWindowSubclass(windows.main, printCommand, 1, 0);
    wl::updateAllWindows();
    if (wl::usingX11()) wl::syncX11();
    wl::Rect r{}, v = studio::shellViewportRect();
    wl::getWindowRect(windows.main, r);
    std::cout << "HARNESS READY window=" << (wl::usingX11() ? wl::x11WindowOf(windows.main) : windows.main) << " x=" << r.left
              << " y=" << r.top << " width=" << r.width() << " height=" << r.height() << " viewport=" << v.left << ","
              << v.top << "," << v.width() << "," << v.height() << std::endl;
    std::thread input(readInput, wl::currentThreadId());
    input.detach();
    wl::Message m;
    while (wl::getMessage(m)) {
        if (m.message == wl::WM_APP + 0x300 && m.window == 0) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(m.lParam));
            threadCommand(*line);
            continue;
        }
        if (m.message == wl::WM_APP + 0x301 && m.window == 0) {
            if (wl::isWindow(g_main)) wl::postMessage(g_main, wl::WM_CLOSE, 0, 0);
            continue;
        }
        if (studio::translateStudioAccelerator(m)) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
        if (auto next = studio::takeProjectSwitchRequest())
            std::cout << "HARNESS SWITCH scene=" << next->scenePath.string() << std::endl;
        if (wl::usingX11()) wl::syncX11();
    }
    std::cout << "HARNESS EXIT" << std::endl;
    std::_Exit(0);
}
