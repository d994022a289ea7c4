/*
 * Derives the lister's rows from the studio's cameras and groups, and keeps the active card, its
 * modified flag and the order log in step with them. The search, sort and filter setters store
 * their value and run rebuild, which selects, sorts and stacks the cameras and then notifies the
 * window. Rows refer to cameras and groups by index, so a change in the order or number of either
 * needs a rebuild before the rows are used again. The window is reached through the callbacks in
 * view, which are tested before each call.
 */
#include "ui/cameras/camera_lister.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/text_case.h"
#include "ui/ui_scale.h"

namespace cameras {
namespace {

// The needle must already be in lower case; only the name is converted here.
bool containsLowerCased(const std::string& name, const std::string& lowerNeedle) {
    return text_case::lowerCase(name).find(lowerNeedle) != std::string::npos;
}

bool differs(float a, float b) { return !(a == b); }  // a NaN on either side differs

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx) and cuts in front of a
// lead byte, so no character is split. "aéb" cut to 2 characters keeps the 3 bytes of "aé".
std::string cutToCharacters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

// "0", "00" and "0ab" switch reordering off; null, an empty text, "1" and the four-character
// "0000" leave it on.
bool cameraReorderFromValue(const char* value) {
    if (!value) return true;
    const std::string text(value);
    // The value is read into four bytes: longer ones count as unset.
    return text.size() > 3 || text.empty() || text.front() != '0';
}

bool cameraReorderEnabled() {
    static const bool enabled = [] {
        const std::optional<std::string> value = switches::text("HALCYTE_CAMERA_REORDER");
        return cameraReorderFromValue(value ? value->c_str() : nullptr);
    }();
    return enabled;
}

const char* cameraListerFilterText(CameraListerFilter filter) {
    switch (filter) {
        case CameraListerFilter::home: return "Home camera";
        case CameraListerFilter::saved: return "Saved cameras";
        case CameraListerFilter::imported: return "Imported cameras";
        case CameraListerFilter::all: break;
    }
    return "All cameras";
}

CameraLister::CameraLister(std::vector<CameraBookmark>& cameraList, std::vector<CameraGroup>& groupList)
    : cameras(cameraList), groups(groupList) {}

void CameraLister::rebuild() {
    // Groups named by cameras but missing from the list join it, expanded and bare.
    for (const CameraBookmark& camera : cameras) {
        // The lookup ignores case and sees groups added earlier in this loop, so cameras naming
        // "Day" and "day" create a single group.
        if (camera.group.empty() || groupIndexOf(camera) >= 0) continue;
        CameraGroup group;
        group.name = camera.group;
        groups.push_back(std::move(group));
    }
    // Cut again here because searchText is a public member and can be set without setSearchText.
    const std::string search = text_case::lowerCase(cutToCharacters(searchText, kMaxSearchUnits));
    const bool hostSync = isHostCameraSyncEnabled();

    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const CameraBookmark& camera = cameras[i];
        // Hiding applies only to cameras with a host source and only while the sync is on; a
        // hidden camera without a source stays listed.
        if (camera.hidden && !camera.source.empty() && hostSync) continue;
        const bool home = isHomeCamera(camera);
        if (filter == CameraListerFilter::home && !home) continue;
        if (filter == CameraListerFilter::saved && home) continue;
        if (filter == CameraListerFilter::imported && camera.source.empty()) continue;
        if (!search.empty() && !containsLowerCased(camera.name, search)) continue;
        listed.push_back(i);
    }
    // Only the list of indices is sorted, never the cameras, so switching the sort off brings the
    // stored order back. Cameras that compare equal keep their stored order.
    if (sorted) {
        std::stable_sort(listed.begin(), listed.end(),
                         [&](std::size_t a, std::size_t b) { return cameraOrderLess(cameras[a], cameras[b]); });
    }
    // While a search or filter is on, groups without a match lose their header and collapsed
    // groups show their members, so a match cannot stay out of sight.
    const bool filtering = !search.empty() || filter != CameraListerFilter::all;

