#pragma once
// The host lock banners of the Lights and Materials tabs, at the top of their panels.

namespace studio {

// Places both banners for a window `width` layout units wide; each shows on its own tab.
void layoutLightsAndMaterialsBanners(int width);
// The room the Materials tab's banner takes above the material editor.
int materialsBannerHeight();

}  // namespace studio
