#ifndef HALCYTE_HOST_CALLS_H
#define HALCYTE_HOST_CALLS_H
/* The calls a host library makes into the modelling host it is loaded into, named by role.
 * The host process defines them; the libraries hold only weak references, resolved from the
 * process that loads them. Outside a host they resolve to nothing: call hostCallsPresent()
 * (C++) before using the scene calls, test each plug-in call before using it, and treat their
 * absence as "not found".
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

/* ---- Calls of the renderer plug-in ---- */

/* The head of every interface record a class publishes: its interface id. */
typedef struct host_interface {
    host_class_id id;
} host_interface;

/* A material browser entry: the name and category a browser shows for a class. */
typedef struct host_browser_entry {
    host_interface head;
    const char* name;
    const char* category;
} host_browser_entry;

/* A compatibility interface between materials and renderers: `accepts` answers whether the
 * class this interface belongs to works with `other_class` (a class of the directory). */
typedef struct host_compatibility {
    host_interface head;
    int32_t (*accepts)(const struct host_compatibility* self, void* other_class);
} host_compatibility;

/* Script flags: errors are quiet, quiet errors are logged, a result is wanted. */
enum { HOST_SCRIPT_QUIET = 1, HOST_SCRIPT_LOG_QUIET_ERRORS = 2, HOST_SCRIPT_WANT_RESULT = 4 };

/* What a script answered: its type word ("Integer", "String", "undefined", ...) and text. */
typedef struct host_script_result {
    char type[32];
    char text[256];
} host_script_result;

/* Runs a MAXScript text on the calling thread; 1 when it ran. `result` may be null. */
__attribute__((weak)) int32_t host_run_script(const char* text, int32_t flags, host_script_result* result);

/* The class directory. A class is an opaque pointer the directory owns. */
__attribute__((weak)) void* host_class_by_id(uint32_t super_class, host_class_id class_id);
/* The class of `super_class` whose name is exactly `name`, or null. */
__attribute__((weak)) void* host_class_by_name(uint32_t super_class, const char* name);
/* Every class of `super_class`, public and private, by index from 0. */
__attribute__((weak)) int32_t host_class_count(uint32_t super_class);
__attribute__((weak)) void* host_class_at(uint32_t super_class, int32_t index);
/* The class's localized and non-localized names (never null). */
__attribute__((weak)) const char* host_class_name(void* cls);
__attribute__((weak)) const char* host_class_non_localized_name(void* cls);
__attribute__((weak)) uint32_t host_class_super(void* cls);

/* A class's interfaces: the one it answers for an id (or null), add, count, by index, clear. */
__attribute__((weak)) host_interface* host_class_interface(void* cls, host_class_id interface_id);
__attribute__((weak)) void host_class_add_interface(void* cls, host_interface* iface);
__attribute__((weak)) int32_t host_class_interface_count(void* cls);
__attribute__((weak)) host_interface* host_class_interface_at(void* cls, int32_t index);
__attribute__((weak)) void host_class_clear_interfaces(void* cls);

/* Notifications: `info` is the host's notification record (null when it has none). */
typedef void (*host_notify_proc)(void* param, int32_t code, void* info);
enum { HOST_NOTIFY_SYSTEM_SHUTDOWN = 73, HOST_NOTIFY_SYSTEM_STARTUP = 80 };
__attribute__((weak)) int32_t host_register_notification(host_notify_proc proc, void* param, int32_t code);
__attribute__((weak)) int32_t host_unregister_notification(host_notify_proc proc, void* param, int32_t code);

/* Windows of the main thread: a class by name with its procedure, a message-only window of it
 * (owned by the creating thread, whose message loop delivers what is posted to it), post,
 * destroy, unregister, and the default procedure for messages a procedure does not handle. */
