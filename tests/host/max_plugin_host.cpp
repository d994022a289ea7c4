#include "max_plugin_host.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>

namespace max_test_host {

namespace {

struct Message {
    void* window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

struct Window {
    std::string className;
    uint64_t thread = 0;
};

struct Notification {
    host_notify_proc proc;
    void* param;
    int32_t code;
};

struct ParamBlock {
    std::vector<host_param_desc> descs;
    std::map<int32_t, double> numbers;
    std::map<int32_t, std::string> texts;
};

struct PluginHost {
    std::vector<HostClass*> classes;
    std::vector<Notification> notifications;
    std::map<std::string, host_window_proc> windowClasses;
    std::map<Window*, std::unique_ptr<Window>> windows;
    std::deque<Message> queue;
    uint64_t lastWindowThread = 0;
    bool failWindows = false;
    std::vector<ScriptRun> scripts;
    std::set<std::string> globals;
    int32_t width = 0, height = 0;
    bool quiet = false;
    ScriptResponder responder;
};

std::mutex& hostMutex() {
    static std::mutex mutex;
    return mutex;
}

PluginHost& host() {
    static PluginHost state;
    return state;
}

// Posted texts, remembered without allocating so operator delete[] can look them up.
constexpr int kPostedSlots = 64;
std::atomic<void*> posted[kPostedSlots];
std::atomic<int32_t> freedCount{0};

void rememberPosted(void* text) {
    for (auto& slot : posted) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, text)) return;
    }
}

void notePossibleFree(void* pointer) {
    if (!pointer) return;
    for (auto& slot : posted) {
        void* expected = pointer;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            ++freedCount;
            return;
        }
    }
}

const host_param_desc* findDesc(const ParamBlock& block, int32_t id) {
    for (const host_param_desc& desc : block.descs)
        if (desc.id == id) return &desc;
    return nullptr;
}

void defaults(ParamBlock& block) {
    block.numbers.clear();
    block.texts.clear();
    for (const host_param_desc& desc : block.descs) {
        if (desc.type == HOST_PARAM_STRING)
            block.texts[desc.id] = desc.defaultText ? desc.defaultText : "";
        else
            block.numbers[desc.id] = desc.defaultValue;
    }
}

bool sameId(host_class_id a, host_class_id b) { return a.a == b.a && a.b == b.b; }

}  // namespace

bool Rollout::isChecked(int32_t id) const { return std::find(checked.begin(), checked.end(), id) != checked.end(); }
bool Rollout::isEnabled(int32_t id) const {
    return std::find(disabled.begin(), disabled.end(), id) == disabled.end();
}
std::string Rollout::text(int32_t id) const {
    for (const auto& [control, value] : texts)
        if (control == id) return value;
    return {};
}
void Rollout::setChecked(int32_t id, bool on) {
    checked.erase(std::remove(checked.begin(), checked.end(), id), checked.end());
    if (on) checked.push_back(id);
}

void resetPluginHost() {
    std::lock_guard lock(hostMutex());
    host() = PluginHost{};
    for (auto& slot : posted) slot = nullptr;
    freedCount = 0;
}

void addClass(HostClass* cls) { host().classes.push_back(cls); }

void notify(int32_t code, void* info) {
    std::vector<Notification> registered = host().notifications;
    for (const Notification& n : registered)
        if (n.code == code) n.proc(n.param, code, info);
}

int32_t notificationCount() { return static_cast<int32_t>(host().notifications.size()); }

int32_t windowClassCount() {
    std::lock_guard lock(hostMutex());
    return static_cast<int32_t>(host().windowClasses.size());
}

int32_t windowCount() {
    std::lock_guard lock(hostMutex());
    return static_cast<int32_t>(host().windows.size());
}

uint64_t lastWindowThread() { return host().lastWindowThread; }

int32_t pump() {
    const uint64_t self = threadId();
    int32_t delivered = 0;
    for (;;) {
        Message message{};
        host_window_proc proc = nullptr;
        {
            std::lock_guard lock(hostMutex());
            auto& queue = host().queue;
            auto mine = std::find_if(queue.begin(), queue.end(), [self](const Message& m) {
                auto window = host().windows.find(static_cast<Window*>(m.window));
                return window != host().windows.end() && window->second->thread == self;
            });
            if (mine == queue.end()) return delivered;
            message = *mine;
            queue.erase(mine);
            auto* window = static_cast<Window*>(message.window);
            auto cls = host().windowClasses.find(window->className);
            if (cls != host().windowClasses.end()) proc = cls->second;
        }
        if (proc) proc(message.window, message.message, message.wparam, message.lparam);
        ++delivered;
    }
}

