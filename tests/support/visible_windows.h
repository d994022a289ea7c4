#pragma once
// Windows on a test's X server, as xdotool finds them. Needs the X11 test folder
// (tests/ui/x11) on the include path, as the studio process tests have it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_server.h"

namespace test_support {

// Presses `keys` into `window` as the keyboard would: the window takes the X focus first and
// every press and release goes through the server's input (XTEST). `xdotool key --window`
// instead aims each release at the window it names, and a key that closes that window (Return
// on a box, a menu's accelerator) has its release refused for a window that is gone: the server
// then holds the key down and swallows its next press into whatever window comes next.
inline int pressKeys(XvfbServer& x, const std::string& window, const std::vector<std::string>& keys) {
    std::vector<std::string> args{"windowfocus", "--sync", window, "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return x.run("xdotool", args);
}

// The ids of the visible windows without a name, one a line: an open popup menu is one of them.
inline std::string visibleUnnamedWindowIds(XvfbServer& x) {
    std::string out;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "^$"}, &out);
    return out;
}

// How many visible windows have no name: one more than before tells that a menu has opened.
inline int visibleUnnamedWindows(XvfbServer& x) {
    const std::string ids = visibleUnnamedWindowIds(x);
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

// Opens a menu with `open` (a click on its button, an accelerator) and, once it shows, sends
// `keys` to it. A menu can take longer to open than any fixed key delay on a busy machine,
// and keys sent before it shows go to the window below. False when no menu showed within
// ten seconds (nothing more is sent then).
inline bool keysIntoMenu(XvfbServer& x, const std::function<void()>& open, const std::vector<std::string>& keys) {
    const int before = visibleUnnamedWindows(x);
    open();
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = visibleUnnamedWindows(x) > before;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!shown) return false;
    std::vector<std::string> args{"key", "--delay", "40"};
    args.insert(args.end(), keys.begin(), keys.end());
    x.run("xdotool", args);
    return true;
}

// The same for a menu of the focused window opened from the keyboard (`opener`, such as "alt+f").
inline bool keysIntoMenu(XvfbServer& x, const std::string& opener, const std::vector<std::string>& keys) {
    return keysIntoMenu(x, [&] { x.run("xdotool", {"key", opener}); }, keys);
}

}  // namespace test_support
