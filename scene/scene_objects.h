#pragma once
// The scene objects model: the objects the user knows from the host (its nodes, or failing
// that the scene's meshes) as runs of scene instances, grouped for the objects tree, with an
// index from instance to object.

#include <cstdint>
#include <string>
#include <vector>

struct InstanceRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const InstanceRange&, const InstanceRange&) = default;
};

struct ObjectItem {
    std::string name;
    std::string key;  // the host export node text, "mesh:<n>" or "live-add:<first>"
    std::uint32_t group = 0;
    std::uint8_t kind = 0;  // 0 object, 1 instancer, 2 mesh item
    std::uint32_t materialKey = 0;
    std::vector<InstanceRange> ranges;
    std::uint64_t instanceCount = 0;
    friend bool operator==(const ObjectItem&, const ObjectItem&) = default;
};

struct ObjectGroup {
    std::string name;
    std::vector<std::uint32_t> items;
    friend bool operator==(const ObjectGroup&, const ObjectGroup&) = default;
};

struct InstanceIndexEntry {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t item = 0;
};

struct SceneObjects {
    std::vector<ObjectItem> items;
    std::vector<ObjectGroup> groups;
    std::string source;  // "scene.owners.json" or "meshes"
    std::uint32_t instanceCount = 0;
    std::vector<InstanceIndexEntry> instanceIndex;  // ranges with instances, by first instance

    // The first item whose key equals `key` exactly, or -1.
    int findItem(const std::string& key) const;
    // The item that owns the instance, or -1.
    int itemOfInstance(std::uint32_t instance) const;
    // The merged runs of the listed items (indices past the items are ignored).
    std::vector<InstanceRange> instanceRanges(const std::vector<std::uint32_t>& items) const;
    void rebuildInstanceIndex();
};

// Groups: every instancer alone, the other items by key (letters A-Z without case); instancer
// groups first, then key groups, each by name, members by name.
void buildObjectGroups(SceneObjects& model, const std::vector<std::string>& keys);

// The group key of a name: without a bracketed number suffix and trailing digits with their
// separators ('Chair_02' -> 'Chair', 'Lamp [3]' -> 'Lamp').
std::string objectBaseName(const std::string& name);