void failWindowCreation(bool fail) { host().failWindows = fail; }
int32_t postedTextsFreed() { return freedCount; }

const std::vector<ScriptRun>& scripts() { return host().scripts; }
void declareGlobal(const std::string& name) { host().globals.insert(name); }

void setScriptResponder(ScriptResponder responder) {
    std::lock_guard lock(hostMutex());
    host().responder = std::move(responder);
}

void setParamText(void* block, int32_t id, const std::string& text) {
    auto* b = static_cast<ParamBlock*>(block);
    const host_param_desc* desc = findDesc(*b, id);
    if (desc && desc->type == HOST_PARAM_STRING) b->texts[id] = text;
}

void setParam(void* block, int32_t id, double value) {
    auto* b = static_cast<ParamBlock*>(block);
    const host_param_desc* desc = findDesc(*b, id);
    if (!desc || desc->type == HOST_PARAM_STRING) return;
    if (desc->minimum < desc->maximum) value = std::clamp(value, desc->minimum, desc->maximum);
    b->numbers[id] = value;
}

double displayedParam(void* block, int32_t id) {
    auto* b = static_cast<ParamBlock*>(block);
    const host_param_desc* desc = findDesc(*b, id);
    if (!desc) return 0.0;
    const double stored = b->numbers[id];
    return desc->dimension ? desc->dimension->toDisplay(static_cast<float>(stored)) : stored;
}

void freeParamBlock(void* block) { delete static_cast<ParamBlock*>(block); }

void setRenderOutputSize(int32_t width, int32_t height) {
    host().width = width;
    host().height = height;
}

void setQuietMode(bool quiet) { host().quiet = quiet; }

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace max_test_host

using max_test_host::host;
using max_test_host::hostMutex;

extern "C" {

int32_t host_run_script(const char* text, int32_t flags, host_script_result* result) {
    max_test_host::ScriptResponder responder;
    {
        std::lock_guard lock(hostMutex());
        host().scripts.push_back({text ? text : "", flags, max_test_host::threadId()});
        responder = host().responder;
    }
    if (responder) {
        const max_test_host::ScriptReply reply = responder(text ? text : "");
        if (reply.handled) {
            if (result) {
                std::snprintf(result->type, sizeof result->type, "%s", reply.type.c_str());
                std::snprintf(result->text, sizeof result->text, "%s", reply.text.c_str());
            }
            return reply.ran ? 1 : 0;
        }
    }
    if (result) {
        const bool known = text && host().globals.count(text);
        std::snprintf(result->type, sizeof result->type, "%s", known ? "MAXScriptFunction" : "undefined");
        std::snprintf(result->text, sizeof result->text, "%s", known ? text : "undefined");
    }
    return 1;
}

void* host_class_by_id(uint32_t super_class, host_class_id class_id) {
    for (auto* cls : host().classes)
        if (cls->superClass == super_class && max_test_host::sameId(cls->id, class_id)) return cls;
    return nullptr;
}

void* host_class_by_name(uint32_t super_class, const char* name) {
    for (auto* cls : host().classes)
        if (cls->superClass == super_class && cls->name == name) return cls;
    return nullptr;
}

int32_t host_class_count(uint32_t super_class) {
    return static_cast<int32_t>(std::count_if(host().classes.begin(), host().classes.end(),
                                              [super_class](auto* cls) { return cls->superClass == super_class; }));
}

void* host_class_at(uint32_t super_class, int32_t index) {
    for (auto* cls : host().classes)
        if (cls->superClass == super_class && index-- == 0) return cls;
    return nullptr;
}

const char* host_class_name(void* cls) { return static_cast<max_test_host::HostClass*>(cls)->name.c_str(); }
const char* host_class_non_localized_name(void* cls) {
    return static_cast<max_test_host::HostClass*>(cls)->nonLocalizedName.c_str();
}
uint32_t host_class_super(void* cls) { return static_cast<max_test_host::HostClass*>(cls)->superClass; }

host_interface* host_class_interface(void* cls, host_class_id interface_id) {
    for (host_interface* iface : static_cast<max_test_host::HostClass*>(cls)->interfaces)
        if (max_test_host::sameId(iface->id, interface_id)) return iface;
    return nullptr;
}

void host_class_add_interface(void* cls, host_interface* iface) {
    static_cast<max_test_host::HostClass*>(cls)->interfaces.push_back(iface);
}

int32_t host_class_interface_count(void* cls) {
    return static_cast<int32_t>(static_cast<max_test_host::HostClass*>(cls)->interfaces.size());
}

host_interface* host_class_interface_at(void* cls, int32_t index) {
    auto& list = static_cast<max_test_host::HostClass*>(cls)->interfaces;
    return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[index] : nullptr;
}

void host_class_clear_interfaces(void* cls) { static_cast<max_test_host::HostClass*>(cls)->interfaces.clear(); }

int32_t host_register_notification(host_notify_proc proc, void* param, int32_t code) {
    host().notifications.push_back({proc, param, code});
    return 1;
}

int32_t host_unregister_notification(host_notify_proc proc, void* param, int32_t code) {
    auto& list = host().notifications;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& n) { return n.proc == proc && n.param == param && n.code == code; }),
               list.end());
    return list.size() < before ? 1 : 0;
}

