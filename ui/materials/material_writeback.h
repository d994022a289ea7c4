#pragma once
// Writing the editor's material changes back to the Live Link host: the once-per-iteration
// pump (linked state, queued messages, the host's answers and their texts), the Apply
// command, the changes still to apply, the host's own edits of those materials (host wins,
// echoes), live material layers and "Apply Halcyte Material...". UI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "renderer/live_material_edit.h"
#include "renderer/renderer.h"
#include "ui/materials/material_writeback_state.h"

namespace materials {

void pumpMaterialWriteback(bool linked, const std::string& hostName, const HostSender& send,
                           const std::vector<std::string>& answers);
// The material lister's pump: its surface queries, queued requests and the host's results.
void applyHostMaterialResults(bool linked, const HostSender& send, const std::vector<std::string>& results);
// "Apply to the host": one materialEdit message per material with changes the host lacks.
void applyMaterialChanges();

// Before the renderer applies a host update: each layer it edits that carries a studio change
// the editor holds no surface of yet (its query still to come) learns it from `drawn` (what
// the renderer draws now, the host's values before the update), so that the update finds the
// change unapplied and the host wins over it as over any other.
void learnHostEditedSurfaces(const std::vector<LiveMaterialEdit>& edits,
                             const std::function<MaterialSurfaceInfo(std::uint32_t)>& drawn);
// A host update's material edits, after the renderer applied them: host wins over unapplied
// studio changes of the same values, the surface copies follow the host, echoes settle.
void applyHostMaterialEdits(const std::vector<LiveMaterialEdit>& edits);
// Takes out of a host update's edits the values that echo awaited write-backs (the studio's
// own values coming back): they reach the editor and the renderer even while the Materials
// tab is detached and keeps the host's other changes aside.
std::vector<LiveMaterialEdit> takeWritebackEchoes(std::vector<LiveMaterialEdit>& edits);
// Instance assignments a host update carried (instance, new layer); kept for the lister.
void applyMaterialAssignEcho(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& assignments);
// Material layers live additions created ({UTF-8 name, layer}).
void addLiveMaterialLayers(const std::vector<std::pair<std::string, std::uint32_t>>& layers);
// Off when HALCYTE_LIVE_MATERIAL_LAYERS starts with "0"; read once.
bool liveMaterialLayersOn();
// The setting's value as read (null when unset): off when it starts with "0".
bool liveMaterialLayersOn(const char* value);
// "Apply Halcyte Material...": a material edit file's tint, roughness and normal strength on
// the selected scene material.
void applyMaterialFileToSelection();

}  // namespace materials