    rows.clear();
    visibleOrder.clear();
    std::int32_t y = 0;
    const auto addCamera = [&](std::size_t camera) {
        rows.push_back({false, camera, y, kCameraRowHeight});
        visibleOrder.push_back(camera);
        y += kCameraRowHeight;
    };
    // Each listed camera's place: -2 home, -1 no group, else its group.
    std::vector<int> place(cameras.size(), -1);
    // Home is tested first, so a home camera goes to the top section even if it names a group. The
    // passes below walk the same list once per section, which keeps the chosen order within each.
    for (std::size_t camera : listed) place[camera] = isHomeCamera(cameras[camera]) ? -2 : groupIndexOf(cameras[camera]);
    for (std::size_t camera : listed)
        if (place[camera] == -2) addCamera(camera);
    for (std::size_t camera : listed)
        if (place[camera] == -1) addCamera(camera);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<std::size_t> members;
        for (std::size_t camera : listed)
            if (place[camera] == static_cast<int>(g)) members.push_back(camera);
        if (filtering && members.empty()) continue;
        // Each row starts where the one above ends. One home camera, one without a group and a
        // group of two give tops 0, 134, 268 (header), 298 and 432, and a content height of 566.
        rows.push_back({true, g, y, kGroupRowHeight});
        y += kGroupRowHeight;
        // A collapsed group keeps its header only; its cameras get no row, and rowOfCamera finds
        // none for them.
        if (groups[g].collapsed && !filtering) continue;
        for (std::size_t camera : members) addCamera(camera);
    }
    contentHeight = y;
    // The list may have shrunk since the last build. An index that is still in range is kept,
    // whichever camera now stands there.
    if (activeCamera >= static_cast<std::int64_t>(cameras.size())) activeCamera = -1;
    if (view.rowsChanged) view.rowsChanged();
    logOrder("list", -1, -1);
}

void CameraLister::setSearchText(const std::string& text) {
    searchText = cutToCharacters(text, kMaxSearchUnits);
    rebuild();
}

void CameraLister::setSorted(bool on) {
    sorted = on;
    rebuild();
}

void CameraLister::setFilter(CameraListerFilter value) {
    filter = value;
    rebuild();
}

std::optional<std::size_t> CameraLister::rowOfCamera(std::size_t camera) const {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (!rows[r].isGroup && rows[r].index == camera) return r;
    return std::nullopt;
}

std::optional<std::size_t> CameraLister::rowOfGroup(std::size_t group) const {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].isGroup && rows[r].index == group) return r;
    return std::nullopt;
}

// Compares exactly, without a tolerance, and includes the field of view. With no active card
// nothing counts as modified.
bool CameraLister::modifiedNow() const {
    const std::optional<std::size_t> active = activeIndex();
    if (!active) return false;
    const CameraBookmark& camera = cameras[*active];
    const CameraState& a = camera.camera;
    const CameraState& b = liveCamera;
    return differs(a.azimuth, b.azimuth) || differs(a.elevation, b.elevation) || differs(a.distance, b.distance) ||
           differs(a.focus.x, b.focus.x) || differs(a.focus.y, b.focus.y) || differs(a.focus.z, b.focus.z) ||
           differs(a.roll, b.roll) || differs(camera.fieldOfView, liveFieldOfView);
}

// An index out of range means no active card. The modified flag is brought up to date before the
// callbacks run, and onActiveChanged fires only if the index really changed, while the repaint is
// always asked for.
void CameraLister::setActiveCamera(std::int64_t camera) {
    const std::int64_t before = activeCamera;
    activeCamera = camera >= 0 && camera < static_cast<std::int64_t>(cameras.size()) ? camera : -1;
    modified = modifiedNow();
    if (view.repaint) view.repaint();
    if (activeCamera != before && onActiveChanged) onActiveChanged();
}

