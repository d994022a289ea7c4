#pragma once
// The Background override section: what camera rays see behind the scene (a colour or an
// image) without changing what lights it (132, 1760 .. 1765), and the image extension test
// other panels reuse.

#include <string_view>

namespace environment_tab {

// True when the lower-cased extension of the path's file name is one of the image
// extensions the background and the post panel's pickers take.
bool hasSupportedImageExtension(std::string_view path);
// The file dialog and the registration of the chosen image.
void loadBackgroundImage();

int backgroundCommand(int id);
// Step 9 of the tab's refresh.
void refreshBackgroundTexts();

}  // namespace environment_tab
