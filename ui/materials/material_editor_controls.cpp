/*
 * Holds the one record of the panel's window handles and value slots, and the fixed table that
 * describes its numeric rows. An EditorRow value is the index into the table, the handles and the
 * slots alike, so the three must keep the same order. The panel builder binds each row to the
 * address of its slot, and the typed-limit lookup later recognises a row by that address.
 */
#include "ui/materials/material_editor_controls.h"

#include <algorithm>

#include "ui/rollout_panel.h"

namespace materials {

namespace {

constexpr const char* kDegrees = "\xC2\xB0";

// Entries stand in EditorRow order and are found by position, so a new row goes in at the same
// place in both. Glossiness ends at 0.96 because roughness starts at 0.04: 1 - 0.04 = 0.96.
const std::array<EditorRowSpec, kEditorRowCount> kRows = {{
    {"Hue", kDegrees, 0, 360, 1, kDiffuse},
    {"Saturation", " %", 0, 100, 0.5f, kDiffuse},
    {"Value (brightness)", " %", 0, 100, 0.5f, kDiffuse},
    {"Brightness", " %", -100, 100, 0.5f, kCorrection},
    {"Contrast", " %", -100, 100, 0.5f, kCorrection},
    {"Gamma", "", 0.1f, 10, 0.01f, kCorrection},
    {"Hue shift", kDegrees, -180, 180, 1, kCorrection},
    {"Saturation", " %", -100, 100, 0.5f, kCorrection},
    {"Tint strength", " %", 0, 100, 0.5f, kCorrection},
    {"Tiling U", " x", 0.1f, 10, 0.01f, kPlacement},
    {"Tiling V", " x", 0.1f, 10, 0.01f, kPlacement},
    {"Offset U", "", -1, 1, 0.01f, kPlacement},
    {"Offset V", "", -1, 1, 0.01f, kPlacement},
    {"Rotation", kDegrees, -180, 180, 1, kPlacement},
    {"Roughness", "", 0.04f, 1, 0.01f, kReflection},
    {"Glossiness (1 - roughness)", "", 0, 0.96f, 0.01f, kReflection},
    {"Metalness", "", 0, 1, 0.01f, kReflection},
    {"Fresnel IOR", "", 1, 10, 0.01f, kReflection},
    {"Refraction glossiness", "", 0, 1, 0.01f, kRefraction},
    {"Bump multiplier", " x", 0, 2, 0.01f, kBump},
    {"Opacity (cutout at 0.5)", "", 0, 1, 0.01f, kOpacity},
    {"Intensity", " x", 0, 1000, 0.1f, kEmission},
    {"Coat amount", "", 0, 1, 0.01f, kCoat},
    {"Coat glossiness", "", 0, 1, 0.01f, kCoat},
    {"Wave strength", " x", 0, 4, 0.01f, kWater},
    {"Wave speed", " x", 0, 10, 0.01f, kWater},
    {"Wave size", " x", 0.1f, 10, 0.01f, kWater},
    {"Wind direction", kDegrees, -360, 360, 1, kWater},
    {"Clarity", " x", 0.05f, 20, 0.01f, kWater},
    {"Caustics (0 = off)", "", 0, 4, 0.01f, kWater},
}};

struct EntryLimit {
    EditorRow row;
    float low, high;
};
// The slider range in kRows stays narrow for fine dragging, while typing may go further: ior drags
// from 1 to 10 but can be typed up to 100.
constexpr EntryLimit kEntryLimits[] = {
    {EditorRow::ior, 1, 100},           {EditorRow::bump, 0, 10},        {EditorRow::intensity, 0, 1000000},
    {EditorRow::waveStrength, 0, 100},  {EditorRow::waveSpeed, 0, 1000}, {EditorRow::waveSize, 0.001f, 1000},
    {EditorRow::clarity, 0.001f, 1000}, {EditorRow::caustics, 0, 100},   {EditorRow::tilingU, 0.001f, 1000},
    {EditorRow::tilingV, 0.001f, 1000}, {EditorRow::offsetU, -1000, 1000}, {EditorRow::offsetV, -1000, 1000},
    {EditorRow::rotation, -360, 360},
};

}  // namespace

const std::array<EditorRowSpec, kEditorRowCount>& editorRowSpecs() { return kRows; }

MaterialEditorPanel& materialEditorPanel() {
    static MaterialEditorPanel panel;
    return panel;
}

float& editorSlot(EditorRow row) { return materialEditorPanel().slots[static_cast<std::size_t>(row)]; }
wl::WindowHandle editorRowWindow(EditorRow row) { return materialEditorPanel().rows[static_cast<std::size_t>(row)]; }

// Compares addresses, not numbers, so the pointer must lead into the panel's own slots. An
// unlisted row, such as hue, gives nullopt.
std::optional<std::pair<float, float>> materialRowEntryLimits(const float* value) {
    const MaterialEditorPanel& p = materialEditorPanel();
    for (const EntryLimit& l : kEntryLimits)
        if (value == &p.slots[static_cast<std::size_t>(l.row)]) return std::make_pair(l.low, l.high);
    return std::nullopt;
}

// Rows not yet built hold handle 0, so without the null test a null window would match them.
bool onMaterialEditorRow(wl::WindowHandle row) {
    const MaterialEditorPanel& p = materialEditorPanel();
    return row && std::find(p.rows.begin(), p.rows.end(), row) != p.rows.end();
}

}  // namespace materials