void CameraLister::onLiveCameraChanged(const CameraState& camera, float fieldOfView) {
    liveCamera = camera;
    liveFieldOfView = fieldOfView;
    const bool now = modifiedNow();
    // The live camera can change continuously; a repaint is due only when the flag flips, so
    // moving away from the card's view asks for one repaint, not one per change.
    if (now == modified) return;
    modified = now;
    if (view.repaint) view.repaint();
}

// Filter, search and collapsed state must be undone before the rebuild, or the camera might have
// no row to scroll to. The sort setting stays. A camera hidden by the host sync still gets no row;
// it becomes active without scrolling.
void CameraLister::selectCamera(std::size_t camera) {
    if (camera >= cameras.size()) return;
    filter = CameraListerFilter::all;
    if (!searchText.empty()) {
        searchText.clear();
        if (view.searchCleared) view.searchCleared();
    }
    if (const int g = groupIndexOf(cameras[camera]); g >= 0) groups[static_cast<std::size_t>(g)].collapsed = false;
    rebuild();
    setActiveCamera(static_cast<std::int64_t>(camera));
    scrollCameraIntoView(camera);
}

// Checked on each call because the cameras belong to the studio and can shrink before the next
// rebuild.
std::optional<std::size_t> CameraLister::activeIndex() const {
    if (activeCamera < 0 || activeCamera >= static_cast<std::int64_t>(cameras.size())) return std::nullopt;
    return static_cast<std::size_t>(activeCamera);
}

void CameraLister::scrollCameraIntoView(std::size_t camera) {
    if (const std::optional<std::size_t> row = rowOfCamera(camera); row && view.scrollRowIntoView)
        view.scrollRowIntoView(*row);
}

// Gives -1 both for a camera without a group and for a group name missing from the list; rebuild
// adds such names first.
int CameraLister::groupIndexOf(const CameraBookmark& camera) const {
    if (camera.group.empty()) return -1;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (text_case::equalsIgnoringCase(groups[g].name, camera.group)) return static_cast<int>(g);
    return -1;
}

// Builds one text of the stored order and the shown rows. Camera A without a group and B in group
// G give " list=A|B rows=A@0|#G@134|B@164", where # marks a header and the number after @ is the
// row's top.
void CameraLister::logOrder(const std::string& reason, std::int64_t moved, std::int64_t previous) {
    std::string list = " list=";
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (i) list += '|';
        list += cameras[i].name;
    }
    list += " rows=";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) list += '|';
        const CameraListerRow& row = rows[r];
        if (row.isGroup) {
            list += '#';
            // The rows can be older than the lists, so an index past the end is written as an
            // empty name.
            list += row.index < groups.size() ? groups[row.index].name : std::string();
        } else {
            list += row.index < cameras.size() ? cameras[row.index].name : std::string();
        }
        list += '@' + std::to_string(row.top);
    }
    // Each rebuild comes here with the reason "list", and an unchanged order is not written again.
    // Other reasons are always written, and they also renew the text compared against.
    if (reason == "list" && list == lastOrderText) return;
    lastOrderText = list;
    log_stream::Line line("CAMERA ORDER");
    line.field("reason", reason);
    // The moved index is the place after the move, so the name is read there; `previous` is only
    // written as a number.
    if (moved >= 0 && moved < static_cast<std::int64_t>(cameras.size())) {
        const CameraBookmark& camera = cameras[static_cast<std::size_t>(moved)];
        line.text("moved", camera.name).field("from", previous).field("to", moved);
        line.text("group", camera.group.empty() ? std::string("-") : camera.group);
    }
    // The list is first built before its window exists: that line carries the scale the
    // window is made with, the shell's.
    const float windowScale = view.uiScale ? view.uiScale() : globalUiScaleStored() ? globalUiScale() : uiScale(0);
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", static_cast<double>(windowScale));
    line.field("scroll", scroll).field("scale", std::string(scale));
    line.field("enabled", cameraReorderEnabled() ? 1 : 0).field("sorted", sorted ? 1 : 0);
    line.raw(log_stream::escapeValue(list));
    line.write();
}

}  // namespace cameras