int32_t host_register_window_class(const char* name, host_window_proc proc) {
    std::lock_guard lock(hostMutex());
    return host().windowClasses.emplace(name, proc).second ? 1 : 0;
}

void* host_create_message_window(const char* class_name) {
    std::lock_guard lock(hostMutex());
    if (host().failWindows || !host().windowClasses.count(class_name)) return nullptr;
    auto window = std::make_unique<max_test_host::Window>();
    window->className = class_name;
    window->thread = max_test_host::threadId();
    host().lastWindowThread = window->thread;
    auto* handle = window.get();
    host().windows.emplace(handle, std::move(window));
    return handle;
}

int32_t host_post_message(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    std::lock_guard lock(hostMutex());
    if (!host().windows.count(static_cast<max_test_host::Window*>(window))) return 0;
    host().queue.push_back({window, message, wparam, lparam});
    max_test_host::rememberPosted(reinterpret_cast<void*>(lparam));
    return 1;
}

int32_t host_destroy_window(void* window) {
    std::lock_guard lock(hostMutex());
    auto& queue = host().queue;
    queue.erase(std::remove_if(queue.begin(), queue.end(), [window](const auto& m) { return m.window == window; }),
                queue.end());
    return host().windows.erase(static_cast<max_test_host::Window*>(window)) ? 1 : 0;
}

int32_t host_unregister_window_class(const char* name) {
    std::lock_guard lock(hostMutex());
    return host().windowClasses.erase(name) ? 1 : 0;
}

intptr_t host_default_window_proc(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

void* host_param_block_create(const host_param_desc* params, int32_t count) {
    auto* block = new max_test_host::ParamBlock;
    block->descs.assign(params, params + count);
    max_test_host::defaults(*block);
    return block;
}

int32_t host_param_int(void* block, int32_t id, int32_t) {
    return static_cast<int32_t>(static_cast<max_test_host::ParamBlock*>(block)->numbers[id]);
}

float host_param_float(void* block, int32_t id, int32_t) {
    return static_cast<float>(static_cast<max_test_host::ParamBlock*>(block)->numbers[id]);
}

const char* host_param_text(void* block, int32_t id, int32_t) {
    return static_cast<max_test_host::ParamBlock*>(block)->texts[id].c_str();
}

void host_param_block_reset(void* block) { max_test_host::defaults(*static_cast<max_test_host::ParamBlock*>(block)); }

void* host_param_block_clone(void* block, void*) {
    return new max_test_host::ParamBlock(*static_cast<max_test_host::ParamBlock*>(block));
}

int32_t host_control_checked(void* window, int32_t control) {
    return static_cast<max_test_host::Rollout*>(window)->isChecked(control) ? 1 : 0;
}

void host_control_enable(void* window, int32_t control, int32_t enabled) {
    auto& disabled = static_cast<max_test_host::Rollout*>(window)->disabled;
    disabled.erase(std::remove(disabled.begin(), disabled.end(), control), disabled.end());
    if (!enabled) disabled.push_back(control);
}

void host_control_set_text(void* window, int32_t control, const char* text) {
    auto& texts = static_cast<max_test_host::Rollout*>(window)->texts;
    texts.erase(std::remove_if(texts.begin(), texts.end(), [control](const auto& t) { return t.first == control; }),
                texts.end());
    texts.emplace_back(control, text);
}

void host_render_output_size(int32_t* width, int32_t* height) {
    *width = host().width;
    *height = host().height;
}

int32_t host_quiet_mode(void) { return host().quiet ? 1 : 0; }
uint64_t host_thread_id(void) { return max_test_host::threadId(); }

}  // extern "C"

// Frees of the posted script texts are counted; everything else passes through.
void operator delete[](void* pointer) noexcept {
    max_test_host::notePossibleFree(pointer);
    std::free(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
    max_test_host::notePossibleFree(pointer);
    std::free(pointer);
}

void* operator new[](std::size_t size) {
    if (void* pointer = std::malloc(size ? size : 1)) return pointer;
    throw std::bad_alloc();
}
