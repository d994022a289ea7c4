#pragma once
// Debug layer switches, the message queue with its callbacks, and the records a
// removed device leaves behind (breadcrumbs of lists in flight, page faults).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sgpu/object.h"

namespace sgpu {

namespace debug {
// Process-wide; devices created afterwards carry validation messages / removal records.
void enableDebugLayer(bool on = true);
void enableGpuBasedValidation(bool on = true);
void enableRemovedData(bool on = true);
bool debugLayerEnabled();
bool gpuBasedValidationEnabled();
bool removedDataEnabled();
} // namespace debug

// Message ids of the device's own checks.
namespace message_id {
constexpr std::uint32_t kInvalidArgument = 1;
constexpr std::uint32_t kResourceState = 2;
constexpr std::uint32_t kDescriptorKind = 3;
constexpr std::uint32_t kDescriptorFormat = 4;
constexpr std::uint32_t kOutOfBounds = 5;
constexpr std::uint32_t kDeviceRemoved = 6;
constexpr std::uint32_t kOutOfMemory = 7;
constexpr std::uint32_t kEvictedResource = 8;
constexpr std::uint32_t kKernel = 9;
constexpr std::uint32_t kObjectInUse = 10;
constexpr std::uint32_t kUnboundRootParameter = 11;
constexpr std::uint32_t kDescriptorHeapType = 12;
constexpr std::uint32_t kUavHazard = 13;
constexpr std::uint32_t kUnmappedTileRead = 14;
} // namespace message_id

using MessageCallback = void (*)(MessageCategory category, MessageSeverity severity, std::uint32_t id,
                                 const char* description, void* context);

class InfoQueue final : public Object {
public:
    HRESULT registerMessageCallback(MessageCallback callback, std::uint32_t flags, void* context, std::uint32_t* cookie);
    HRESULT unregisterMessageCallback(std::uint32_t cookie);
    // Messages are also kept (the last 1024) for tests and reports.
    struct Stored {
        MessageCategory category;
        MessageSeverity severity;
        std::uint32_t id;
        std::string description;
    };
    std::vector<Stored> storedMessages() const;
    void clearStoredMessages();
    void add(MessageCategory category, MessageSeverity severity, std::uint32_t id, const std::string& text);

private:
    struct Entry {
        std::uint32_t cookie;
        MessageCallback callback;
        void* context;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> callbacks_;
    std::deque<Stored> stored_;
    std::uint32_t nextCookie_ = 1;
};

// One command list's breadcrumbs: the operations recorded and how many finished.
struct BreadcrumbNode {
    std::string commandListName;
    std::string commandQueueName;
    std::vector<BreadcrumbOp> history;
    std::atomic<std::uint32_t> lastCompleted{0};
};

struct FreedAllocation {
    DredAllocationType type = DredAllocationType::Resource;
    std::string name;
    std::uintptr_t begin = 0;
    std::uint64_t size = 0;
};

struct PageFault {
    GpuVirtualAddress address = 0;
    struct Allocation {
        DredAllocationType type;
        std::string name;
    };
    std::vector<Allocation> existing;
    std::vector<Allocation> recentlyFreed;
};

class RemovedData final : public Object {
public:
    // Lists executed recently (the last 16), oldest first; completed ones included.
    std::vector<std::shared_ptr<BreadcrumbNode>> breadcrumbs() const;
    // Ok with a record, NotFound without one.
    HRESULT pageFault(PageFault* out) const;

    void addNode(std::shared_ptr<BreadcrumbNode> node);
    void setPageFault(PageFault fault);

private:
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<BreadcrumbNode>> nodes_;
    bool hasFault_ = false;
    PageFault fault_;
};

namespace detail {
void setLastFailure(std::string text);
}

} // namespace sgpu
