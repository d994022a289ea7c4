#pragma once
// The controls of the material editor panel: their ids, the sections, the thirty numeric rows
// with their value slots and entry limits, and the record of the panel's windows.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/wl/window.h"

class RolloutPanel;

namespace materials {

namespace editor_id {
inline constexpr int colourMultiplier = 500, resetMaterial = 502, undo = 503, redo = 504, saveMaterial = 505,
                     applyMaterial = 506, header = 510, pick = 511, baseColour = 513, useColour = 514, invert = 516,
                     tintColour = 517, resetCorrection = 518, reflectionColour = 519, refractionColour = 520,
                     emissionColour = 521, waterColour = 523, waterType = 524, hostApply = 6280, resetPlacement = 7010;
}

// The panel's sections, in order.
enum EditorSection : int { kMaterial, kSceneMaterials, kDiffuse, kCorrection, kPlacement, kReflection, kRefraction, kBump,
                           kOpacity, kEmission, kCoat, kWater, kWriteBack, kActions, kSectionCount };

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

// The wider limits a typed value may reach for 13 rows, by the address of the bound value.
std::optional<std::pair<float, float>> materialRowEntryLimits(const float* value);
// Whether the window is one of the editor's numeric rows.
bool onMaterialEditorRow(wl::WindowHandle row);

}  // namespace materials
