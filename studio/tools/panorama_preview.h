#pragma once
// The viewport's panorama preview (View > 360 preview, VR180 preview): which projection the
// viewport camera takes while the preview is on. It lives for the process.

namespace studio {

// 0 off, 1 = 360 (equirectangular), 2 = VR180.
int panoramaPreviewMode();
// Clamps to 0..2, checks the View menu items and says what the viewport now shows.
void setPanoramaPreview(int mode);
// Commands 2994 (360) and 2995 (VR180): the mode, or off when it is already on.
void togglePanoramaPreview(int wanted);

}  // namespace studio
