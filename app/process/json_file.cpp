#include "app/process/json_file.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace {

// The files read last, by path: a file of the same size and write time is not read again.
struct CachedFile {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    nlohmann::json value;
};

struct JsonFileCache {
    std::mutex mutex;
    std::map<std::string, CachedFile> entries;
};

JsonFileCache& cache() {
    static JsonFileCache c;
    return c;
}

constexpr std::size_t kCachedFiles = 8;
constexpr std::chrono::seconds kRacyWrite{2};
std::atomic<std::uint64_t> g_diskReads{0};

}  // namespace

nlohmann::json readJsonFile(const std::filesystem::path& path, std::uintmax_t sizeLimit) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > sizeLimit) return nullptr;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(path, ec);
    if (ec) return nullptr;
    const std::string key = path.lexically_normal().string();
    {
        std::lock_guard lock(cache().mutex);
        const auto found = cache().entries.find(key);
        if (found != cache().entries.end() && found->second.size == size && found->second.written == written)
            return found->second.value;
    }
    g_diskReads.fetch_add(1);
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string text;
    text.reserve(static_cast<size_t>(size));
    // Read at most the limit, in case the file grew since its size was taken.
    std::istreambuf_iterator<char> it(in), end;
    for (; it != end && text.size() <= sizeLimit; ++it) text.push_back(*it);
    if (text.size() > sizeLimit) return nullptr;
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return nullptr;
    // A file written within the file system's timestamp step could be written again with the
    // same size and time: only files that have rested that long are kept.
    if (std::filesystem::file_time_type::clock::now() - written < kRacyWrite) return value;
    std::lock_guard lock(cache().mutex);
    if (cache().entries.size() >= kCachedFiles && !cache().entries.contains(key)) cache().entries.clear();
    cache().entries[key] = CachedFile{size, written, value};
    return value;
}

std::size_t cachedJsonFileCount() {
    std::lock_guard lock(cache().mutex);
    return cache().entries.size();
}

void clearJsonFileCache() {
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
}

std::uint64_t jsonFileDiskReads() { return g_diskReads.load(); }
