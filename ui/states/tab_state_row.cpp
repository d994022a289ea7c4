#include "ui/states/tab_state_row.h"

#include "ui/owner_buttons.h"

wl::WindowHandle buildTabStateRow(RolloutPanel& panel, std::size_t section, int) {
    wl::WindowHandle row = createChildControl("STATIC", "", 0, 0, 0, 300, 30, 0);
    panel.attachControl(section, row, 30);
    return row;
}
