#pragma once
// The material lister's window in the "Scene materials" section of the editor panel, and
// the clay button of the viewport bar.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wl/window.h"

class RolloutPanel;

namespace materials {

// Creates the lister window in the section (its view read from viewer.ini).
void createMaterialLister(RolloutPanel& panel, std::size_t section);
// The clay button through the shell's child-control maker; forgotten with the shell.
void createClayButton();
void forgetClayButton();
// Shows and places the clay button at logical (x, y), or hides it; the next free x.
int layoutClayButton(int x, int y, bool shown);
// The toolbar's buttons (New, Import, Library, Filter) in window pixels at `scale`, each
// wide enough for its text in `font`.
struct ListerToolbarButton {
    int id;
    wl::Rect rect;
    std::string text;
};
std::vector<ListerToolbarButton> listerToolbarButtons(float scale, wl::Font font);

}  // namespace materials
