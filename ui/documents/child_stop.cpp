/*
 * Asks a child to stop through a file, then polls until it is reaped, killing its process group
 * when the grace time runs out.
 */
#include "ui/documents/child_stop.h"

#include "platform/os/child_process.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace documents {

int stopChildThroughCancelFile(int pid, const std::filesystem::path& cancelFile, std::uint64_t graceMs,
                               const std::function<void()>& whileWaiting) {
    std::ofstream(cancelFile, std::ios::binary | std::ios::trunc);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    bool ended = false;
    for (;;) {
        if (whileWaiting) whileWaiting();
        if (const std::optional<int> code = os_process::pollExit(pid, true)) return *code;
        // The kill goes out once; the loop then keeps polling because the exit code to return
        // comes from pollExit alone.
        if (!ended && std::chrono::steady_clock::now() >= deadline) {
            os_process::killGroup(pid);
            ended = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace documents
