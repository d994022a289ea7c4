#ifndef HALCYTE_HOST_CALLS_H
#define HALCYTE_HOST_CALLS_H
/* The calls a host library makes into the modelling host it is loaded into, named by role.
 * The host process defines them; the libraries hold only weak references, resolved from the
 * process that loads them. Outside a host they resolve to nothing: call hostCallsPresent()
 * (C++) before using them, and treat their absence as "not found".
 *
 * Scene objects are opaque pointers owned by the host: a node, an object (what a node
 * shows), an interface (a table of functions an object or the host publishes by id) and an
 * animatable (anything the host can find by its 64-bit handle). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A node transform as the host gives it: four rows of three floats (x axis, y axis, z axis,
 * translation); a point p maps to p.x * row 0 + p.y * row 1 + p.z * row 2 + row 3. */
typedef struct host_matrix3 {
    float rows[4][3];
} host_matrix3;

/* A 64-bit class or interface id, as two 32-bit halves. */
typedef struct host_class_id {
    uint32_t a;
    uint32_t b;
} host_class_id;

/* The node with this handle, or null. */
__attribute__((weak)) void* host_node_by_handle(uint32_t handle);
/* The current animation time, in the host's ticks. */
__attribute__((weak)) int32_t host_current_time(void);
/* The node's transform at `time`; the object transform adds the node's object offset, and the
 * transform after space warps is the object transform as deformed scene-wide. */
__attribute__((weak)) void host_node_transform(void* node, int32_t time, host_matrix3* out);
__attribute__((weak)) void host_object_transform(void* node, int32_t time, host_matrix3* out);
__attribute__((weak)) void host_object_transform_after_warps(void* node, int32_t time, host_matrix3* out);
/* The node's object (with its modifiers) and the object beneath all modifiers (the object
 * itself when it has none). */
__attribute__((weak)) void* host_node_object(void* node);
__attribute__((weak)) void* host_base_object(void* object);
/* The interface an object answers for `interface_id`, or null. */
__attribute__((weak)) void* host_object_interface(void* object, host_class_id interface_id);
/* A host-wide interface of a plug-in class, or null. */
__attribute__((weak)) void* host_static_interface(uint32_t super_class, host_class_id class_id,
                                                  host_class_id interface_id);
/* The animatable with this handle, or null. */
__attribute__((weak)) void* host_animatable_by_handle(uint64_t handle);

#ifdef __cplusplus
}

/* True when this process defines every host call. */
inline bool hostCallsPresent() {
    return host_node_by_handle && host_current_time && host_node_transform && host_object_transform &&
           host_object_transform_after_warps && host_node_object && host_base_object && host_object_interface &&
           host_static_interface && host_animatable_by_handle;
}
#endif

#endif
