#pragma once
// The material editor panel of the Materials tab: its sections, buttons, colour rows and the
// thirty numeric rows bound to the editor's value slots; the command handler, the row changes,
// the refresh of every control from the selected material, the owner-drawn header, swatches
// and picker button, and the tab's layout. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/studio_project.h"
#include "platform/wl/controls.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_overrides.h"

class RolloutPanel;

namespace materials {

// Builds the panel on the shell window (replacing an earlier one); saved overrides that do
// not fit the scene leave the panel built without them.
void buildMaterialEditorPanel(const StudioProject& project);
// Forgets the panel (its windows go with the shell) and stops the issues watch.
void destroyMaterialEditorPanel();
// Places the tab's controls: the editor panel in the side panel's frame (right edge x, height,
// width, all logical pixels) under the `banner` pixels of the host lock banner, shown only
// while the Materials tab is.
void layoutMaterialsTab(int rightX, int height, int width, int banner, bool shown);

// 0 not the editor's id; 1 handled (refresh every panel, focus the viewport); 2 handled.
int materialEditorCommand(int id, int argument);
bool onMaterialEditorValueChanged(wl::WindowHandle row, bool dragging);
void chooseMaterialRowColor(int id);

// Owner drawing: true when the editor painted the item.
bool paintMaterialSwatch(const wl::DrawItemStruct& item);
void paintMaterialPickerButton(const wl::DrawItemStruct& item, bool active);
// The colour a colour row shows (linear), and its text ("#RRGGBB", "  (map avg)" or empty).
Rgb materialRowColour(int id);
std::string materialRowText(int id);
Rgb materialHeaderColour();
std::string materialHeaderTitle();
std::string materialHeaderSubtitle();

// Viewport picking.
struct ViewerSelection {
    std::uint32_t instance = 0xFFFFFFFFu;
    std::uint32_t mesh = 0xFFFFFFFFu;
    std::uint32_t layer = 0xFFFFFFFFu;
    float distance = -1;
};
void armMaterialPickClick();
bool materialPickClickPending();
void handleViewerSelection(const ViewerSelection& selection, const MaterialSurfaceInfo& surface);

}  // namespace materials
