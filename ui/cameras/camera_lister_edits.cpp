// The lister's edits: moving cameras within the list and between groups, the groups
// themselves (add, delete, collapse, rename) and camera names and sizes.

#include <algorithm>
#include <string>

#include "platform/os/text_case.h"
#include "platform/wl/window.h"
#include "ui/cameras/camera_lister.h"
#include "ui/scope_guards.h"

namespace cameras {
namespace {

// A fixed set of ASCII blanks, independent of the locale. Bytes of UTF-8 characters never match,
// so trimming cannot cut into one.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A text of blanks only comes back empty, which the rename functions use as their test for no
// name.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

void informationBeep() { wl::messageBeep(wl::MB_ICONINFORMATION); }

}  // namespace

// In a sorted list the shown order is not the stored one, so a move would have no visible meaning;
// home cameras have their own section at the top.
bool CameraLister::canReorder(std::size_t camera) const {
    return cameraReorderEnabled() && !sorted && camera < cameras.size() && !isHomeCamera(cameras[camera]);
}

// Searches the shown rows, not the stored list, so cameras left out by a search or filter are
// stepped over. The neighbour's index can therefore be far from the camera's own.
std::int64_t CameraLister::reorderNeighbour(std::size_t camera, int direction) const {
    const std::optional<std::size_t> row = rowOfCamera(camera);
    if (!row) return -1;
    // Tests the edges before the index is computed, since subtracting 1 from row 0 would wrap
    // around. A direction of 0 counts as down.
    if (direction < 0 ? *row == 0 : *row + 1 >= rows.size()) return -1;
    const CameraListerRow& next = rows[direction < 0 ? *row - 1 : *row + 1];
    if (next.isGroup || next.index >= cameras.size()) return -1;
    const CameraBookmark& neighbour = cameras[next.index];
    // Home cameras need their own test: without a group they have index -1, just like the cameras
    // listed below them.
    if (isHomeCamera(neighbour) || groupIndexOf(neighbour) != groupIndexOf(cameras[camera])) return -1;
    return static_cast<std::int64_t>(next.index);
}

// `position` is a gap in the stored list as it stands before the camera is taken out. In A B C D,
// moving camera 0 to position 3 gives B C A D with the camera now at 2; moving camera 3 to
// position 1 gives A D B C.
void CameraLister::moveCamera(std::size_t camera, std::int64_t group, std::size_t position,
                              const std::string& reason) {
    if (camera >= cameras.size() || group < -1 || group >= static_cast<std::int64_t>(groups.size())) return;
    const std::string target = group >= 0 ? groups[static_cast<std::size_t>(group)].name : std::string();
    // Compared exactly, so a camera naming "day" takes over the spelling of the group "Day".
    const bool groupDue = cameras[camera].group != target;
    position = std::min(position, cameras.size());
    // The gaps directly before and after the camera both leave it where it is.
    const bool positionDue = position != camera && position != camera + 1;
    std::size_t moved = camera;
    if (groupDue || positionDue) {
        {
            // The step opens before the first change, and the guard closes it at the end of this
            // block, ahead of the callbacks and the rebuild.
            beginUndoStep("Move camera", false, 0);
            UndoBracketGuard close;
            if (groupDue) cameras[camera].group = target;
            if (positionDue) {
                CameraBookmark element = std::move(cameras[camera]);
                cameras.erase(cameras.begin() + static_cast<std::ptrdiff_t>(camera));
                // Taking the camera out moves everything behind it down by one, so a target
                // further on shrinks by one too.
                moved = camera < position ? position - 1 : position;
                cameras.insert(cameras.begin() + static_cast<std::ptrdiff_t>(moved), std::move(element));
            }
        }
        // The active card follows the cameras it stood on.
        const std::int64_t from = static_cast<std::int64_t>(camera), to = static_cast<std::int64_t>(moved);
        // The index must keep pointing at the same camera. A move from 0 to 2 turns an active 1
        // into 0; a move from 3 to 1 turns an active 1 into 2.
        if (activeCamera == from) {
            activeCamera = to;
        } else if (from < to && activeCamera > from && activeCamera <= to) {
            --activeCamera;
        } else if (to < from && activeCamera >= to && activeCamera < from) {
            ++activeCamera;
        }
        if (moved != camera && onCameraMoved) onCameraMoved(camera, moved);
        // The target group is opened before the rebuild, so that the moved card has a row to
        // scroll to.
        if (group >= 0) groups[static_cast<std::size_t>(group)].collapsed = false;
        rebuild();
        scrollCameraIntoView(moved);
    }
    // Written even if nothing moved, with both indices equal, and after the rebuild so that the
    // logged rows are the new ones.
    logOrder(reason, static_cast<std::int64_t>(moved), static_cast<std::int64_t>(camera));
}

bool CameraLister::moveActiveCamera(int direction, const std::string& reason) {
    const std::optional<std::size_t> active = activeIndex();
    if (!active || !canReorder(*active)) {
        // The beep tells the user that the active card cannot move; with no active card, or with
        // reordering switched off, the refusal is silent.
        if (active && cameraReorderEnabled()) informationBeep();
        return false;
    }
    const std::int64_t neighbour = reorderNeighbour(*active, direction);
    if (neighbour < 0) {
        informationBeep();
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(neighbour);
    // Moving up inserts in front of the neighbour, moving down behind it: with the active card at
    // 1 and its lower neighbour at 4, position 5 puts the card at 4.
    moveCamera(*active, groupIndexOf(cameras[*active]), direction < 0 ? n : n + 1, reason);
    return true;
}

// Changes the membership only; the camera keeps its place in the stored list. A negative group
// takes it out of its group, and no undo step is opened when nothing would change.
void CameraLister::setCameraGroup(std::size_t camera, std::int64_t group) {
    if (camera >= cameras.size() || group >= static_cast<std::int64_t>(groups.size())) return;
    if (group < 0) group = -1;
    const std::string target = group >= 0 ? groups[static_cast<std::size_t>(group)].name : std::string();
    if (cameras[camera].group == target) return;
    {
        beginUndoStep(group < 0 ? "Remove camera from group" : "Move camera to group", false, 0);
        UndoBracketGuard close;
        cameras[camera].group = target;
    }
    if (group >= 0) groups[static_cast<std::size_t>(group)].collapsed = false;
    rebuild();
    scrollCameraIntoView(camera);
}

std::size_t CameraLister::addGroup() {
    CameraGroup group;
    group.name = nextCameraGroupName(groups);
    groups.push_back(std::move(group));
    rebuild();
    return groups.size() - 1;
}

void CameraLister::deleteGroup(std::size_t group) {
    if (group >= groups.size()) return;
    // Copied, because the name is still needed after the group has been erased.
    const std::string name = groups[group].name;
    {
        // The group record leaves inside the step, so that undo brings back its scene
        // states and look along with its cameras.
        beginUndoStep("Delete camera group", false, 0);
        UndoBracketGuard close;
        // The members must lose the name before the next rebuild, which would otherwise add the
        // deleted group again from their records.
        for (CameraBookmark& camera : cameras)
            if (text_case::equalsIgnoringCase(camera.group, name)) camera.group.clear();
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(group));
    }
    // An empty new name tells the listener that the group is gone.
    if (onGroupRenamed) onGroupRenamed(name, std::string());
    rebuild();
}

void CameraLister::setAllGroupsCollapsed(bool collapsed) {
    for (CameraGroup& group : groups) group.collapsed = collapsed;
    rebuild();
}

void CameraLister::toggleGroupCollapsed(std::size_t group) {
    if (group >= groups.size()) return;
    groups[group].collapsed = !groups[group].collapsed;
    rebuild();
}

// False means the text was refused: blank, or already used by another group. An unchanged name
// counts as success but opens no undo step. The rows are not rebuilt here; they hold the group's
// index, which a rename does not change.
bool CameraLister::commitGroupRename(std::size_t group, const std::string& text) {
    if (group >= groups.size()) return false;
    const std::string name = trimmed(text);
    if (name.empty()) return false;
    // The group itself is left out of the comparison, so a change of case alone, "day" to "Day",
    // is accepted.
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (g != group && text_case::equalsIgnoringCase(groups[g].name, name)) return false;
    const std::string old = groups[group].name;
    if (name == old) return true;
    beginUndoStep("Rename camera group", false, 0);
    UndoBracketGuard close;
    // Cameras refer to their group by name, so the members are renamed together with it; one left
    // behind would bring the old group back at the next rebuild.
    for (CameraBookmark& camera : cameras)
        if (text_case::equalsIgnoringCase(camera.group, old)) camera.group = name;
    groups[group].name = name;
    // Runs while the undo step is still open, because the guard lives until the function returns.
    if (onGroupRenamed) onGroupRenamed(old, name);
    return true;
}

// Trimming only serves the test for a blank name; the text is stored as typed. Searching backwards
// from position 0 matches "[Home]" at the very start only, so "Left [Home]" is allowed. Names must
// differ by more than case.
bool CameraLister::commitCameraRename(std::size_t camera, const std::string& text) {
    if (camera >= cameras.size() || trimmed(text).empty() || text.rfind("[Home]", 0) == 0) return false;
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (i != camera && text_case::equalsIgnoringCase(cameras[i].name, text)) return false;
    beginUndoStep("Rename camera", false, 0);
    UndoBracketGuard close;
    cameras[camera].name = text;
    return true;
}

void CameraLister::setCameraResolution(std::size_t camera, std::uint32_t width, std::uint32_t height) {
    if (camera >= cameras.size()) return;
    beginUndoStep("Camera resolution", false, 0);
    // The guard lives to the end of the function, so the rebuild still runs inside the step. A
    // step is opened even if the size stays the same.
    UndoBracketGuard close;
    cameras[camera].outputWidth = width;
    cameras[camera].outputHeight = height;
    rebuild();
}

}  // namespace cameras
