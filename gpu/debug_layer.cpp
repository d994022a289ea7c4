/*
 * Applies the debugging switches before a device is created, copies a device's validation messages
 * into the log afterwards, and writes what a removed device left behind. Switches come from the
 * environment through envText and envNumber, which treat overlong values as unset. Once flags keep
 * the announcement lines to one each, although the setup itself may run before every device.
 */
#include "gpu/debug_layer.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"  // circle: a lost device turns removed data on for the next, whose loss report reads it

namespace gpu {
namespace {

std::once_flag levelOnce, sdkOnce, debugLineOnce, dredLineOnce;
int level = 0;
std::mutex callbackMutex;
std::set<const void*> callbackDevices;
std::atomic<std::uint32_t> messageCount{0};

// Operations without a name of their own print as "op", so the position in a breadcrumb list stays
// visible.
const char* breadcrumbName(sgpu::BreadcrumbOp op) {
    switch (static_cast<std::uint32_t>(op)) {
        case 3: return "DrawInstanced";
        case 4: return "DrawIndexedInstanced";
        case 5: return "ExecuteIndirect";
        case 6: return "Dispatch";
        case 7: return "CopyBufferRegion";
        case 8: return "CopyTextureRegion";
        case 9: return "CopyResource";
        case 13: return "ClearUnorderedAccessView";
        case 15: return "ResourceBarrier";
        case 18: return "ResolveQueryData";
        case 31: return "BuildRaytracingAccelerationStructure";
        case 34: return "DispatchRays";
        default: return "op";
    }
}

// An overlong value is dropped whole rather than cut, since a shortened path or number would mean
// something else.
std::string envText(const char* name, std::size_t maxLength) {
    const char* value = std::getenv(name);
    if (!value) return {};
    std::string text(value);
    return text.size() > maxLength ? std::string() : text;
}

// Nothing is loaded here: with a folder set, the line records the requested version, 614 by
// default, beside a fixed failure result.
void configureAgilitySdk() {
    const std::string folder = envText("HALCYTE_D3D12_SDK", 259);
    if (folder.empty()) return;
    const auto version = static_cast<unsigned>(envNumber("HALCYTE_D3D12_SDK_VERSION", 614));
    // No side-by-side runtime exists for the software device: the configuration interface is missing.
    const HRESULT result = sgpu::hr::NoInterface;
    log_stream::Line("GPU D3D12 SDK").text("folder", folder).field("version", version)
        .field("result", hresultText(result)).write();
}

}  // namespace

// from_chars ignores the locale, so "0.5" reads the same everywhere. "-1" parses but is negative
// and gives the default, as does text with no leading number.
double envNumber(std::string_view name, double defaultValue) {
    const std::string text = envText(std::string(name).c_str(), 31);
    if (text.empty()) return defaultValue;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() || value < 0) return defaultValue;
    return value;
}

int debugLevel() {
    // The cast drops the fraction, so "1.9" is level 1.
    std::call_once(levelOnce, [] { level = static_cast<int>(envNumber("HALCYTE_D3D12_DEBUG", 0)); });
    return level;
}

// Runs again for each adapter probe, so everything here has to bear repetition. Level 1 turns on
// the debug layer, level 2 adds GPU-based validation.
void setUpDeviceDebugging() {
    const int lvl = debugLevel();
    if (lvl >= 1) {
        std::call_once(sdkOnce, configureAgilitySdk);
        sgpu::debug::enableDebugLayer(true);
        if (lvl >= 2) sgpu::debug::enableGpuBasedValidation(true);
        std::call_once(debugLineOnce, [lvl] {
            log_stream::writeLine(std::string("GPU D3D12 DEBUG layer on gpu_based_validation=") + (lvl >= 2 ? "1" : "0"));
        });
    }
    const std::string dred = envText("HALCYTE_DRED", 7);
    // The loss count is looked at on every call, not cached, so a device created after a loss gets
    // removed data even when the switch is off.
    if ((!dred.empty() && dred[0] == '1') || deviceLossCount() != 0) {
        sgpu::debug::enableRemovedData(true);
        std::call_once(dredLineOnce, [] { log_stream::writeLine("GPU DRED on (breadcrumbs + page faults)"); });
    }
}

