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
#include "ui/materials/material_overrides.h"

class RolloutPanel;

namespace materials {

namespace editor_id {
inline constexpr int colourMultiplier = 500, resetMaterial = 502, undo = 503, redo = 504, saveMaterial = 505,
                     applyMaterial = 506, header = 510, pick = 511, baseColour = 513, useColour = 514, invert = 516,
                     tintColour = 517, resetCorrection = 518, reflectionColour = 519, refractionColour = 520,
                     emissionColour = 521, waterColour = 523, waterType = 524, hostApply = 6280, resetPlacement = 7010;
}

// The numeric rows, in panel order.
enum class EditorRow : int {
    hue, saturation, value, brightness, contrast, gamma, hueShift, ccSaturation, tintStrength, tilingU, tilingV,
    offsetU, offsetV, rotation, roughness, glossiness, metalness, ior, refractionGlossiness, bump, opacity, intensity,
    coatAmount, coatGlossiness, waveStrength, waveSpeed, waveSize, windDirection, clarity, caustics, count
};
inline constexpr std::size_t kEditorRowCount = static_cast<std::size_t>(EditorRow::count);

struct EditorRowSpec {
    const char* label;
    const char* unit;
    float min, max, step;
    int section;
};
const std::array<EditorRowSpec, kEditorRowCount>& editorRowSpecs();

struct MaterialEditorPanel {
    std::unique_ptr<RolloutPanel> panel;
    wl::WindowHandle anchor = 0;  // the hidden static control 600
    wl::WindowHandle header = 0, usedBy = 0, pick = 0, hostApply = 0;
    wl::WindowHandle baseColour = 0, mapLine = 0, useColour = 0, colourMultiplier = 0;
    wl::WindowHandle invert = 0, tintColour = 0, resetCorrection = 0, resetPlacement = 0;
    wl::WindowHandle reflectionColour = 0, refractionColour = 0, emissionColour = 0, waterType = 0, waterColour = 0;
    wl::WindowHandle writeBackLine = 0, resetMaterial = 0, undo = 0, redo = 0, saveMaterial = 0, applyMaterial = 0;
    std::array<wl::WindowHandle, kEditorRowCount> rows{};
    std::array<float, kEditorRowCount> slots{};
    std::vector<std::size_t> sections;
};
MaterialEditorPanel& materialEditorPanel();
float& editorSlot(EditorRow row);
wl::WindowHandle editorRowWindow(EditorRow row);

// Builds the panel on the shell window (replacing an earlier one); saved overrides that do
// not fit the scene leave the panel built without them.
void buildMaterialEditorPanel(const StudioProject& project);
// Forgets the panel (its windows go with the shell) and stops the issues watch.
void destroyMaterialEditorPanel();
// Places the tab's controls: the editor panel in the side panel's frame (right edge x, height,
// width, all logical pixels), shown only while the Materials tab is.
void layoutMaterialsTab(int rightX, int height, int width, bool shown);

// 0 not the editor's id; 1 handled (refresh every panel, focus the viewport); 2 handled.
int materialEditorCommand(int id, int argument);
bool onMaterialEditorValueChanged(wl::WindowHandle row, bool dragging);
// Whether the window is one of the editor's numeric rows.
bool onMaterialEditorRow(wl::WindowHandle row);
void chooseMaterialRowColor(int id);
void loadMaterialEditorRows(bool keepHueSaturationValue);
// The wider limits a typed value may reach for 13 rows, by the address of the bound value.
std::optional<std::pair<float, float>> materialRowEntryLimits(const float* value);

// Refresh helpers shared with painting and commands.
bool isSelectedMaterialEditable();
bool selectedMaterialHasMap();
bool materialEditorLocked();
struct WaterParameters {
    bool water = false;
    float windDirection = 0, caustics = 0;
    Rgb colour{0, 0, 0};
};
WaterParameters selectedWaterParameters(const MaterialOverride& o);
std::string waterTypeLabel(const MaterialOverride& o);
std::uint32_t linearToSrgbColorRef(float r, float g, float b);
std::optional<std::uint32_t> chooseMaterialColor(std::uint32_t initial);
MaterialSurfaceInfo selectedSurfaceInfo();
std::string materialUsedByText();
std::string materialHostApplyText();
void refreshMaterialEditor();
void refreshMaterialEditorIfOpen();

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
void handleViewerSelection(const ViewerSelection& selection, const MaterialSurfaceInfo& surface);

}  // namespace materials
