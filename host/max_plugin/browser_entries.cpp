/*
 * Attaches browser records to classes from a fixed table, detaches them again and reads a class's
 * category back. The records are owned by a list local to this module, and membership in that
 * list, tested by address, is how its own records are told from foreign ones. Detaching leaves the
 * list untouched, so registering afterwards makes new records beside the old ones.
 */
#include "browser_entries.h"

#include "class_lookup.h"
#include "host/max_host/host_calls.h"
#include "plugin_tables.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace k4pentrax {

namespace {

struct Entry {
    host_browser_entry record{};
    std::string name;
    std::string category;
};

// Entries live as long as the module: the host may still hold them after they are detached.
std::vector<std::unique_ptr<Entry>>& entries() {
    // Holding entries through unique_ptr keeps their addresses fixed while the vector grows; the
    // host and ours() both depend on those addresses.
    static std::vector<std::unique_ptr<Entry>> list;
    return list;
}

bool ours(const host_interface* iface) {
    return iface && std::any_of(entries().begin(), entries().end(), [iface](const std::unique_ptr<Entry>& e) {
               return &e->record.head == iface;
           });
}

bool classCallsPresent() {
    return host_class_by_id && host_class_interface && host_class_add_interface && host_class_name &&
           host_class_interface_count && host_class_interface_at && host_class_clear_interfaces;
}

}  // namespace

int32_t registerBrowserEntries() {
    if (!classCallsPresent()) return 0;
    int32_t count = 0;
    for (const BrowserRow& row : kBrowserRows) {
        void* cls = host_class_by_id(row.superClass, row.classId);
        if (!cls) continue;
        // A class that already has an entry is never given a second one. It counts only if the
        // entry is ours, so repeated registration gives the same count without adding records.
        if (host_interface* existing = host_class_interface(cls, kBrowserEntryInterface)) {
            if (ours(existing)) ++count;
            continue;
        }
        auto entry = std::make_unique<Entry>();
        entry->name = host_class_name(cls);
        if (entry->name.empty()) entry->name = "Halcyte";
        entry->category = row.category;
        entry->record.head.id = kBrowserEntryInterface;
        // These pointers refer to the strings inside the same Entry, so name and category must not
        // change after this.
        entry->record.name = entry->name.c_str();
        entry->record.category = entry->category.c_str();
        host_interface* head = &entry->record.head;
        // The list takes ownership before the host sees the pointer. The head was fetched first
        // because entry is null after the move.
        entries().push_back(std::move(entry));
        host_class_add_interface(cls, head);
        // Reading the interface back counts the entry only if the host really returns it.
        if (host_class_interface(cls, kBrowserEntryInterface) == head) ++count;
    }
    return count;
}

void unregisterBrowserEntries() {
    if (entries().empty() || !classCallsPresent()) return;
    for (const BrowserRow& row : kBrowserRows) {
        void* cls = host_class_by_id(row.superClass, row.classId);
        if (!cls || !ours(host_class_interface(cls, kBrowserEntryInterface))) continue;
        // Interfaces are removed by clearing them all, so the foreign ones are collected first and
        // then added back in their old order.
        std::vector<host_interface*> kept;
        const int32_t count = host_class_interface_count(cls);
        for (int32_t i = 0; i < count; ++i) {
            host_interface* iface = host_class_interface_at(cls, i);
            if (!ours(iface)) kept.push_back(iface);
        }
        host_class_clear_interfaces(cls);
        for (host_interface* iface : kept) host_class_add_interface(cls, iface);
    }
}

std::string browserCategory(const std::string& className) {
    void* cls = findClassByName(className, {kMaterialSuper, kTextureMapSuper});
    if (!cls) return "?";
    auto* entry = reinterpret_cast<host_browser_entry*>(
        host_class_interface ? host_class_interface(cls, kBrowserEntryInterface) : nullptr);
    return entry && entry->category ? entry->category : "";
}

}  // namespace k4pentrax
