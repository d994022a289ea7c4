#include "host/forest_bridge/plugin_ids.h"

namespace forest_bridge {

void* staticInterface(host_class_id classId, host_class_id interfaceId) {
    if (!hostCallsPresent()) return nullptr;
    return host_static_interface(kGeometricObjectSuperClass, classId, interfaceId);
}

void* objectInterface(void* node, host_class_id interfaceId) {
    void* object = host_node_object(node);
    if (!object) return nullptr;
    if (void* found = host_object_interface(object, interfaceId)) return found;
    // Modifiers on the node hide the plug-in object: ask the object beneath them.
    void* base = host_base_object(object);
    if (!base || base == object) return nullptr;
    return host_object_interface(base, interfaceId);
}

}  // namespace forest_bridge
