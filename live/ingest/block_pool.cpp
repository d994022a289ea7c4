#include "live/ingest/block_pool.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace scene_blocks {

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<PooledSection> sections;
    std::uint64_t bytes = 0;
};

// Never destroyed: a store may end while the process exits.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

std::uint64_t pageSize() {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::uint64_t pageRound(std::uint64_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

}  // namespace

PooledSection takeSection(std::uint64_t size) {
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        // The section kept last first: its pages are the likeliest still in place.
        for (auto it = p.sections.rbegin(); it != p.sections.rend(); ++it)
            if (it->size == size) {
                const PooledSection kept = *it;
                p.sections.erase(std::next(it).base());
                p.bytes -= kept.size;
                return kept;
            }
    }
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return {};
    // Huge pages where the kernel has them: a fresh store's first writes then fault 2 MiB at a
    // time, not 4 KiB (a hint only; the section works the same without).
    ::madvise(base, size, MADV_HUGEPAGE);
    return {static_cast<unsigned char*>(base), size, 0};
}

void keepSection(const PooledSection& section) {
    if (section.base == nullptr) return;
    if (section.size > kSectionPoolBytes) {
        ::munmap(section.base, section.size);
        return;
    }
    // Written pages stay mapped, but the kernel may take them back when memory runs short.
    if (section.written > 0) ::madvise(section.base, pageRound(section.written), MADV_FREE);
    std::vector<PooledSection> dropped;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        // The oldest sections make room for this one.
        while (p.bytes + section.size > kSectionPoolBytes) {
            dropped.push_back(p.sections.front());
            p.bytes -= p.sections.front().size;
            p.sections.erase(p.sections.begin());
        }
        p.sections.push_back(section);
        p.bytes += section.size;
    }
    for (const PooledSection& d : dropped) ::munmap(d.base, d.size);
}

void clearSectionBytes(unsigned char* at, std::uint64_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(at), end = start + bytes;
    const std::uintptr_t first = pageRound(start), last = end / pageSize() * pageSize();
    if (first < last && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
        std::memset(at, 0, first - start);
        std::memset(reinterpret_cast<unsigned char*>(last), 0, end - last);
        return;
    }
    std::memset(at, 0, bytes);
}

std::uint64_t pooledSectionBytes() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.bytes;
}

}  // namespace scene_blocks
