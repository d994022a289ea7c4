// Reading scene.owners.json. Numbers become instance indices only once they are known to
// be whole and in range, so every value in the file has a defined result.

#include "scene/scene_owners.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/utf8_text.h"

namespace {

// The highest value a range member may have. A double holds it exactly, so the comparison in the
// range check loses nothing.
constexpr double kMaxUInt32 = 4294967295.0;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A missing member and one of another JSON type both give the fallback, whereas numberMember
// raises on a wrong type.
std::string stringMember(const nlohmann::json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A number member (missing: -1); another JSON type raises the reader's type error.
double numberMember(const nlohmann::json& object, const char* key) {
    // The -1 for a missing member is outside every valid range and equals no instance count, so
    // the callers' ordinary checks catch the absence.
    const auto it = object.find(key);
    return it == object.end() ? -1.0 : it->get<double>();
}

nlohmann::json parseObject(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, so bad syntax and a root
    // that is not an object end in the same message.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) fail("scene.owners.json is not valid JSON");
    return j;
}

// Starts after the five characters of "mesh:" and stops at the first non-digit: "mesh:12" gives
// 12. Sorting by this number puts mesh 2 before mesh 10, which text order would reverse.
std::uint32_t meshNumber(const std::string& key) {
    std::uint64_t v = 0;
    for (std::size_t i = 5; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) v = v * 10 + std::uint64_t(key[i] - '0');
    return static_cast<std::uint32_t>(v);
}

}  // namespace

SceneObjects parseSceneOwners(std::string_view json, std::uint32_t instanceCount) {
    // The JSON parser rejects strings with invalid UTF-8, so the bytes are repaired before it sees
    // them.
    const nlohmann::json root = parseObject(utf8_text::repair(json, utf8_text::Repair::eachSequence));
    if (stringMember(root, "format", "") != "PentraxExportOwners") fail("scene.owners.json has an unknown format");
    if (!root.contains("owners")) fail("scene.owners.json has no owners");
    const auto& owners = root.at("owners").get_ref<const nlohmann::json::array_t&>();
    SceneObjects model;
    model.source = "scene.owners.json";
    model.instanceCount = instanceCount;
    std::vector<std::string> keys;
    for (const nlohmann::json& owner : owners) {
        if (!owner.is_object()) fail("scene.owners.json owner is not an object");
        const double first = numberMember(owner, "first"), count = numberMember(owner, "count");
        // This must pass before the casts below, because converting a negative, huge or non-finite
        // double to an integer is undefined. 2.5, -1 and 1e300 are all refused.
        const auto whole = [](double v) { return std::isfinite(v) && std::floor(v) == v && v >= 0 && v <= kMaxUInt32; };
        if (!whole(first) || !whole(count)) fail("scene.owners.json owner has an invalid instance range");
        const std::uint64_t start = static_cast<std::uint64_t>(first);
        // The sum is taken in 64 bits, so two large 32-bit values cannot wrap. With 100 instances,
        // first 90 and count 20 end at 100 and leave a run of 10.
        const std::uint64_t end = std::min<std::uint64_t>(instanceCount, start + static_cast<std::uint64_t>(count));
        // Empty runs and runs that begin past the scene are dropped here, before export_node is
        // required of them.
        if (start >= end) continue;
        const std::string node = stringMember(owner, "export_node", "");
        if (node.empty()) fail("scene.owners.json owner has no export_node");
        ObjectItem item;
        // Without a host_name, "Chair@12" is shown as "Chair"; a node text without '@' is used
        // whole.
        item.name = stringMember(owner, "host_name", node.substr(0, node.find('@')));
        item.key = node;
        const auto instancer = owner.find("instancer");
        item.kind = instancer != owner.end() && instancer->get<bool>() ? 1 : 0;
        const std::string layer = stringMember(owner, "layer", "");
        // Keys run parallel to model.items: an owner that is kept adds one entry to both, and a
        // skipped one adds to neither.
        keys.push_back(layer.empty() ? objectBaseName(item.name) : layer);
        item.ranges = {{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)}};
        item.instanceCount = end - start;
        model.items.push_back(std::move(item));
    }
    buildObjectGroups(model, keys);
    model.rebuildInstanceIndex();
    return model;
}

