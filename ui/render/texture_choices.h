#pragma once
// Texture size and memory settings: the largest texture size (a cap applied when a scene is
// opened and passed to final renders), the texture VRAM budget of streaming (or streaming
// off), and the texture size used when a scene is prepared, as stored in viewer.ini; the
// Render settings rows 1770 to 1772 with their menus. The Preferences dialog offers the
// first two with the same labels through the same setters.

#include <cstdint>
#include <string>

namespace render_settings {

// 0 no cap, 1 4096, 2 2048, 3 1024, 4 512 (read from viewer.ini once, then kept).
int maxTextureSizeChoice();
std::string maxTextureSizeLabel(int choice);
// The pixel cap of the current choice, 0 for none.
int viewerMaxTextureSize();
// Stores a new choice and says on the status bar when it takes effect.
void refreshMaxTextureSizeRow(int choice);
// 0 automatic, 1..6 1, 2, 4, 6, 8 and 12 GB, 7 streaming off (read once, then kept).
int textureStreamingChoice();
std::string textureBudgetLabel(int choice);
int textureBudgetMegabytes();
bool textureStreamingEnabled();
// Stores a new choice, hands it to the renderer settings at once and says on the status bar
// when it takes effect.
void refreshTextureBudgetRow(int choice);
// Hands the stored streaming choice to the renderer settings: streaming off, or on with the
// budget (0 for the automatic one).
void applyTextureStreamingSetting();
// 0 auto, 1 2048, 2 1024 (read from viewer.ini every time).
int prepareTextureSizeChoice();
std::string prepareTextureSizeText();

// The panel rows and their commands (1770..1772: answer 1; other ids 0).
void buildTextureChoiceRows(std::size_t section);
void setTextureChoiceTooltips();
void refreshTextureChoiceRows();
int textureChoiceCommand(int id);
void forgetTextureChoiceRows();
// Tests: the two cached choices are read again at their next use.
void forgetTextureChoicesForTests();

}  // namespace render_settings
