/*
 * Holds a lock file while the studio starts and tells whether any process holds it. One mutex
 * guards the gate and the time it was taken, so taking, releasing and timing agree between
 * threads. A refused folder or a failed lock counts as "not held", and the start goes on without
 * the gate.
 */
#include "app/process/start_gate.h"

#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "app/process/runtime_folder_notice.h"
#include "app/process/scene_statistics.h"
#include "platform/os/gate_lock.h"
#include "platform/os/runtime_folder.h"

#include <chrono>
#include <mutex>
#include <string>

namespace {

std::mutex g_gateMutex;
os_locks::GateHold g_gate;
// Has a meaning only while g_gate is held.
std::chrono::steady_clock::time_point g_heldSince;

}  // namespace

// Asks for the folder directly, so a refusal reaches the caller as an exception, unlike in the
// functions below.
std::filesystem::path startGateLockFile() {
    return os_paths::runtimeFolder() / (std::string(kStartGateName) + ".lock");
}

void holdStartGate(std::string_view reason) {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    if (g_gate.held()) return;
    const std::filesystem::path folder = usableRuntimeFolder();
    if (folder.empty()) return;  // refused, and said so once: nothing held
    try {
        if (!g_gate.take(folder / (std::string(kStartGateName) + ".lock"))) return;
    } catch (const std::exception&) {
        return;
    }
    g_heldSince = process_clock::now();
    log_stream::Line("START GATE held").text("reason", reason).write();
}

void releaseStartGate(std::string_view reason) {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    if (!g_gate.held()) return;
    g_gate.release();
    auto heldNs = std::chrono::duration_cast<std::chrono::nanoseconds>(process_clock::now() - g_heldSince).count();
    // Adding half a millisecond before the division rounds: 1,499,999 ns give 1 and 1,500,000 ns
    // give 2.
    long long heldMs = heldNs <= 0 ? 0 : (heldNs + 500'000) / 1'000'000;
    log_stream::Line("START GATE released").text("reason", reason).field("held_ms", heldMs).write();
}

bool isStartGateHeld() {
    const std::filesystem::path folder = usableRuntimeFolder();
    if (folder.empty()) return false;
    try {
        return os_locks::isGateHeld(folder / (std::string(kStartGateName) + ".lock"));
    } catch (const std::exception&) {
        return false;
    }
}

// A gate that was already released at the first frame is left alone, and no second line is logged.
SessionEndGuard::~SessionEndGuard() {
    releaseStartGate("session-ended");
    setSceneStatisticsProvider({});
}
