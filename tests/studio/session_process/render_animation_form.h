#pragma once
// The bar's "Render animation..." form in a studio under Xvfb, driven from the keyboard as a
// user fills it: the button at the right end of the collapsed bar opens it; Tab moves from
// field to field, Return renders now.

#include <algorithm>
#include <string>
#include <vector>

#include "studio_session.h"
#include "window_geometry.h"

namespace studio_test {

struct RenderAnimationForm {
    StudioSession& s;
    Geometry g;

    // The bar's "Render animation..." button, at the right end of the collapsed bar.
    void open() {
        const int bar = 343, editorWidth = std::max(g.width - 686, 200);
        const int x = bar + (editorWidth - 166 > 508 ? editorWidth - 87 : 587), y = g.height - 26 - 36 + 18;
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", "1"});
    }
    // The form's window once it shows, focused; empty when it does not.
    std::string window() {
        std::string w;
        for (int i = 0; i < 200 && w.empty(); ++i, std::this_thread::sleep_for(50ms)) w = s.window("^Render animation$");
        if (!w.empty()) s.x.run("xdotool", {"windowfocus", "--sync", w});
        return w;
    }
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "80"});
        s.x.run("xdotool", names);
    }
    // The field's text replaced by `text`, typed 10 ms a key: the studio takes the keys in
    // the order they come however busy it is, and a long output path at 40 ms a key took
    // seconds of each form.
    void type(const std::string& text) {
        keys({"ctrl+a"});
        s.x.run("xdotool", {"type", "--delay", "10", text});
    }
    void tabs(int n) { keys(std::vector<std::string>(static_cast<std::size_t>(n), "Tab")); }
};

}  // namespace studio_test
