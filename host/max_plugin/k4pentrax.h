#ifndef K4PENTRAX_H
#define K4PENTRAX_H
/* The renderer plug-in's exports and the descriptor record LibClassDesc hands the host: the
 * values the host asks a plug-in class for, its interfaces, its parameter description and the
 * procedure of its settings rollout. Plain C records, so any host can read them. */

#include "host/max_host/host_calls.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A value passed to or answered by a tools function: an integer (type 1) or a string (type 8). */
enum { K4_VALUE_INT = 1, K4_VALUE_STRING = 8 };
typedef struct k4_value {
    int32_t type;
    int32_t integer;
    const char* text;
} k4_value;

/* Status of a tools call: done, no function with that id, fewer arguments than declared. */
enum { K4_CALL_OK = 0, K4_CALL_NO_SUCH_FUNCTION = -1, K4_CALL_ARGUMENT_OUT_OF_RANGE = -2 };

/* A script-reachable interface of functions by id. */
typedef struct k4_function_interface {
    host_interface head;
    const char* internalName;
    int32_t flags;
    int32_t (*call)(int32_t function_id, const k4_value* args, int32_t arg_count, k4_value* result);
} k4_function_interface;

/* The renderer object: made over a parameter block, then Open, Render per frame, Close. Render
 * answers 1 when the frame reached the bitmap. */
typedef struct k4_renderer_ops {
    void* (*create)(void* parameterBlock);
    void (*destroy)(void* renderer);
    int32_t (*open)(void* renderer, void* viewNode, const host_view_params* view, int32_t materialEditor);
    int32_t (*render)(void* renderer, int32_t time, void* bitmap, void* progress, const host_view_params* view);
    void (*close)(void* renderer);
    /* The renderer's interactive renderer. */
    void* (*activeShade)(void* renderer);
    /* What the renderer tells about itself; it supports no stop, pause or render elements. */
    const char* vendorInformation;
    const char* platformInformation;
    /* Its class, and its parameter block as its one sub-animatable, parameter block and reference. */
    const char* className;
    host_class_id classId;
    int32_t (*subAnimCount)(void* renderer);
    void* (*subAnim)(void* renderer, int32_t index);
    const char* (*subAnimName)(void* renderer, int32_t index);
    int32_t (*paramBlockCount)(void* renderer);
    void* (*paramBlock)(void* renderer, int32_t index);
    void* (*paramBlockById)(void* renderer, int32_t id);
    int32_t (*referenceCount)(void* renderer);
    void* (*reference)(void* renderer, int32_t index);
    void (*setReference)(void* renderer, int32_t index, void* target);
    int32_t (*referenceChanged)(void* renderer, void* target, int32_t message);
    /* A new renderer over the host's clone of the parameter block (null when the host cannot clone). */
    void* (*clone)(void* renderer, void* remap);
    /* Stop, pause, requirements and render elements: none supported, so these answer 0 or do nothing. */
    int32_t (*stopSupported)(void* renderer);
    void (*stopRendering)(void* renderer);
    int32_t (*pauseSupport)(void* renderer);
    void (*pauseRendering)(void* renderer);
    void (*resumeRendering)(void* renderer);
    int32_t (*hasRequirement)(void* renderer, int32_t requirement);
    int32_t (*compatibleWithAnyRenderElement)(void* renderer);
    int32_t (*compatibleWithRenderElement)(void* renderer, void* element);
} k4_renderer_ops;

/* What a reference-changed notification answers. */
enum { K4_REF_SUCCEED = 1 };

/* A 2-D box in pixels. */
typedef struct k4_box2 {
    int32_t left, top, right, bottom;
} k4_box2;

/* The interactive renderer: its bitmap and render manager, the session, and a render. */
typedef struct k4_active_shade_ops {
    void (*setBitmap)(void* shade, void* bitmap);
    void* (*bitmap)(void* shade);
    void (*setRenderManager)(void* shade, void* manager);
    void* (*renderManager)(void* shade);
    void (*beginSession)(void* shade);
    void (*endSession)(void* shade);
    void (*render)(void* shade, void* bitmap);
    /* What the host hands a session, stored and answered back as given. */
    void (*setOwnerWindow)(void* shade, void* window);
    void* (*ownerWindow)(void* shade);
    void (*setSceneNode)(void* shade, void* node);
    void* (*sceneNode)(void* shade);
    void (*setUseViewNode)(void* shade, int32_t use);
    int32_t (*useViewNode)(void* shade);
    void (*setViewNode)(void* shade, void* node);
    void* (*viewNode)(void* shade);
    void (*setView)(void* shade, const host_view_params* view);
    void (*view)(void* shade, host_view_params* out);
    void (*setRegion)(void* shade, const k4_box2* region);
    void (*region)(void* shade, k4_box2* out);
    void (*setProgress)(void* shade, void* progress);
    void* (*progress)(void* shade);
    /* Default lights are ignored: none are kept, so the count is 0 and `lights` becomes null. */
    void (*setDefaultLights)(void* shade, const void* lights, int32_t count);
    int32_t (*defaultLights)(void* shade, const void** lights);
    /* The image lives in the Halcyte window: no node at a pixel (0), no screen box (0), no action
     * table (0, null), never rendering (0). */
    uint64_t (*nodeHandleAtPixel)(void* shade, int32_t x, int32_t y);
    int32_t (*screenBoundingBox)(void* shade, void* node, k4_box2* out);
    uint32_t (*actionTableId)(void* shade);
    void* (*actionCallback)(void* shade);
    int32_t (*isRendering)(void* shade);
} k4_active_shade_ops;

typedef struct k4_class_descriptor {
    int32_t isPublic;
    const char* className;
    const char* nonLocalizedClassName;
    const char* internalName;
    uint32_t superClassId;
    host_class_id classId;
    const char* category;
    /* The interfaces the class carries from the start (null-terminated). */
    host_interface* const* interfaces;
    /* The tools interface host-side scripts reach by its internal name. */
    const k4_function_interface* tools;
    /* The renderer's parameter block: its description, a new block, and reset to defaults. */
    const host_param_desc* parameters;
    int32_t parameterCount;
    void* (*createParameters)(void);
    void (*resetParameters)(void* block);
    /* The settings rollout's procedure, given the renderer's parameter block and the rollout. */
    intptr_t (*rolloutProc)(void* block, void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
    const k4_renderer_ops* renderer;
    const k4_active_shade_ops* activeShade;
} k4_class_descriptor;

/* Window messages the rollout procedure handles. */
enum { K4_WM_INITDIALOG = 0x0110, K4_WM_SHOWWINDOW = 0x0018, K4_WM_COMMAND = 0x0111 };

__attribute__((visibility("default"))) uint32_t LibVersion(void);
__attribute__((visibility("default"))) int32_t LibInitialize(void);
__attribute__((visibility("default"))) int32_t LibNumberClasses(void);
__attribute__((visibility("default"))) const k4_class_descriptor* LibClassDesc(int32_t index);
__attribute__((visibility("default"))) const char* LibDescription(void);
__attribute__((visibility("default"))) int32_t LibShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
