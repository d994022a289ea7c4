#pragma once
// The studio's side of the resolution block: the active card, its sizes and the render frame
// it reads and sets. Its commands reach it through the camera options' handler.

namespace studio {

void hookUpResolutionBlock();

}  // namespace studio
