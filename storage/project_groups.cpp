/*
 * Reads and writes the project's camera groups, the state names bound to cameras and groups, and
 * the choice of cameras to render. The readers throw on the first bad value, and the writers apply
 * the same limits so that what is saved opens again. One table of member pointers drives the state
 * names of groups and cameras, so both directions share their keys. Group names are compared
 * without regard to case, and a group that only a camera mentions joins the list when groups are
 * written.
 */
#include "storage/project_json.h"
#include "platform/os/text_case.h"

namespace storage {
namespace {

using namespace project_json;

// Counted by units() in UTF-16 units, not bytes: 128 letters that take two bytes each in UTF-8
// still fit.
constexpr size_t kMaxNameUnits = 128;
constexpr size_t kMaxExclusions = 1024;

// ASCII white space only. Bytes of a multi-byte UTF-8 character never match, so a no-break space
// at the end of a name passes.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One kind of state: its JSON key and where a group and a camera bookmark hold it. A null camera
// pointer marks a state that this table does not read or write for cameras; test it before use,
// because applying a null member pointer is undefined.
struct StateName {
    const char* key;
    std::string CameraGroup::*group;
    std::string CameraBookmark::*camera;
};
// A row added here is read and written for groups with no further change, and for cameras too when
// its last pointer is set.
const StateName kGroupStates[] = {{"sceneState", &CameraGroup::sceneState, nullptr},
                                  {"lightingState", &CameraGroup::lightingState, &CameraBookmark::lightingState},
                                  {"layoutState", &CameraGroup::layoutState, &CameraBookmark::layoutState},
                                  {"materialsState", &CameraGroup::materialsState, &CameraBookmark::materialsState}};

// "Hall" and "hall" count as the same group, so a list may hold only one of them.
bool hasGroupNamed(const std::vector<CameraGroup>& groups, const std::string& name) {
    for (const CameraGroup& group : groups) {
        if (text_case::equalsIgnoringCase(group.name, name)) return true;
    }
    return false;
}

}  // namespace

// An empty result means the member is absent, because a name that is present but empty is refused.
// Callers rely on that to tell the two apart. A member that is not a string, null included, throws
// the JSON library's type error instead.
std::string readCameraGroupName(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return {};
    std::string name = value->get<std::string>();
    // The empty test has to come first: front() and back() are undefined on an empty string.
    if (name.empty() || units(name) > kMaxNameUnits || isWhiteSpace(name.front()) || isWhiteSpace(name.back())) {
        fail("Invalid camera group name");
    }
    return name;
}

// Touches only the states the object names; for an absent key the bookmark keeps the value it came
// with.
void readCameraViewStates(const Json& object, CameraBookmark& bookmark) {
    for (const StateName& state : kGroupStates) {
        if (!state.camera) continue;
        if (const Json* value = find(object, state.key)) {
            std::string name = value->get<std::string>();
            if (name.empty() || units(name) > kMaxNameUnits) fail("Invalid camera view state");
            bookmark.*state.camera = std::move(name);
        }
    }
}

void writeCameraViewStates(Json& object, const CameraBookmark& bookmark) {
    for (const StateName& state : kGroupStates) {
        if (!state.camera) continue;
        const std::string& name = bookmark.*state.camera;
        if (units(name) > kMaxNameUnits) fail("Invalid camera view state");
        // An empty name means no state and is left out, since the reader refuses an empty string.
        if (!name.empty()) object[state.key] = name;
    }
}

// Keeps the order of the array. Any fault throws, so a caller never gets a partial list.
std::vector<CameraGroup> readCameraGroups(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxProjectCameraGroups) fail("Too many camera groups");
    std::vector<CameraGroup> groups;
    for (const Json& element : elements) {
        asObject(element);
        CameraGroup group;
        group.name = readCameraGroupName(element, "name");
        group.collapsed = readBool(element, "collapsed", false);
        // A missing name comes back empty from readCameraGroupName, and for a group the name is
        // required.
        if (group.name.empty()) fail("Invalid camera group name");
        for (const StateName& state : kGroupStates) {
            if (const Json* value = find(element, state.key)) {
                std::string name = value->get<std::string>();
                if (name.empty() || units(name) > kMaxNameUnits) fail("Invalid camera group state");
                group.*state.group = std::move(name);
            }
        }
        readViewOverrides(element, group.viewOverrides);
        // Checked before the group is added, or it would match itself.
        if (hasGroupNamed(groups, group.name)) fail("Duplicate camera group name");
        groups.push_back(std::move(group));
    }
    return groups;
}

// Appends a group for each camera's group name that the list lacks. Existing entries keep their
// places and new ones follow in camera order. The test runs against the growing list, so cameras
// in "Hall" and "hall" add one group, spelled as the first camera has it.
void collectCameraBoundNames(std::vector<CameraGroup>& groups, const std::vector<CameraBookmark>& cameras) {
    for (const CameraBookmark& camera : cameras) {
        if (camera.group.empty() || hasGroupNamed(groups, camera.group)) continue;
        CameraGroup group;
        group.name = camera.group;
        groups.push_back(std::move(group));
    }
}

