#pragma once
// The current-camera options panel's link to the shell: the record of callables it reaches
// the studio through, filled when the shell is built, and the panel's build.

namespace studio {

void hookUpCameraOptions();

}  // namespace studio
