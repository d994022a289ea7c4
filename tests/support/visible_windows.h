#pragma once
// Windows on a test's X server, as xdotool finds them. Needs the X11 test folder
// (tests/ui/x11) on the include path, as the studio process tests have it.

#include <algorithm>
#include <string>

#include "xvfb_server.h"

namespace test_support {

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

}  // namespace test_support
