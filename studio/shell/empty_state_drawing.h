#pragma once
// Drawing helpers the screens before a scene share: the program's mark, rounded fills,
// scaled fonts and single texts.

#include "platform/wl/dc.h"

#include <string>

namespace studio {

wl::Font scaledFont(float scale, int points, int weight);
void fillRound(wl::Dc& dc, const wl::Rect& r, float radius, wl::Colour c);
void drawLogoMark(wl::Dc& dc, float x, float y, float size);
void drawScreenText(wl::Dc& dc, const std::string& t, wl::Rect r, wl::Colour c, std::uint32_t flags);

}  // namespace studio
