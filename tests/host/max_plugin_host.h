#pragma once
// The test host's stand-in of the modelling host for the renderer plug-in's calls of
// host/max_host/host_calls.h: a class directory, notifications, a main thread whose message
// queue the test pumps, a parameter store that clamps to the declared ranges, a rollout that
// records its controls, and a script recorder that keeps every text with its flags and thread.
// It interprets no script: it knows only which globals a test declared.

#include "host/max_host/host_calls.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace max_test_host {

struct HostClass {
    uint32_t superClass = 0;
    host_class_id id{};
    std::string name;
    std::string nonLocalizedName;
    std::vector<host_interface*> interfaces;
};

struct ScriptRun {
    std::string text;
    int32_t flags = 0;
    uint64_t thread = 0;
};

// The controls of one rollout, by id; its address is the rollout's window.
struct Rollout {
    std::vector<int32_t> checked;
    std::vector<int32_t> disabled;
    std::vector<std::pair<int32_t, std::string>> texts;
    bool isChecked(int32_t id) const;
    bool isEnabled(int32_t id) const;
    std::string text(int32_t id) const;
    void setChecked(int32_t id, bool on);
};

// Forgets classes, notifications, windows, scripts, globals and the output size.
void resetPluginHost();

// The class directory (classes are owned by the test).
void addClass(HostClass* cls);

// Calls every procedure registered for `code` with `info`; the registrations in place.
void notify(int32_t code, void* info);
int32_t notificationCount();

// Windows: classes registered, windows alive (and the thread that made the last), messages
// waiting, and a pump that delivers the calling thread's messages. Creation can be made to fail.
int32_t windowClassCount();
int32_t windowCount();
uint64_t lastWindowThread();
int32_t pump();
void failWindowCreation(bool fail);
// Posted texts handed to operator delete[] after their message was delivered.
int32_t postedTextsFreed();

const std::vector<ScriptRun>& scripts();
void declareGlobal(const std::string& name);

// What a test answers for a script the plug-in runs: handled scripts answer `ran` with the
// type word and text; the others answer as before.
struct ScriptReply {
    bool handled = false;
    bool ran = true;
    std::string type = "String";
    std::string text;
};
using ScriptResponder = std::function<ScriptReply(const std::string& text)>;
void setScriptResponder(ScriptResponder responder);

// Parameter blocks: set a value (clamped), the value shown in the block's controls, and free.
void setParam(void* block, int32_t id, double value);
void setParamText(void* block, int32_t id, const std::string& text);
double displayedParam(void* block, int32_t id);
void freeParamBlock(void* block);

void setRenderOutputSize(int32_t width, int32_t height);
void setQuietMode(bool quiet);
uint64_t threadId();

}  // namespace max_test_host
