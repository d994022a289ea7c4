#pragma once
// Binds the animation render to the studio: what its job is built from (the document, the
// saved cameras and their scene states, motion blur, live edits, the look) and the render
// queue that takes the job.

namespace studio {

void hookUpAnimationRender();

}  // namespace studio
