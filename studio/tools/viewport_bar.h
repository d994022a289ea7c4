#pragma once
// The viewport bar's own buttons: view mode, colour correction (CC), composition guides,
// navigation style and the focus pick. Built with every shell; placed by the shell layout.

namespace studio {

void buildViewportBar();
void resetViewportBar();
// Places view mode, CC, Guides, Region and Clay from (x, y) in DIPs, those that end by
// `limit`; the x after them.
float placeViewportBarButtons(float x, float y, bool hqPage, float limit);
// The navigation button when it fits before `limit`; the x after it.
float placeNavigationButton(float x, float y, float limit, bool hqPage);

}  // namespace studio
