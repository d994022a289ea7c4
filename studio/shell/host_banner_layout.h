#pragma once
// The host lock banners of the Lights and Materials tabs, alone in their panels until those
// tabs are built.

namespace studio {

// Places both banners for a window `width` layout units wide; each shows on its own tab.
void layoutLightsAndMaterialsBanners(int width);

}  // namespace studio
