/*
 * Sorts scene items into named groups and maps instance numbers back to items. buildObjectGroups
 * replaces all groups and writes each item's group number, so the two stay in step. itemOfInstance
 * searches instanceIndex, which rebuildInstanceIndex derives from the items' ranges; it has to run
 * again after items or ranges change, or lookups answer from the old state.
 */
#include "scene/scene_objects.h"

#include <algorithm>
#include <numeric>

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = fold(c);
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void trimRight(std::string& s) {
    while (!s.empty() && isSpace(s.back())) s.pop_back();
}

}  // namespace

// Strips a trailing "[digits]", then trailing digits with the separators before them: "Chair_012
// [3]" becomes "Chair_012" and then "Chair". A name is not reduced to nothing: "2024" and "_12"
// stay whole, and "[12]" returns the original name.
std::string objectBaseName(const std::string& name) {
    std::string w = name;
    trimRight(w);
    if (!w.empty() && w.back() == ']') {
        const std::size_t open = w.rfind('[');
        // Requires at least one character between the brackets, since all_of is true for an empty
        // range and would accept "[]".
        if (open != std::string::npos && open + 1 < w.size() - 1 &&
            std::all_of(w.begin() + open + 1, w.end() - 1, isDigit)) {
            w.resize(open);
            trimRight(w);
        }
    }
    std::size_t digits = 0;
    while (digits < w.size() && isDigit(w[w.size() - 1 - digits])) ++digits;
    if (digits == 0) return w.empty() ? name : w;
    if (digits == w.size()) return w;
    std::string cut = w.substr(0, w.size() - digits);
    while (!cut.empty() && (cut.back() == '_' || cut.back() == '-' || cut.back() == '.' || isSpace(cut.back())))
        cut.pop_back();
    return cut.empty() ? w : cut;
}

void buildObjectGroups(SceneObjects& model, const std::vector<std::string>& keys) {
    const auto byName = [&](std::uint32_t a, std::uint32_t b) {
        const std::string fa = folded(model.items[a].name), fb = folded(model.items[b].name);
        // The index breaks ties between names that differ only in case, so the order is the same
        // on every run.
        return fa != fb ? fa < fb : a < b;
    };
    std::vector<std::uint32_t> instancers;
    std::vector<ObjectGroup> keyGroups;
    std::vector<std::string> keyFolded;
    for (std::uint32_t i = 0; i < model.items.size(); ++i) {
        // Each item of kind 1 gets a group of its own, and its key is not used.
        if (model.items[i].kind == 1) {
            instancers.push_back(i);
            continue;
        }
        // Items past the end of keys share the group with the empty key.
        const std::string key = i < keys.size() ? keys[i] : std::string();
        const std::string f = folded(key);
        const auto at = std::find(keyFolded.begin(), keyFolded.end(), f);
        if (at == keyFolded.end()) {
            keyFolded.push_back(f);
            // keyFolded and keyGroups grow together, so a position in one is valid in the other.
            // The group keeps the spelling of the first key seen: "Wall" followed by "wall" gives
            // one group, "Wall".
            keyGroups.push_back({key, {i}});
        } else {
            keyGroups[at - keyFolded.begin()].items.push_back(i);
        }
    }
    std::stable_sort(instancers.begin(), instancers.end(), byName);
    for (ObjectGroup& g : keyGroups) std::sort(g.items.begin(), g.items.end(), byName);
    std::stable_sort(keyGroups.begin(), keyGroups.end(),
                     [](const ObjectGroup& a, const ObjectGroup& b) { return folded(a.name) < folded(b.name); });
    model.groups.clear();
    for (std::uint32_t i : instancers) model.groups.push_back({model.items[i].name, {i}});
    for (ObjectGroup& g : keyGroups) model.groups.push_back(std::move(g));
    // Done last, because the group numbers are final only after sorting and after the instancer
    // groups are placed in front.
    for (std::uint32_t g = 0; g < model.groups.size(); ++g)
        for (std::uint32_t i : model.groups[g].items) model.items[i].group = g;
}

int SceneObjects::findItem(const std::string& key) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].key == key) return static_cast<int>(i);
    return -1;
}

int SceneObjects::itemOfInstance(std::uint32_t instance) const {
    // Finds the first entry that starts after the instance, so the one before it is the only
    // candidate. With entries 0-4 and 10-11, instance 7 lands on the first, and 7 - 0 >= 5 gives
    // -1 for the gap.
    const auto it = std::upper_bound(instanceIndex.begin(), instanceIndex.end(), instance,
                                     [](std::uint32_t v, const InstanceIndexEntry& e) { return v < e.first; });
    if (it == instanceIndex.begin()) return -1;
    const InstanceIndexEntry& e = *(it - 1);
    return instance - e.first >= e.count ? -1 : static_cast<int>(e.item);
}

std::vector<InstanceRange> SceneObjects::instanceRanges(const std::vector<std::uint32_t>& list) const {
    std::vector<InstanceRange> runs;
    for (std::uint32_t i : list)
        if (i < items.size()) runs.insert(runs.end(), items[i].ranges.begin(), items[i].ranges.end());
    std::sort(runs.begin(), runs.end(),
              [](const InstanceRange& a, const InstanceRange& b) { return a.first != b.first ? a.first < b.first : a.count < b.count; });
    std::vector<InstanceRange> out;
    for (const InstanceRange& r : runs) {
        if (r.count == 0) continue;
        // Overlapping and touching runs merge, which works in one pass because they are sorted by
        // start. {0,5}, {5,3}, {10,2} become {0,8}, {10,2}. Duplicate items in the list therefore
        // add nothing.
        if (out.empty() || out.back().first + out.back().count < r.first) {
            out.push_back(r);
        } else {
            const std::uint32_t end = std::max(out.back().first + out.back().count, r.first + r.count);
            out.back().count = end - out.back().first;
        }
    }
    return out;
}

void SceneObjects::rebuildInstanceIndex() {
    instanceIndex.clear();
    for (std::uint32_t i = 0; i < items.size(); ++i)
        for (const InstanceRange& r : items[i].ranges)
            if (r.count > 0) instanceIndex.push_back({r.first, r.count, i});
    // itemOfInstance does a binary search on first, so the index must be in this order.
    std::stable_sort(instanceIndex.begin(), instanceIndex.end(),
                     [](const InstanceIndexEntry& a, const InstanceIndexEntry& b) { return a.first < b.first; });
}
