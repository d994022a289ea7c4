#pragma once
// A top-level window's place and size on the test display, as xdotool reports them.

#include <sstream>
#include <string>

#include "xvfb_server.h"

namespace studio_test {

struct Geometry {
    int left = 0, top = 0, width = 0, height = 0;
};

inline Geometry geometryOf(XvfbServer& x, const std::string& window) {
    std::string out;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    Geometry g;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) g.left = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) g.top = std::stoi(line.substr(2));
        if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
    }
    return g;
}

}  // namespace studio_test
