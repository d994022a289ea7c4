/*
 * Answers the plug-in's scene calls from one process-wide Scene that a test fills through the
 * functions in max_test_host. The extern "C" calls look up handles and static interfaces in its
 * maps, and cast node and object pointers straight back to the test's Node and Object. A missing
 * handle or interface answers null. The scene owns nothing it points to, so a test must keep its
 * objects alive until it removes them or calls reset.
 */
#include "max_test_host.h"

#include <map>
#include <tuple>

namespace max_test_host {

namespace {

using StaticKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

struct Scene {
    std::map<uint32_t, Node*> nodes;
    std::map<uint64_t, void*> animatables;
    std::map<StaticKey, void*> statics;
    int32_t time = 0;
    // Stays -1 until a transform is asked for, so a test can tell "not asked" from time 0.
    int32_t transformTime = -1;
};

Scene& scene() {
    static Scene state;
    return state;
}

bool sameId(host_class_id a, host_class_id b) { return a.a == b.a && a.b == b.b; }

}  // namespace

void reset() { scene() = Scene{}; }
void addNode(uint32_t handle, Node* node) { scene().nodes[handle] = node; }
void removeNode(uint32_t handle) { scene().nodes.erase(handle); }
void addAnimatable(uint64_t handle, void* animatable) { scene().animatables[handle] = animatable; }
void setTime(int32_t time) { scene().time = time; }
int32_t transformTime() { return scene().transformTime; }

void setStaticInterface(host_class_id classId, host_class_id interfaceId, void* interface) {
    // The superclass is fixed at 0x10, so host_static_interface finds the entry only when asked
    // with that value.
    scene().statics[StaticKey{0x10, classId.a, classId.b, interfaceId.a, interfaceId.b}] = interface;
}

}  // namespace max_test_host

using max_test_host::Node;
using max_test_host::Object;

extern "C" {

void* host_node_by_handle(uint32_t handle) {
    auto& nodes = max_test_host::scene().nodes;
    auto found = nodes.find(handle);
    return found == nodes.end() ? nullptr : found->second;
}

int32_t host_current_time(void) { return max_test_host::scene().time; }

void host_node_transform(void* node, int32_t time, host_matrix3* out) {
    // The matrix is the same for every time; recording the time is what lets a test check which
    // one was asked for.
    max_test_host::scene().transformTime = time;
    *out = static_cast<Node*>(node)->nodeTransform;
}

void host_object_transform(void* node, int32_t time, host_matrix3* out) {
    max_test_host::scene().transformTime = time;
    *out = static_cast<Node*>(node)->objectTransform;
}

void host_object_transform_after_warps(void* node, int32_t time, host_matrix3* out) {
    max_test_host::scene().transformTime = time;
    *out = static_cast<Node*>(node)->warpedTransform;
}

void* host_node_object(void* node) { return static_cast<Node*>(node)->object; }

void* host_base_object(void* object) {
    // Goes down one step only: a base that has a base of its own is returned as it is.
    Object* base = static_cast<Object*>(object)->base;
    return base ? base : object;
}

void* host_object_interface(void* object, host_class_id interface_id) {
    auto* o = static_cast<Object*>(object);
    // An object answers a single interface id; another id, or no interface set, gives null.
    return o->interface && max_test_host::sameId(o->interfaceId, interface_id) ? o->interface : nullptr;
}

void* host_static_interface(uint32_t super_class, host_class_id class_id, host_class_id interface_id) {
    auto& statics = max_test_host::scene().statics;
    auto found = statics.find({super_class, class_id.a, class_id.b, interface_id.a, interface_id.b});
    return found == statics.end() ? nullptr : found->second;
}

void* host_animatable_by_handle(uint64_t handle) {
    auto& animatables = max_test_host::scene().animatables;
    auto found = animatables.find(handle);
    return found == animatables.end() ? nullptr : found->second;
}

}  // extern "C"
