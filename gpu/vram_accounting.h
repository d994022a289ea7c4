#pragma once
// Video-memory accounting: tracked allocations per owner (kept exact by a sentinel
// attached to each resource), the allocation in progress on a thread, and the census
// record with its 21 categories and the texts built from it.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/process/vram_snapshot.h"
#include "platform/sgpu/sgpu.h"

namespace vram_accounting {

struct OwnerTotals {
    std::uint64_t localBytes = 0;
    std::uint64_t nonLocalBytes = 0;
    std::uint32_t localCount = 0;
    std::uint32_t nonLocalCount = 0;
};

class Registry {
public:
    void add(const void* owner, std::uint64_t bytes, bool local);
    void remove(const void* owner, std::uint64_t bytes, bool local);
    OwnerTotals totalsFor(const void* owner) const;
    OwnerTotals totalsExcept(const void* owner) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<const void*, OwnerTotals> owners_;
};

Registry& registry();

// Tracks a resource just created for an owner; a resource is tracked once.
void track(sgpu::Device* device, sgpu::Resource* resource, const void* owner);
bool isTracked(sgpu::Resource* resource);
// Allocation size and whether it lives in video memory; 0 when unknown.
std::uint64_t allocationBytes(sgpu::Device* device, sgpu::Resource* resource, bool* local);
std::uint64_t defaultHeapBytes(sgpu::Device* device, sgpu::Resource* resource);

// The allocation in progress on this thread (scope guard; scopes nest).
class PendingAllocation {
public:
    struct Record {
        std::uint64_t bytes = 0;
        const char* name = nullptr;
    };
    PendingAllocation(std::uint64_t bytes, const char* name);
    ~PendingAllocation();
    PendingAllocation(const PendingAllocation&) = delete;
    PendingAllocation& operator=(const PendingAllocation&) = delete;
    static Record current();

private:
    Record saved_;
};

void addToCategory(Snapshot& snapshot, int category, std::uint64_t bytes, std::uint32_t count);
const char* categoryKey(int category);
const char* categoryLabel(int category);
std::uint64_t categoryTotal(const Snapshot& snapshot);
std::uint64_t textureVramBytes(const Snapshot& snapshot);
std::uint64_t freeBytes(const Snapshot& snapshot);
std::int64_t roundMiB(std::uint64_t bytes);

std::string breakdownLine(const Snapshot& snapshot, const char* reason);
std::string outOfMemoryDetails(std::uint64_t neededBytes, const char* name, std::uint64_t budget, std::uint64_t usage,
                               std::uint64_t nonLocalBudget, std::uint64_t nonLocalUsage);
// {label, value} of one row of the scene statistics memory table.
std::pair<std::string, std::string> statisticsText(const Snapshot& snapshot, int category);
// The whole memory table: one "label: value" line per category, in category order.
std::string statisticsBlock(const Snapshot& snapshot);

}  // namespace vram_accounting

// "%lld MB" of the rounded MiB below 1 GiB, else "%.2f GB".
std::string formatByteSize(std::uint64_t bytes);
std::string formatByteSizeNarrow(std::uint64_t bytes);
