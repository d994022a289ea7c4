#pragma once
// The names and colours the identity elements give each rendered instance (cryptomatte
// object, material and asset, wire colour): from the scene owners, the owners file's wire
// colours and the material audit, built once per job and shared by all of its frames.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/records/output_options.h"
#include "app/records/render_elements.h"
#include "app/records/studio_project.h"
#include "output/frame_plan.h"
#include "scene/scene_objects.h"

#include <nlohmann/json.hpp>

class Asset;

namespace batch {

// The wire colours of an owners file by export node: 0xRRGGBB. Any value of an unexpected
// type empties the map.
std::map<std::string, std::uint32_t> readWireColours(const nlohmann::json& ownersFile);
// The material names of a material audit by layer; one malformed entry empties the map.
std::map<std::uint32_t, std::string> readAuditMaterialNames(const nlohmann::json& audit);

// The element scene of an owners model (empty when the scene has no owners file) for a scene
// of `instanceCount` instances.
render_output::ElementScene elementSceneFromOwners(const SceneObjects& owners, std::uint32_t instanceCount,
                                                   const std::map<std::string, std::uint32_t>& wire);

// Reads the two files next to the project's scene and prints "ELEMENT SCENE objects= assets=
// materials= wire= source="; never fails because of them.
std::shared_ptr<const render_output::ElementScene> buildElementScene(const StudioProject& project,
                                                                     const Asset& asset);

// The job asks for an element that names instances (or for light-select groups); for a
// sequence, its "outputOptions" and "elements" texts count too.
bool needsElementScene(const RenderElementList& elements, const OutputOptions& options,
                       const nlohmann::json* sequence);

// The element scene of the current job, shared by its frames (empty when none was built).
std::shared_ptr<const render_output::ElementScene>& jobElementScene();

}  // namespace batch
