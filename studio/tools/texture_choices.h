#pragma once
// The two texture choices the Preferences dialog offers: the largest texture size the
// viewport loads and the texture memory budget of streaming (or streaming off), as stored
// in viewer.ini.

#include <string>

namespace studio {

// 0 no limit, 1 4096, 2 2048, 3 1024, 4 512.
int maxTextureSizeChoice();
std::string maxTextureSizeLabel(int choice);
void refreshMaxTextureSizeRow(int choice);
// 0 automatic, 1..6 1, 2, 4, 6, 8 and 12 GB, 7 streaming off.
int textureStreamingChoice();
std::string textureBudgetLabel(int choice);
// Stores a new choice, hands it to the renderer settings at once and says on the status bar
// when it takes effect.
void refreshTextureBudgetRow(int choice);
// Hands the stored streaming choice to the renderer settings: streaming off, or on with the
// budget (0 for the automatic one).
void applyTextureStreamingSetting();

}  // namespace studio