void attachDebugMessages(sgpu::Device* device) {
    if (!device || debugLevel() < 1) return;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        // The device is entered before its callback is registered, so of two simultaneous calls
        // for one device only one goes on. The lock covers the set alone, not the registration or
        // the logging.
        if (!callbackDevices.insert(device).second) return;
    }
    sgpu::InfoQueue* queue = device->infoQueue();
    std::uint32_t cookie = 0;
    if (queue && queue->registerMessageCallback(&onDebugMessage, 0, nullptr, &cookie) >= 0)
        log_stream::writeLine("GPU D3D12 DEBUG messages -> log");
    else
        log_stream::writeLine("GPU D3D12 DEBUG message callback unavailable (ID3D12InfoQueue1)");
}

void onDebugMessage(sgpu::MessageCategory, sgpu::MessageSeverity severity, std::uint32_t id, const char* description,
                    void*) {
    const auto s = static_cast<std::uint32_t>(severity);
    // Severities above 2 are dropped before counting, so they use up none of the limit, and `s`
    // stays a valid index into the three names.
    if (s > 2) return;
    // fetch_add gives each message its own number even across threads. Messages 1 to 400 are
    // logged and exactly one is number 401, which writes the closing line.
    const std::uint32_t n = messageCount.fetch_add(1) + 1;
    if (n <= 400) {
        static const char* names[] = {"CORRUPTION", "ERROR", "WARNING"};
        log_stream::Line("D3D12 DEBUG").raw(std::string(" ") + names[s]).field("id", id)
            .raw(" " + log_stream::escapeValue(description ? description : "")).write();
    } else if (n == 401) {
        log_stream::writeLine("D3D12 DEBUG more messages suppressed");
    }
}

// Reports in two parts: the command lists that had not finished, then the page fault if one was
// recorded. A device without removed data gets a single line instead.
void logDredReport(sgpu::Device* device) {
    sgpu::RemovedData* data = device ? device->removedData() : nullptr;
    if (!data) {
        log_stream::writeLine("GPU DRED unavailable");
        return;
    }
    const auto nodes = data->breadcrumbs();
    if (nodes.empty()) {
        log_stream::writeLine("GPU DRED no command lists in flight");
    } else {
        // At most 16 lists are looked at; the list number in the log is the position among all
        // nodes, finished ones included.
        for (std::size_t i = 0; i < nodes.size() && i < 16; ++i) {
            const auto& node = *nodes[i];
            const std::uint32_t completed = node.lastCompleted.load();
            const auto count = static_cast<std::uint32_t>(node.history.size());
            // A list whose operations all completed did not stop the GPU and is left out.
            if (completed >= count) continue;
            std::string line = "GPU DRED list=" + std::to_string(i) + " completed=" + std::to_string(completed) + "/" +
                               std::to_string(count);
            if (count != 0) {
                line += " next=";
                // Names up to four operations from the first uncompleted one: completed=5 of 12
                // prints entries 5 to 8, and completed=10 prints only 10 and 11.
                for (std::uint32_t k = completed; k < std::min(completed + 4, count); ++k)
                    line += std::string(k == completed ? "" : ",") + breadcrumbName(node.history[k]);
            }
            log_stream::writeLine(line);
        }
    }
    sgpu::PageFault fault;
    // An address of 0 means no fault was recorded, and nothing is printed.
    if (data->pageFault(&fault) >= 0 && fault.address != 0) {
        char address[32];
        std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(fault.address));
        log_stream::writeLine(std::string("GPU DRED page_fault va=0x") + address +
                              " existing_allocations=" + std::to_string(fault.existing.size()) +
                              " recently_freed=" + std::to_string(fault.recentlyFreed.size()));
        // Prints up to 8 allocations of a kind; the page_fault line above carries the full counts.
        auto list = [](const char* kind, const std::vector<sgpu::PageFault::Allocation>& allocations) {
            for (std::size_t i = 0; i < allocations.size() && i < 8; ++i)
                log_stream::writeLine(std::string("GPU DRED ") + kind + " type=" +
                                      std::to_string(static_cast<std::uint32_t>(allocations[i].type)) + " name=" +
                                      (allocations[i].name.empty() ? "-" : log_stream::escapeValue(allocations[i].name)));
        };
        list("existing", fault.existing);
        list("freed", fault.recentlyFreed);
    }
}

}  // namespace gpu
