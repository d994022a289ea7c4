/*
 * Holds the process-wide debug switches, the text of each thread's last failure, and the two
 * stores of diagnostics: messages and removal records. A message passed to the queue is first
 * stored, then handed to the registered callbacks on the calling thread. Both stores guard their
 * state with their own mutex, return copies to readers and drop their oldest entries once full.
 */
#include "platform/sgpu/debug.h"

namespace sgpu {

namespace {
std::atomic<bool> gDebugLayer{false};
std::atomic<bool> gGpuValidation{false};
std::atomic<bool> gRemovedData{false};
// One string per thread, so a failure must be read on the thread where the call failed; a later
// failure there replaces the text.
thread_local std::string tLastFailure;
constexpr std::size_t kStoredMessages = 1024;
constexpr std::size_t kBreadcrumbNodes = 16;
} // namespace

namespace debug {
void enableDebugLayer(bool on) { gDebugLayer = on; }
void enableGpuBasedValidation(bool on) { gGpuValidation = on; }
void enableRemovedData(bool on) { gRemovedData = on; }
bool debugLayerEnabled() { return gDebugLayer; }
bool gpuBasedValidationEnabled() { return gGpuValidation; }
bool removedDataEnabled() { return gRemovedData; }
} // namespace debug

const std::string& lastFailure() { return tLastFailure; }

namespace detail {
void setLastFailure(std::string text) { tLastFailure = std::move(text); }
} // namespace detail

HRESULT InfoQueue::registerMessageCallback(MessageCallback callback, std::uint32_t flags, void* context,
                                           std::uint32_t* cookie) {
    if (!callback || !cookie) {
        detail::setLastFailure("InfoQueue::registerMessageCallback: callback and cookie are required");
        return hr::InvalidArg;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *cookie = nextCookie_++;
    // Registering the same callback twice gives two entries with different cookies, and each
    // message then reaches it twice.
    callbacks_.push_back({*cookie, callback, context});
    return hr::Ok;
}

HRESULT InfoQueue::unregisterMessageCallback(std::uint32_t cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it)
        if (it->cookie == cookie) {
            // Erasing invalidates the iterator, so the loop must end here.
            callbacks_.erase(it);
            return hr::Ok;
        }
    return hr::InvalidArg;
}

std::vector<InfoQueue::Stored> InfoQueue::storedMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {stored_.begin(), stored_.end()};
}

void InfoQueue::clearStoredMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_.clear();
}

void InfoQueue::add(MessageCategory category, MessageSeverity severity, std::uint32_t id, const std::string& text) {
    std::vector<Entry> callbacks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stored_.push_back({category, severity, id, text});
        if (stored_.size() > kStoredMessages) stored_.pop_front();
        // A callback unregistered after this copy is still called for this message, so its context
        // must outlive any add in progress.
        callbacks = callbacks_;
    }
    // Callbacks run outside the lock: they may log, or even query the queue.
    for (const Entry& e : callbacks) e.callback(category, severity, id, text.c_str(), e.context);
}

std::vector<std::shared_ptr<BreadcrumbNode>> RemovedData::breadcrumbs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pointers are copied: lastCompleted in a returned node can still advance while the
    // caller reads it.
    return {nodes_.begin(), nodes_.end()};
}

HRESULT RemovedData::pageFault(PageFault* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasFault_) return hr::NotFound;
    // A null out just asks whether a fault was recorded.
    if (out) *out = fault_;
    return hr::Ok;
}

void RemovedData::addNode(std::shared_ptr<BreadcrumbNode> node) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(std::move(node));
    // The 17th node pushes out the first, which lives on while others share it.
    if (nodes_.size() > kBreadcrumbNodes) nodes_.pop_front();
}

void RemovedData::setPageFault(PageFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasFault_) return; // the first fault explains the removal
    fault_ = std::move(fault);
    hasFault_ = true;
}

} // namespace sgpu
