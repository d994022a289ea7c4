/*
 * Keeps one process-wide record of a thread id and a window handle, and uses it to decide where a
 * script runs. openDispatch has to come first, on the thread that is to execute scripts: until
 * then runScriptOnMainThread finds neither a recorded thread nor a window and drops its text. Each
 * host function is tested for null before it is called, so a missing one skips that step.
 */
#include "script_bridge.h"

#include "host/max_host/host_calls.h"

#include <cstring>

namespace k4pentrax {

namespace {

struct Dispatch {
    uint64_t mainThread = 0;
    bool haveMainThread = false;
    void* window = nullptr;
};

Dispatch& dispatch() {
    static Dispatch state;
    return state;
}

bool onMainThread() {
    // The flag keeps a zero-initialised id from being compared as if it were real, so before
    // openDispatch the answer is false on every thread.
    return dispatch().haveMainThread && host_thread_id && host_thread_id() == dispatch().mainThread;
}

// The posted text is a heap copy owned by the message until this procedure frees it.
intptr_t dispatchWndProc(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message != kRunScriptMessage)
        return host_default_window_proc ? host_default_window_proc(window, message, wparam, lparam) : 0;
    char* text = reinterpret_cast<char*>(lparam);
    if (!text) return 0;
    try {
        runScript(text);
    } catch (...) {
    }
    // Reached after a throwing script too, because the handler above swallows the exception;
    // otherwise the copy would leak and the exception would escape into the host's message loop.
    delete[] text;
    return 0;
}

}  // namespace

void openDispatch() {
    Dispatch& state = dispatch();
    if (host_thread_id) {
        state.mainThread = host_thread_id();
        state.haveMainThread = true;
    }
    if (host_register_window_class) host_register_window_class(kDispatchClass, dispatchWndProc);
    state.window = host_create_message_window ? host_create_message_window(kDispatchClass) : nullptr;
}

void closeDispatch() {
    Dispatch& state = dispatch();
    if (state.window && host_destroy_window) host_destroy_window(state.window);
    // The recorded thread id stays, so after closing, the main thread still runs scripts directly
    // while other threads' texts are dropped.
    state.window = nullptr;
    if (host_unregister_window_class) host_unregister_window_class(kDispatchClass);
}

void runScript(const std::string& text) {
    if (host_run_script) host_run_script(text.c_str(), HOST_SCRIPT_QUIET | HOST_SCRIPT_LOG_QUIET_ERRORS, nullptr);
}

void runScriptOnMainThread(const std::string& text) {
    if (onMainThread()) {
        runScript(text);
        return;
    }
    void* window = dispatch().window;
    if (!window || !host_post_message) return;
    // The extra byte carries the terminating null, which the receiver needs to rebuild a string
    // from the bare pointer.
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // A failed post leaves the copy owned here; after a successful one the receiver may already
    // have freed it, so it must not be touched again.
    if (!host_post_message(window, kRunScriptMessage, 0, reinterpret_cast<intptr_t>(copy))) delete[] copy;
}

std::string toolScriptText(const char* global) {
    static const char* const kFallback =
        "messageBox \"Halcyte scripts are not loaded.\\n\\nPlease reinstall Halcyte.\" title:\"Halcyte\"";
    std::string name = global;
    return "if " + name + " != undefined then " + name + "() else (" + kFallback + ")";
}

void callToolScript(const char* global) { runScript(toolScriptText(global)); }

}  // namespace k4pentrax
