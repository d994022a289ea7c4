/*
 * Creates the viewport bar's buttons, keeps their handles and lays them out for a given width.
 * Building comes first, then the layout calls may run any number of times; a reset drops the
 * handles, after which this bar's own buttons are skipped until the next build. The region and
 * clay buttons belong to other modules but are built, placed and reset together with these.
 */
#include "studio/tools/viewport_bar.h"

#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "studio/tools/navigation_style.h"
#include "studio/tools/view_modes.h"
#include "ui/render/render_region.h"
#include "ui/materials/material_lister_window.h"

namespace studio {
namespace {

struct BarButtons {
    wl::WindowHandle viewMode = 0, guides = 0, cc = 0, navigation = 0;
};

BarButtons& bar() {
    static BarButtons b;
    return b;
}

void place(wl::WindowHandle w, float x, float y, float width, float height, bool hqPage) {
    if (!w) return;
    showControl(w, hqPage ? wl::SW_HIDE : wl::SW_SHOW);
    // A button hidden for the high-quality page is still moved, so its position is right when it
    // is shown again.
    moveControl(w, x, y, width, height, true);
}

}  // namespace

void buildViewportBar() {
    BarButtons& b = bar();
    // The positions given here are placeholders, and the layout calls below set the real ones.
    b.viewMode = createChildControl("BUTTON", viewModeButtonText(currentViewMode()).c_str(), 0, 0, 75, 108, 25, 865);
    b.guides = createChildControl("BUTTON", "Guides \xE2\x96\xBE", 0, 0, 75, 72, 25, 1639);
    b.cc = createChildControl("BUTTON", "CC", 0, 0, 75, 36, 25, 866);
    b.navigation = createChildControl("BUTTON", loadNavigationStyle() == 1 ? "Nav: Halcyte classic \xE2\x96\xBE" : "Nav: 3ds Max \xE2\x96\xBE",
                                      0, 0, 75, 104, 25, 872);
    setTooltip(b.viewMode, "View mode: the render element the viewport shows");
    setTooltip(b.guides, "Composition guides");
    setTooltip(b.cc, "Color correction on / off in the viewport");
    setTooltip(b.navigation, "Navigation style");
    render_region::buildRegionButton();
    materials::createClayButton();
}

void resetViewportBar() {
    // Only forgets the handles; the windows themselves are not destroyed here.
    bar() = BarButtons{};
    render_region::resetRegionButton();
    materials::forgetClayButton();
}

float placeViewportBarButtons(float x, float y, bool hqPage, float limit) {
    BarButtons& b = bar();
    // In order; from the first button that would pass `limit` on, the group stays hidden.
    bool fits = true;
    // Assigns as well as tests: once one button fails, fits stays false and the later, narrower
    // ones are refused too. With x = 10 and limit = 200, view mode ends at 118 and CC at 158, but
    // Guides would end at 234, so it and all after it are hidden.
    const auto fitsUpTo = [&](float right) { return fits = fits && right <= limit; };
    const auto placeOrHide = [&](wl::WindowHandle w, float left, float width) {
        if (fitsUpTo(left + width)) place(w, left, y, width, 25, hqPage);
        else if (w) showControl(w, wl::SW_HIDE);
    };
    placeOrHide(b.viewMode, x, 108);
    placeOrHide(b.cc, x + 112, 36);
    placeOrHide(b.guides, x + 152, 72);
    const int afterRegion = render_region::layoutRegionButton(static_cast<int>(x + 228), static_cast<int>(y), fitsUpTo(x + 228 + 82));
    // Clay starts where the region layout says it ended, so the two calls cannot be swapped.
    return static_cast<float>(materials::layoutClayButton(afterRegion, static_cast<int>(y), !hqPage && fitsUpTo(afterRegion + 60)));
}

float placeNavigationButton(float x, float y, float limit, bool hqPage) {
    BarButtons& b = bar();
    if (!b.navigation) return x;
    if (x + 104 > limit) {
        showControl(b.navigation, wl::SW_HIDE);
        return x;
    }
    // On the high-quality page the button is hidden but its space is still counted: 104 wide plus
    // a gap of 4.
    place(b.navigation, x, y, 104, 25, hqPage);
    return x + 108;
}

}  // namespace studio
