// The renderer's and ActiveShade's operations: Open, Render and Close, the session, and the fixed
// answers about the object itself.
#include "object_ops.h"

#include "plugin_tables.h"
#include "renderer.h"

namespace k4pentrax {

namespace {

// Unchecked cast: the handle has to be the Renderer pointer handed out by the table's create entry
// or by cloneRenderer, and the table's delete entry frees both kinds.
Renderer& rendererOf(void* r) { return *static_cast<Renderer*>(r); }
// The shade handle is the address of the activeShade member inside a Renderer, so it is valid just
// as long as that renderer and is not deleted on its own.
ActiveShade& shadeOf(void* s) { return *static_cast<ActiveShade*>(s); }

// The parameter block is the renderer's only sub-animatable, parameter block and reference.
void* blockAt(void* r, int32_t index) { return index == 0 ? rendererOf(r).parameters : nullptr; }
int32_t one(void*) { return 1; }
int32_t none(void*) { return 0; }
void nothing(void*) {}

// Copies the parameter block and nothing else: the new Renderer starts with no view, no node, an
// empty session and an open count of 0. Gives null when there is no block, no clone call, or the
// clone call itself gives null, so no half-made renderer is handed out.
void* cloneRenderer(void* r, void* remap) {
    void* block = rendererOf(r).parameters;
    if (!block || !host_param_block_clone) return nullptr;
    void* copy = host_param_block_clone(block, remap);
    return copy ? new Renderer{copy, {}, {}, false, nullptr, false, 0, {}} : nullptr;
}

}  // namespace

// The entries are matched to the fields of k4_renderer_ops by position, so adding, dropping or
// swapping one must follow the struct. The lambdas capture nothing, which lets them convert to
// plain function pointers; the state arrives through the first argument.
const k4_renderer_ops kRendererOps{
    [](void* block) -> void* { return new Renderer{block, {}, {}, false, nullptr, false, 0, {}}; },
    [](void* r) { delete static_cast<Renderer*>(r); },
    [](void* r, void* node, const host_view_params* view, int32_t materialEditor) {
        return openRenderer(rendererOf(r), node, view, materialEditor != 0);
    },
    [](void* r, int32_t time, void* bitmap, void* progress, const host_view_params* view) {
        return renderFrame(rendererOf(r), time, bitmap, progress, view);
    },
    [](void* r) { closeRenderer(rendererOf(r)); },
    [](void* r) -> void* { return &rendererOf(r).activeShade; },
    "Halcyte",
    "Direct3D 12 / DXR",
    "Halcyte",
    kRendererClass,
    one,
    blockAt,
    [](void*, int32_t) { return "Parameters"; },
    one,
    blockAt,
    [](void* r, int32_t id) { return id == kParameterBlockId ? rendererOf(r).parameters : nullptr; },
    one,
    blockAt,
    [](void* r, int32_t index, void* target) {
        // Stores the pointer as given, null included; renderFrame then answers with a notice
        // instead of reading settings. Other indexes are ignored.
        if (index == 0) rendererOf(r).parameters = target;
    },
    [](void*, void*, int32_t) -> int32_t { return K4_REF_SUCCEED; },
    cloneRenderer,
    none,
    nothing,
    none,
    nothing,
    nothing,
    [](void*, int32_t) { return 0; },
    none,
    [](void*, void*) { return 0; }};

// Also matched by position. The setters just store into the ActiveShade, and begin, end and render
// are the entries that start work. A null view or region resets the stored one to its zero value
// instead of keeping the old one.
const k4_active_shade_ops kActiveShadeOps{
    [](void* s, void* bitmap) { shadeOf(s).bitmap = bitmap; },
    [](void* s) { return shadeOf(s).bitmap; },
    [](void* s, void* manager) { shadeOf(s).renderManager = manager; },
    [](void* s) { return shadeOf(s).renderManager; },
    [](void* s) { beginActiveShade(shadeOf(s)); },
    [](void* s) { endActiveShade(shadeOf(s)); },
    [](void* s, void* bitmap) { renderActiveShade(shadeOf(s), bitmap); },
    [](void* s, void* window) { shadeOf(s).ownerWindow = window; },
    [](void* s) { return shadeOf(s).ownerWindow; },
    [](void* s, void* node) { shadeOf(s).sceneNode = node; },
    [](void* s) { return shadeOf(s).sceneNode; },
    [](void* s, int32_t use) { shadeOf(s).useViewNode = use != 0; },
    [](void* s) { return shadeOf(s).useViewNode ? 1 : 0; },
    [](void* s, void* node) { shadeOf(s).viewNode = node; },
    [](void* s) { return shadeOf(s).viewNode; },
    [](void* s, const host_view_params* view) { shadeOf(s).view = view ? *view : host_view_params{}; },
    [](void* s, host_view_params* out) {
        if (out) *out = shadeOf(s).view;
    },
    [](void* s, const k4_box2* region) { shadeOf(s).region = region ? *region : k4_box2{}; },
    [](void* s, k4_box2* out) {
        if (out) *out = shadeOf(s).region;
    },
    [](void* s, void* progress) { shadeOf(s).progress = progress; },
    [](void* s) { return shadeOf(s).progress; },
    [](void*, const void*, int32_t) {},
    [](void*, const void** lights) {
        // Clears the caller's pointer along with the 0 returned, so no earlier value is left in
        // it.
        if (lights) *lights = nullptr;
        return 0;
    },
    [](void*, int32_t, int32_t) -> uint64_t { return 0; },
    [](void*, void*, k4_box2*) { return 0; },
    [](void*) -> uint32_t { return 0; },
    [](void*) -> void* { return nullptr; },
    none};

}  // namespace k4pentrax