SceneObjects buildObjectsByMesh(const std::vector<std::uint32_t>& instanceMeshes, std::uint32_t meshCount,
                                const std::vector<std::uint32_t>* meshMaterialKeys) {
    SceneObjects model;
    model.source = "meshes";
    model.instanceCount = static_cast<std::uint32_t>(instanceMeshes.size());
    // -1 marks a mesh that has no item yet; the signed 64-bit type leaves room for it beside any
    // 32-bit index.
    std::vector<std::int64_t> itemOfMesh(meshCount, -1);
    for (std::uint32_t i = 0; i < instanceMeshes.size(); ++i) {
        const std::uint32_t m = instanceMeshes[i];
        // An instance with a mesh number out of range gets no item, though model.instanceCount
        // still includes it.
        if (m >= meshCount) continue;
        if (itemOfMesh[m] < 0) {
            itemOfMesh[m] = static_cast<std::int64_t>(model.items.size());
            ObjectItem item;
            item.name = "Mesh " + std::to_string(m);
            item.key = "mesh:" + std::to_string(m);
            item.kind = 2;
            item.materialKey = meshMaterialKeys && meshMaterialKeys->size() > m ? (*meshMaterialKeys)[m] : 0;
            model.items.push_back(std::move(item));
        }
        ObjectItem& item = model.items[static_cast<std::size_t>(itemOfMesh[m])];
        // Instances come in ascending order, so a run grows only if it ends just before i. Meshes
        // 0, 0, 1, 0 give mesh 0 the runs {0, 2} and {3, 1}.
        if (!item.ranges.empty() && item.ranges.back().first + item.ranges.back().count == i) ++item.ranges.back().count;
        else item.ranges.push_back({i, 1});
        ++item.instanceCount;
    }
    // Items were created in order of first use. They are sorted before the groups are made, since
    // groups store item positions; itemOfMesh no longer matches after this.
    std::stable_sort(model.items.begin(), model.items.end(),
                     [](const ObjectItem& a, const ObjectItem& b) { return meshNumber(a.key) < meshNumber(b.key); });
    for (std::uint32_t g = 0; g < model.items.size(); ++g) {
        model.groups.push_back({model.items[g].name, {g}});
        model.items[g].group = g;
    }
    model.rebuildInstanceIndex();
    return model;
}

SceneObjects loadSceneOwners(const std::filesystem::path& scenePath, const std::vector<std::uint32_t>& instanceMeshes,
                             std::uint32_t meshCount, std::string* note, const std::vector<std::uint32_t>* meshMaterialKeys) {
    if (note) note->clear();
    const std::filesystem::path path = scenePath.parent_path() / "scene.owners.json";
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link is not a regular file here
    // and leads to the per-mesh model.
    const auto status = std::filesystem::symlink_status(path, ec);
    std::string reason;
    if (ec || !std::filesystem::is_regular_file(status)) {
        reason = "no scene.owners.json next to the scene";
    } else {
        try {
            std::ifstream in(path, std::ios::binary);
            std::stringstream bytes;
            // If the open failed, the text stays empty and parseObject refuses it, which leads to
            // the fallback as well.
            if (in) bytes << in.rdbuf();
            const std::string text = utf8_text::repair(bytes.str(), utf8_text::Repair::eachSequence);
            const nlohmann::json root = parseObject(text);
            const double described = numberMember(root, "instance_count");
            // Ranges are plain instance positions, so a file that describes another count could
            // assign instances to the wrong objects. A missing instance_count is -1 and cannot
            // match.
            if (described != static_cast<double>(instanceMeshes.size())) {
                // Truncated toward zero; values beyond 64 bits are reported at the limit.
                const double t = std::trunc(described);
                // The limits are tested first because casting a double beyond the range of long
                // long is undefined.
                const long long n = t >= 9.2e18 ? 9223372036854775807LL : t <= -9.2e18 ? (-9223372036854775807LL - 1) : static_cast<long long>(t);
                throw std::runtime_error("scene.owners.json describes " + std::to_string(n) + " instances, the cache has " +
                                         std::to_string(instanceMeshes.size()));
            }
            SceneObjects model = parseSceneOwners(text, static_cast<std::uint32_t>(instanceMeshes.size()));
            if (!model.items.empty()) return model;
            reason = "scene.owners.json lists no objects";
        } catch (const std::exception& error) {
            reason = error.what();
        }
    }
    // Reached only on the way to the fallback; a model from the owners file returns earlier and
    // leaves the note empty.
    if (note) *note = reason;
    return buildObjectsByMesh(instanceMeshes, meshCount, meshMaterialKeys);
}
