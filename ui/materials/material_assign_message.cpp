/*
 * Builds the materialAssign text from the objects and the source and target materials; it sends
 * nothing itself.
 */
#include "ui/materials/material_assign_message.h"

#include <nlohmann/json.hpp>

namespace materials {

std::string makeMaterialAssignMessage(std::uint64_t id, const std::vector<MaterialAssignTarget>& targets, bool everywhere,
                                      const std::string& fromName, std::uint32_t fromLayer, const std::string& toName,
                                      std::uint32_t toLayer, const std::optional<material_lister::ViewerMaterial>& create) {
    nlohmann::json message = {{"id", id}, {"kind", "materialAssign"}};
    nlohmann::json objects = nlohmann::json::array();
    for (const MaterialAssignTarget& t : targets)
        objects.push_back({{"key", t.key}, {"name", t.name}, {"first", t.first}, {"count", t.count}});
    message["objects"] = std::move(objects);
    message["everywhere"] = everywhere;
    message["from"] = {{"name", fromName}, {"layer", fromLayer}};
    nlohmann::json to = {{"name", toName}};
    // A given viewer material wins, and toLayer is then not used.
    if (create)
        to["create"] = material_lister::writeViewerMaterialJson(*create);
    else
        to["layer"] = toLayer;
    message["to"] = std::move(to);
    // One line of text; the replace handler turns invalid UTF-8 in a name into replacement
    // characters where dump would otherwise throw.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace materials
