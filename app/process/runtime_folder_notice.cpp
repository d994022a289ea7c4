/*
 * Asks for the runtime folder and turns a refusal, thrown as a runtime_error, into an empty path
 * that callers have to test for.
 */
#include "app/process/runtime_folder_notice.h"

#include "app/process/log_stream.h"
#include "platform/os/runtime_folder.h"

#include <atomic>
#include <stdexcept>

std::filesystem::path usableRuntimeFolder() {
    static std::atomic<bool> told{false};
    try {
        return os_paths::runtimeFolder();
    } catch (const std::runtime_error& refusal) {
        // exchange lets one thread through even when several meet the refusal together.
        if (!told.exchange(true)) {
            log_stream::Line("RUNTIME FOLDER refused")
                .field("without", "start-gate-lock,studio-control-files")
                .text("reason", refusal.what())
                .write();
        }
        return {};
    }
}
