#include "ui/documents/background_preparation.h"

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace documents {
namespace {

// The latest run that went on in the background; it names its run by token, never by pid.
struct BackgroundSlot {
    bool active = false;
    std::filesystem::path folder;
    std::uint64_t token = 0;
};

struct Registry {
    std::mutex mutex;
    BackgroundSlot slot;
    // Every background run whose helper has not been reaped yet, by token: its pid (still
    // its own while unreaped, so that ending its group never hits another process) and
    // whether it was ended here.
    std::map<std::uint64_t, std::pair<int, bool>> running;
    std::uint64_t nextToken = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

struct Payload {
    os_process::ChildProcess child;
    std::uint64_t startTick = 0;
    std::string lineBuffer;
    std::uint64_t token = 0;
};

void finishInBackground(Payload payload) {
    PreparationRun scratch;  // no pipe: fed here
    scratch.lineBuffer = std::move(payload.lineBuffer);
    scratch.applyCompleteLines();
    while (os_process::readWaiting(payload.child.outputFd, scratch.lineBuffer)) scratch.applyCompleteLines();
    const int pid = payload.child.pid;
    os_process::awaitEnd(pid);
    bool endedHere = false;
    int code = 1;
    {
        // Taken off the list before it is reaped, under the lock that ending groups takes.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (auto it = r.running.find(payload.token); it != r.running.end()) {
            endedHere = it->second.second;
            r.running.erase(it);
        }
        code = os_process::pollExit(pid, true).value_or(1);
    }
    if (endedHere) code = 3;
    log_stream::Line line("OPEN VRSCENE BACKGROUND");
    line.raw(code != 0 ? " FAILED" : " OK")
        .field("code", code)
        .field("ms", wl::clockMs() - payload.startTick)
        .text("project", scratch.preparedProject.string());
    if (!scratch.failure.empty()) line.text("failure", scratch.failure);
    line.write();
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.slot.active && r.slot.token == payload.token) r.slot = BackgroundSlot{};
    }
    os_process::closeOutput(payload.child);
}

}  // namespace

void continuePreparationInBackground(PreparationRun&& run) {
    Payload payload;
    payload.child = run.child;
    payload.startTick = run.startTick;
    payload.lineBuffer = std::move(run.lineBuffer);
    run.child = {};
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        payload.token = r.nextToken++;
        r.slot.active = true;
        r.slot.folder = run.folder;
        r.slot.token = payload.token;
        r.running[payload.token] = {payload.child.pid, false};
    }
    const int pid = payload.child.pid;
    const std::uint64_t token = payload.token;
    try {
        std::thread(finishInBackground, std::move(payload)).detach();
    } catch (...) {
        // Nobody would read or end it: it ends here.
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.running.erase(token);
            os_process::killGroup(pid);
        }
        os_process::waitExit(pid, -1, true);
        throw;
    }
}

void cancelBackgroundPreparation() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.slot.active || r.slot.folder.empty()) return;
    const std::filesystem::path request = r.slot.folder / "cancel.request";
    const int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    log_stream::Line("OPEN VRSCENE BACKGROUND cancel requested").text("folder", r.slot.folder.string()).write();
    r.slot = BackgroundSlot{};
}

void endBackgroundPreparations() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [token, entry] : r.running) {
        os_process::killGroup(entry.first);
        entry.second = true;
    }
}

}  // namespace documents
