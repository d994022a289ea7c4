/*
 * Merges the objects described by add.json files into the scene model while it is on show. Each
 * folder's text is read, parsed and merged into a working copy, and its instance count sets where
 * the next folder's instances begin. Failures travel as exceptions to one handler, which logs them
 * before any tab state has changed. Once every folder has merged, the new model replaces the old
 * one and the hidden, expanded and selected states are carried over by key or name, because
 * indices may differ between the two models.
 */
#include "ui/objects/live_add_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "platform/os/utf8_text.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_tab_state.h"

namespace {

constexpr double kMaxUInt32 = 4294967295.0;
constexpr std::uint64_t kMaxAddJsonBytes = 64ull << 20;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A number member, or `fallback` when missing; another JSON type raises the reader's error.
double numberOr(const nlohmann::json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<double>();
}

// Unlike numberOr, a member of another type gives the fallback here instead of an error.
std::string stringOr(const nlohmann::json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Accepts 0 and 3.0; rejects 2.5, -1, infinities and NaN, so a value that passes has no fraction
// to lose in a cast.
bool whole(double v) { return std::isfinite(v) && std::floor(v) == v && v >= 0; }

// Closes the descriptor on every way out of the reader, including the throws.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

SceneObjects mergeAddBundle(const SceneObjects& model, std::string_view text, std::uint32_t first,
                            std::uint32_t* instancesOut) {
    // With exceptions turned off, the parser returns a discarded value for bad text, which the
    // next check turns into this function's own message.
    nlohmann::json root = nlohmann::json::parse(utf8_text::repair(text, utf8_text::Repair::eachSequence), nullptr, false);
    if (root.is_discarded() || !root.is_object()) fail("add.json is not valid JSON");
    if (stringOr(root, "format", "") != "K4AddBundle") fail("add.json has an unknown format");
    const double instances = numberOr(root, "instances", 0.0);
    // Keeps first + count within 32 bits: with first at 4294967290, at most 5 instances are
    // accepted. Writing the test as a negated range also rejects NaN.
    if (!(instances >= 0 && instances <= kMaxUInt32 - double(first))) fail("add.json has an invalid instance count");
    const std::uint32_t count32 = static_cast<std::uint32_t>(std::trunc(instances));
    // Written before the objects are checked, so the caller may find it set even when a later
    // check throws.
    if (instancesOut) *instancesOut = count32;

    SceneObjects out = model;
    const bool perMesh = out.source == "meshes";
    std::vector<std::string> keys;
    keys.reserve(out.items.size());
    // One grouping key per item, in item order; the loop below must push a key with every item it
    // adds, because buildObjectGroups receives both.
    for (const ObjectItem& item : out.items)
        keys.push_back(item.group < out.groups.size() ? out.groups[item.group].name : item.name);

    const auto objects = root.find("objects");
    if (objects != root.end() && objects->is_array()) {
        for (const nlohmann::json& element : *objects) {
            if (!element.is_object()) fail("add.json object is not an object");
            // A missing member becomes -1, which whole() refuses, so leaving out either number
            // ends in the range error.
            const double at = numberOr(element, "first", -1.0), count = numberOr(element, "count", -1.0);
            if (!whole(at) || !whole(count) || at + count > instances) fail("add.json object has an invalid instance range");
            if (count == 0) continue;
            const std::string key = stringOr(element, "export_node", "");
            // Keeps the part before '@', so "Lamp@3" becomes "Lamp"; without an '@' the whole key
            // is used.
            const std::string fallbackName = key.empty() ? "Added object" : key.substr(0, key.find('@'));
            const std::string name = stringOr(element, "host_name", fallbackName);
            // The file counts from the start of its bundle, the model from the start of the scene:
            // with first at 100, an object at 5 begins at instance 105.
            const InstanceRange run{first + static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(count)};
            const int existing = key.empty() ? -1 : out.findItem(key);
            // A node the model already holds gains another run of instances instead of a second
            // item with the same key.
            if (existing >= 0) {
                ObjectItem& item = out.items[static_cast<std::size_t>(existing)];
                item.ranges.push_back(run);
                item.instanceCount += run.count;
                continue;
            }
            ObjectItem item;
            item.name = name;
            // An object without a node takes its key from its scene instance, such as
            // "live-add:105".
            item.key = key.empty() ? "live-add:" + std::to_string(run.first) : key;
            item.ranges = {run};
            item.instanceCount = run.count;
            if (perMesh) {
                // Both indices are the sizes before the push, so the group and the item must be
                // appended after these are taken.
                item.group = static_cast<std::uint32_t>(out.groups.size());
                out.groups.push_back({name, {static_cast<std::uint32_t>(out.items.size())}});
            }
            out.items.push_back(std::move(item));
            keys.push_back(objectBaseName(name));
        }
    }
    // Outside per-mesh models the groups are derived again from the keys, since a new object may
    // belong with existing ones.
    if (!perMesh) buildObjectGroups(out, keys);
    // The count only ever grows: a bundle lying inside the known instances leaves it alone.
    out.instanceCount = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(out.instanceCount, std::uint64_t(first) + count32));
    out.rebuildInstanceIndex();
    return out;
}

std::string readAddJson(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "add.json";
    // Never a link, and a pipe or device must not hold the UI thread: opened without
    // following links and without blocking, then checked to be a plain file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        fail("add.json is not valid JSON");
    }
    FileCloser closer{fd};
    struct stat info {};
    // Checked on the open descriptor, so the answer concerns the very file that will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::uint64_t(info.st_size) > kMaxAddJsonBytes)
        fail("add.json is not valid JSON");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("add.json is not valid JSON");
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size is tested again while reading, because the file can grow after fstat.
        if (bytes.size() > kMaxAddJsonBytes) fail("add.json is not valid JSON");
    }
    return bytes;
}

