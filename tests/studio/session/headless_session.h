#pragma once
// What every in-process session test starts from: the program's path as its only argument,
// offline, no exit watchdog, and the hooks of a focused window with no input waiting; and
// what it leaves behind: no shell, the default hooks and an empty message queue.

#include <string>

#include "platform/wl/message_queue.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"

struct HeadlessSessionArgs {
    std::string program = HALCYTE_BIN;
    char* argv[2] = {nullptr, nullptr};
};

inline void prepareHeadlessSession(SessionInputs& inputs, HeadlessSessionArgs& args) {
    args.argv[0] = args.program.data();
    inputs.argc = 1;
    inputs.argv = args.argv;
    inputs.offline = true;
    inputs.suppressExitWatchdog = true;
    sessionHooks() = SessionHooks{};
    sessionHooks().focused = [] { return true; };
    sessionHooks().inputQueued = [] { return false; };
    sessionHooks().waitForInput = [](double) { return false; };
}

inline void finishHeadlessSession() {
    studioShell().destroy();
    installStudioShell(nullptr);
    sessionHooks() = SessionHooks{};
    wl::Message m;
    while (wl::peekMessage(m, true)) {
    }
}