Json writeCameraGroups(const std::vector<CameraGroup>& projectGroups, const std::vector<CameraBookmark>& cameras) {
    // A copy, so that groups added for cameras do not appear in the caller's record. They do count
    // towards the limit tested below.
    std::vector<CameraGroup> groups = projectGroups;
    collectCameraBoundNames(groups, cameras);
    if (groups.size() > kMaxProjectCameraGroups) fail("Too many camera groups");
    Json array = Json::array();
    for (size_t i = 0; i < groups.size(); ++i) {
        const CameraGroup& group = groups[i];
        // The reader's whole rule (white space at either end included), so the group opens again.
        Json probe = Json::object();
        probe["name"] = group.name;
        try {
            readCameraGroupName(probe, "name");
        } catch (const std::runtime_error&) {
            fail("Invalid camera group name");
        }
        // Looks only at earlier groups, so each pair is compared once. This catches duplicates
        // already in the record; those added for cameras were checked on entry.
        for (size_t j = 0; j < i; ++j) {
            if (text_case::equalsIgnoringCase(groups[j].name, group.name)) fail("Duplicate camera group name");
        }
        Json object = Json::object();
        object["name"] = group.name;
        if (group.collapsed) object["collapsed"] = true;
        for (const StateName& state : kGroupStates) {
            const std::string& name = group.*state.group;
            if (units(name) > kMaxNameUnits) fail("Invalid camera group state");
            if (!name.empty()) object[state.key] = name;
        }
        writeViewOverrides(object, group.viewOverrides);
        array.push_back(std::move(object));
    }
    // Null in place of an empty array tells the caller that there is nothing to store.
    return array.empty() ? Json() : array;
}

// The group name is read only when the source is "group", while exclusions are read for every
// source.
RenderCameras readRenderCameras(const Json& object) {
    asObject(object);
    RenderCameras cameras;
    const std::string source = readString(object, "source", "current");
    if (source == "all") {
        cameras.source = static_cast<std::int32_t>(RenderCameraSource::All);
    } else if (source == "group") {
        cameras.group = readCameraGroupName(object, "group");
        // A "group" source without a name falls back to the current view.
        cameras.source = static_cast<std::int32_t>(cameras.group.empty() ? RenderCameraSource::Current : RenderCameraSource::Group);
    } else if (source != "current") {
        fail("Invalid render camera source");
    }
    if (const Json* exclude = find(object, "exclude")) {
        for (const Json& element : asArray(*exclude)) {
            // The count is tested before the addition, so 1024 names are accepted and the 1025th
            // fails.
            if (!element.is_string() || cameras.exclusions.size() >= kMaxExclusions) fail("Invalid render camera exclusion");
            std::string name = element.get<std::string>();
            if (name.empty() || units(name) > kMaxNameUnits) fail("Invalid render camera exclusion");
            cameras.exclusions.push_back(std::move(name));
        }
    }
    return cameras;
}

Json writeRenderCameras(const RenderCameras& cameras) {
    const auto source = static_cast<RenderCameraSource>(cameras.source);
    const bool isGroup = source == RenderCameraSource::Group;
    // The current view without exclusions is what the reader assumes anyway, so it is not written.
    // A nameless group counts only if it has exclusions, and a source value outside the three
    // known ones is never written.
    const bool write = source == RenderCameraSource::All || (source == RenderCameraSource::Current && !cameras.exclusions.empty()) ||
                       (isGroup && (!cameras.group.empty() || !cameras.exclusions.empty()));
    if (!write) return Json();
    // Applies to every source that gets written, so an overlong name left in the record fails even
    // when the source is All.
    if (units(cameras.group) > kMaxNameUnits) fail("Invalid render camera group");
    // What the reader refuses is refused here too: a bad group name, too many exclusions.
    if (isGroup && !cameras.group.empty()) {
        Json probe = Json::object();
        probe["group"] = cameras.group;
        // The reader's error is replaced because its message speaks of a camera group, not of the
        // render selection.
        try {
            readCameraGroupName(probe, "group");
        } catch (const std::runtime_error&) {
            fail("Invalid render camera group");
        }
    }
    if (cameras.exclusions.size() > kMaxExclusions) fail("Invalid render camera exclusion");
    Json object = Json::object();
    // A group selection without a name is written as the current view, which is how it reads back.
    object["source"] = source == RenderCameraSource::All ? "all" : (isGroup && !cameras.group.empty()) ? "group" : "current";
    if (!cameras.exclusions.empty()) {
        Json exclude = Json::array();
        for (const std::string& name : cameras.exclusions) {
            if (name.empty() || units(name) > kMaxNameUnits) fail("Invalid render camera exclusion");
            exclude.push_back(name);
        }
        object["exclude"] = std::move(exclude);
    }
    if (isGroup && !cameras.group.empty()) object["group"] = cameras.group;
    return object;
}

}  // namespace storage