void applyLiveAddBundle(const std::vector<std::filesystem::path>& folders, std::uint32_t first,
                        std::optional<std::uint32_t> appended) {
    ObjectsTabState& s = objectsTab();
    if (!s.model || folders.empty()) return;
    const std::shared_ptr<const SceneObjects> old = s.model;
    SceneObjects merged;
    try {
        merged = *old;
        // With first at 100 and counts of 5 and 3, the second bundle starts at 105 and the
        // position ends at 108, so appended must be 8. mergeAddBundle's range check keeps the
        // position within 32 bits, so the cast loses nothing.
        std::uint64_t at = first;
        for (const std::filesystem::path& folder : folders) {
            std::uint32_t count = 0;
            merged = mergeAddBundle(merged, readAddJson(folder), static_cast<std::uint32_t>(at), &count);
            at += count;
        }
        // Each bundle's count places the next one; a sum that differs from what the renderer
        // appended would put objects on other objects' instances.
        if (appended && at - first != *appended) fail("add.json instance counts do not match the scene");
    } catch (const std::exception& error) {
        log_stream::writeLine("OBJECTS ADD skipped (" + log_stream::escapeValue(error.what()) + ")");
        return;
    }
    auto model = std::make_shared<const SceneObjects>(std::move(merged));
    // New objects start visible; hidden ones are found again by key.
    std::vector<std::uint8_t> hidden(model->items.size(), 0);
    for (std::size_t i = 0; i < s.hiddenFlags.size() && i < old->items.size(); ++i)
        if (s.hiddenFlags[i])
            if (const int j = model->findItem(old->items[i].key); j >= 0) hidden[static_cast<std::size_t>(j)] = 1;
    std::vector<std::uint8_t> expanded(model->groups.size(), 0);
    // Groups have no key here, so they are matched by name and the first match takes the expanded
    // flag.
    for (std::size_t g = 0; g < s.expandedGroups.size() && g < old->groups.size(); ++g) {
        if (!s.expandedGroups[g]) continue;
        for (std::size_t h = 0; h < model->groups.size(); ++h)
            if (model->groups[h].name == old->groups[g].name) {
                expanded[h] = 1;
                break;
            }
    }
    int selected = -1;
    if (s.selectedItem >= 0 && static_cast<std::size_t>(s.selectedItem) < old->items.size())
        selected = model->findItem(old->items[static_cast<std::size_t>(s.selectedItem)].key);
    // Counts new items only; an object that merely gained a run is not among them.
    const std::size_t added = model->items.size() - old->items.size();
    s.model = model;
    s.hiddenFlags = std::move(hidden);
    s.expandedGroups = std::move(expanded);
    s.selectedItem = selected;
    // A group index or extra item index from the old model may mean something else in the new one,
    // so these are dropped rather than carried over.
    s.selectedGroup = -1;
    s.extraSelection.clear();
    s.sceneBox = {};
    log_stream::Line("OBJECTS ADDED")
        .field("items", model->items.size())
        .field("new", added)
        .field("groups", model->groups.size())
        .field("first", first)
        .write();
    // The rows refer to items and groups by index, so they must be rebuilt after the model is
    // replaced and before painting.
    objects_tab::rebuildRows();
    objects_tab::repaint();
}