typedef intptr_t (*host_window_proc)(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
__attribute__((weak)) int32_t host_register_window_class(const char* name, host_window_proc proc);
__attribute__((weak)) void* host_create_message_window(const char* class_name);
__attribute__((weak)) int32_t host_post_message(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
__attribute__((weak)) int32_t host_destroy_window(void* window);
__attribute__((weak)) int32_t host_unregister_window_class(const char* name);
__attribute__((weak)) intptr_t host_default_window_proc(void* window, uint32_t message, uintptr_t wparam,
                                                        intptr_t lparam);

/* A parameter block. The plug-in describes its parameters; the host keeps the values, clamped
 * to the declared ranges. Times are host ticks. */
enum { HOST_PARAM_INT = 1, HOST_PARAM_FLOAT = 2, HOST_PARAM_BOOL = 3, HOST_PARAM_STRING = 4 };

/* How a value is shown: display = toDisplay(stored), stored = toStored(display). */
typedef struct host_param_dimension {
    float (*toDisplay)(float stored);
    float (*toStored)(float display);
    float scale;
    const char* unit;
} host_param_dimension;

typedef struct host_param_desc {
    int32_t id;
    const char* name;
    const char* localName;
    int32_t type;
    double defaultValue;       /* numbers and booleans */
    const char* defaultText;   /* strings */
    double minimum, maximum;   /* ranges of numbers; equal when there is none */
    const host_param_dimension* dimension; /* null: shown as stored */
} host_param_desc;

__attribute__((weak)) void* host_param_block_create(const host_param_desc* params, int32_t count);
__attribute__((weak)) int32_t host_param_int(void* block, int32_t id, int32_t time);
__attribute__((weak)) float host_param_float(void* block, int32_t id, int32_t time);
__attribute__((weak)) const char* host_param_text(void* block, int32_t id, int32_t time);
__attribute__((weak)) void host_param_block_reset(void* block);
/* A copy of the block through the host's clone remap, owned by the host like any block. */
__attribute__((weak)) void* host_param_block_clone(void* block, void* remap);

/* The rollout's controls by id: checked state, enable, text; and the render output size. */
__attribute__((weak)) int32_t host_control_checked(void* window, int32_t control);
__attribute__((weak)) void host_control_enable(void* window, int32_t control, int32_t enabled);
__attribute__((weak)) void host_control_set_text(void* window, int32_t control, const char* text);
__attribute__((weak)) void host_render_output_size(int32_t* width, int32_t* height);

/* 1 when the host runs without its user interface (no dialogs may be shown). */
__attribute__((weak)) int32_t host_quiet_mode(void);
/* The calling thread's id. */
__attribute__((weak)) uint64_t host_thread_id(void);


/* ---- Calls of the final render ---- */

/* The view a render sees: world-to-view affine transform (and the previous one), projection
 * (0 perspective, 1 parallel), clipping, distance, zoom and field of view in radians. */
enum { HOST_PROJECTION_PERSPECTIVE = 0, HOST_PROJECTION_PARALLEL = 1 };
typedef struct host_view_params {
    host_matrix3 affine;
    host_matrix3 previousAffine;
    int32_t projection;
    float hither, yon;
    float distance, zoom, fov;
} host_view_params;

/* The super class of the object the node's world state shows at `time` (0 when none). */
__attribute__((weak)) uint32_t host_node_world_super_class(void* node, int32_t time);
/* The camera state of a camera node at `time`: field of view in radians and whether it is
 * orthographic; 1 when the node shows a camera. */
typedef struct host_camera_state {
    float fov;
    int32_t orthographic;
} host_camera_state;
__attribute__((weak)) int32_t host_camera_state_at(void* node, int32_t time, host_camera_state* out);

/* The frame buffer: size, whether it has pixel storage, put `count` float RGBA pixels of row
 * `y` from column `x`, and refresh the window that shows it. */
__attribute__((weak)) int32_t host_bitmap_width(void* bitmap);
__attribute__((weak)) int32_t host_bitmap_height(void* bitmap);
__attribute__((weak)) int32_t host_bitmap_has_storage(void* bitmap);
__attribute__((weak)) void host_bitmap_put_row(void* bitmap, int32_t y, int32_t x, int32_t count, const float* rgba);
__attribute__((weak)) void host_bitmap_refresh(void* bitmap);

/* The progress callback of a render: its title, and progress `done` of `total`; 0 means the
 * user asked to abort. */
__attribute__((weak)) void host_progress_title(void* progress, const char* title);
__attribute__((weak)) int32_t host_progress_report(void* progress, int32_t done, int32_t total);

/* Time: ticks per frame, the system tick count in milliseconds, and sleep on this thread. */
__attribute__((weak)) int32_t host_ticks_per_frame(void);
__attribute__((weak)) uint64_t host_tick_count(void);
__attribute__((weak)) void host_sleep(uint32_t milliseconds);
/* 1 while the Escape key is down. */
__attribute__((weak)) int32_t host_escape_down(void);
/* Has the interactive render manager update its display. */
__attribute__((weak)) void host_render_manager_update(void* manager);

#ifdef __cplusplus
}

/* True when this process defines every scene call (those above the renderer plug-in's). */
inline bool hostCallsPresent() {
    return host_node_by_handle && host_current_time && host_node_transform && host_object_transform &&
           host_object_transform_after_warps && host_node_object && host_base_object && host_object_interface &&
           host_static_interface && host_animatable_by_handle;
}
#endif

#endif
