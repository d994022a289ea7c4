#pragma once
// The camera lister's model: the rows the lister shows (home cameras, cameras without a
// group, then each group with a header), search, filter and sort, the active card and its
// modified flag, moving cameras and editing groups, the texts of a card and the order log
// "CAMERA ORDER". It works by reference on the studio's saved cameras and groups and never
// owns them. The window (camera_lister_window.*) paints the rows, takes the input and fills
// `view`; without a window the model works alone (tests). UI thread only.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/scene_state.h"
#include "platform/wl/wl_types.h"
#include "ui/cameras/camera_card_texts.h"

namespace cameras {

inline constexpr std::int32_t kCameraRowHeight = 134;
inline constexpr std::int32_t kGroupRowHeight = 30;
inline constexpr std::size_t kMaxSearchUnits = 129;
// The card command message the lister sends its parent (code in wParam, camera or group
// index in lParam); the shell runs it through runCameraCardCommand in an undo step.
inline constexpr std::uint32_t kCameraCardMessage = wl::WM_APP + 25;

struct CameraListerRow {
    bool isGroup = false;
    std::uint64_t index = 0;  // camera index into cameras, or group index into groups
    std::int32_t top = 0;     // y in the scrolled content, first row at 0
    std::int32_t height = 0;  // kCameraRowHeight or kGroupRowHeight
};

enum class CameraListerFilter : int { all = 0, home = 1, saved = 2, imported = 3 };
// "All cameras", "Home camera", "Saved cameras", "Imported cameras".
const char* cameraListerFilterText(CameraListerFilter filter);

// What the window does for the model; every member may be empty (no window).
struct CameraListerView {
    // The rows changed: empty the thumbnail cache, lay out and repaint.
    std::function<void()> rowsChanged;
    std::function<void()> repaint;
    // Scrolls the row (an index into rows) into view and lays out.
    std::function<void(std::size_t row)> scrollRowIntoView;
    // The search text was emptied by the model: the search box follows.
    std::function<void()> searchCleared;
    // The window's UI scale (1 without a window).
    std::function<float()> uiScale;
};

// The drag of a card (the window's input keeps it).
struct CameraListerDrag {
    bool mouseDown = false;
    bool dragging = false;
    bool outside = false;
    wl::Point pressPoint{};
    wl::Point pointerPoint{};
    std::int64_t source = -1;
    std::int64_t dropGroup = -2;  // -2 none, -1 no group
    bool reorder = false;
    std::int64_t insertionIndex = -1;
    std::int32_t indicatorY = std::numeric_limits<std::int32_t>::min();
    wl::WindowHandle refocus = 0;
    // The scrollbar thumb.
    bool thumbDragging = false;
    std::int32_t thumbPressY = 0;
    std::int32_t thumbPressScroll = 0;
};

class CameraLister {
public:
    // Over the studio's cameras and groups (both outlive the lister).
    CameraLister(std::vector<CameraBookmark>& cameras, std::vector<CameraGroup>& groups);

    // --- Rows ---
    void rebuild();
    // Stores the search text (at most 129 characters) and rebuilds.
    void setSearchText(const std::string& text);
    void setSorted(bool on);
    void setFilter(CameraListerFilter filter);
    // The row of a camera or of a group's header, or none.
    std::optional<std::size_t> rowOfCamera(std::size_t camera) const;
    std::optional<std::size_t> rowOfGroup(std::size_t group) const;

    // --- The active card ---
    void setActiveCamera(std::int64_t camera);
    void onLiveCameraChanged(const CameraState& camera, float fieldOfView);
    // Clears the filter and the search, expands the camera's group, rebuilds, makes it active
    // and scrolls its row into view.
    void selectCamera(std::size_t camera);
    // The active camera as a saved camera's index, else none.
    std::optional<std::size_t> activeIndex() const;

    // --- Order and groups ---
    int groupIndexOf(const CameraBookmark& camera) const;
    bool canReorder(std::size_t camera) const;
    // The camera of the row directly above (direction < 0) or below in the same group, else -1.
    std::int64_t reorderNeighbour(std::size_t camera, int direction) const;
    void moveCamera(std::size_t camera, std::int64_t group, std::size_t position, const std::string& reason);
    bool moveActiveCamera(int direction, const std::string& reason);
    void setCameraGroup(std::size_t camera, std::int64_t group);
    std::size_t addGroup();
    void deleteGroup(std::size_t group);
    void setAllGroupsCollapsed(bool collapsed);
    void toggleGroupCollapsed(std::size_t group);
    bool commitGroupRename(std::size_t group, const std::string& text);
    bool commitCameraRename(std::size_t camera, const std::string& text);
    void setCameraResolution(std::size_t camera, std::uint32_t width, std::uint32_t height);

    // Writes "CAMERA ORDER reason=..."; `moved` and `previous` are -1 for none.
    void logOrder(const std::string& reason, std::int64_t moved, std::int64_t previous);

    // --- State (read by the window and the studio) ---
    std::vector<CameraBookmark>& cameras;
    std::vector<CameraGroup>& groups;
    const std::vector<SceneState>* sceneStates = nullptr;  // null counts as none
    std::vector<CameraListerRow> rows;
    std::vector<std::size_t> visibleOrder;  // the camera of each camera row, in row order
    std::int32_t contentHeight = 0;
    std::int64_t activeCamera = -1;
    bool modified = false;
    CameraState liveCamera{};
    float liveFieldOfView = 45.0f;
    std::string searchText;
    bool sorted = false;
    CameraListerFilter filter = CameraListerFilter::all;
    std::int32_t scroll = 0;
    std::string lastOrderText;

    // --- The window's members (set and used by camera_lister_window.*) ---
    wl::WindowHandle window = 0;
    wl::WindowHandle searchEdit = 0;
    wl::WindowHandle renameEdit = 0;
    std::int64_t renamingCamera = -1;
    std::int64_t renamingGroup = -1;
    bool renameActive = false;
    CameraListerDrag drag;
    wl::Point groupChipAnchor{};
    CameraListerView view;

    // --- Callbacks of the studio ---
    std::function<void(std::size_t camera, wl::Point screen, bool released)> dragOutHandler;
    std::function<std::string()> sendToHostLabel;
    std::function<void(std::size_t from, std::size_t to)> onCameraMoved;
    std::function<void(const std::string& oldName, const std::string& newName)> onGroupRenamed;
    std::function<bool()> looksShown;
    std::function<void()> onActiveChanged;

private:
    bool modifiedNow() const;
    void scrollCameraIntoView(std::size_t camera);
};

// Whether camera reordering is on: false only when HALCYTE_CAMERA_REORDER begins with "0" and
// has at most three characters. Read once.
bool cameraReorderEnabled();
bool cameraReorderFromValue(const char* value);

}  // namespace cameras
