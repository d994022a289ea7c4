/*
 * Converts scene states, per-category state sets and the state overrides of render jobs to and
 * from JSON. A scene state is one record with optional parts; the state sets keep a separate list
 * of such records for each category, plus masters that refer to them by name. On both reading and
 * writing, adoptSceneStates brings the sets in line with the scene states, and on writing the sets
 * are saved only if they differ from what the scene states alone would give. Names are checked for
 * length and duplicates in both directions.
 */
#include "storage/project_json.h"

#include "platform/os/utf8_text.h"

#include <algorithm>
#include <set>

namespace storage {
namespace {

using namespace project_json;

// Shared by scene states, category states, masters and the references from masters to category
// states.
constexpr size_t kMaxNameUnits = 128;

// Must stay in the order of kStateCategories, since both are indexed with the same counter. The
// keys name the category lists and also the references inside a master.
const char* const kCategoryKeys[] = {"environment", "lights", "post", "objects", "materials"};

// Lets writeTransformOverrides do the conversion for a value that holds just one kind of
// transform, then picks out that member. If the member is missing, an empty array is returned, so
// the caller still has something to store.
Json transformEntries(const TransformOverrides& transforms, const char* member) {
    const Json written = writeTransformOverrides(transforms);
    const Json* entries = find(written, member);
    return entries ? *entries : Json::array();
}

// Names are compared exactly, so "Day" and "day" may stand side by side. The caller passes the
// message because scene states and category states share this check.
void checkStateNames(const std::vector<SceneState>& states, const char* message) {
    std::set<std::string> names;
    for (const SceneState& state : states) {
        const size_t length = units(state.name);
        if (length < 1 || length > kMaxNameUnits || !names.insert(state.name).second) fail(message);
    }
}

}  // namespace

// Used for whole scene states and for the states inside a category list. Name and lighting are
// required; the other members are optional.
SceneState readSceneState(const Json& object) {
    asObject(object);
    SceneState state;
    state.name = member(object, "name").get<std::string>();
    if (state.name.empty() || units(state.name) > kMaxNameUnits) fail("Invalid scene state name");
    state.lighting = readLightingObject(member(object, "lighting"));
    if (const Json* lights = find(object, "lights")) state.lights = readLightOverrides(*lights);
    // When the flags are missing, a state covers environment, lights and post but not objects or
    // materials. The writer relies on the last two defaults when it leaves those keys out.
    state.environment = readBool(object, "environment", true);
    state.lightsPart = readBool(object, "lightsPart", true);
    state.post = readBool(object, "post", true);
    state.objectsPart = readBool(object, "objectsPart", false);
    state.materialsPart = readBool(object, "materialsPart", false);
    if (const Json* hidden = find(object, "hiddenObjects")) {
        state.hiddenObjects = readHiddenObjectKeys(*hidden);
        // The keys may come in any order and are put into UTF-16 order here. Plain string order
        // can differ: U+1F600 starts with D83D in UTF-16 and sorts before U+FF5E, but its UTF-8
        // bytes sort after.
        std::sort(state.hiddenObjects.begin(), state.hiddenObjects.end(),
                  [](const std::string& a, const std::string& b) { return utf8_text::compareUtf16(a, b, utf8_text::Repair::eachByte) < 0; });
    }
    if (const Json* materials = find(object, "materials")) state.materials = readMaterialOverrides(*materials);
    if (const Json* assignments = find(object, "assignments")) state.assignments = readMaterialAssignments(*assignments);
    if (const Json* objects = find(object, "objectTransforms")) {
        // normalize works on a whole TransformOverrides, so the list is wrapped in one and moved
        // out afterwards. A present key sets the optional even if the list is empty, which keeps
        // "no changes" apart from "not recorded".
        TransformOverrides transforms;
        transforms.objects = readObjectTransforms(*objects);
        transforms.normalize();
        state.objectTransforms = std::move(transforms.objects);
    }
    if (const Json* lights = find(object, "lightTransforms")) {
        TransformOverrides transforms;
        transforms.lights = readLightTransforms(*lights);
        transforms.normalize();
        state.lightTransforms = std::move(transforms.lights);
    }
    if (const Json* viewer = find(object, "viewerLights")) state.viewerLights = readViewerLights(*viewer);
    return state;
}

Json writeSceneState(const SceneState& state) {
    std::vector<std::string> warnings;  // a state's light rows are cleaned like the project's
    Json object = Json::object();
    object["name"] = state.name;
    object["environment"] = state.environment;
    object["lightsPart"] = state.lightsPart;
    object["post"] = state.post;
    object["lighting"] = writeLightingJson(state.lighting);
    object["lights"] = writeLightOverrides(state.lights, warnings);
    // The hidden objects are saved when the state has them, even if its objects flag is off, so
    // switching the part off does not lose the list. When both are at their defaults the keys are
    // left out.
    if (state.objectsPart || !state.hiddenObjects.empty()) {
        object["objectsPart"] = state.objectsPart;
        object["hiddenObjects"] = writeHiddenObjectKeys(state.hiddenObjects);
    }
    if (state.materialsPart || !state.materials.empty()) {
        object["materialsPart"] = state.materialsPart;
        object["materials"] = writeMaterialOverrides(state.materials);
        if (!state.assignments.empty()) object["assignments"] = writeMaterialAssignments(state.assignments);
    }
    // Tests whether a list was recorded and not whether it has rows: a recorded but empty list is
    // written as an empty array and is read back as recorded.
    if (state.objectTransforms) {
        TransformOverrides transforms;
        transforms.objects = *state.objectTransforms;
        object["objectTransforms"] = transformEntries(transforms, "objects");
    }
    if (state.lightTransforms) {
        TransformOverrides transforms;
        transforms.lights = *state.lightTransforms;
        object["lightTransforms"] = transformEntries(transforms, "lights");
    }
    if (state.viewerLights) object["viewerLights"] = writeViewerLights(*state.viewerLights);
    return object;
}

// Missing categories and a missing masters list are simply left empty. Each list has its own limit
// of kMaxSceneStates.
StateSets readStateSets(const Json& object) {
    asObject(object);
    StateSets sets;
    for (size_t c = 0; c < kStateCategories.size(); ++c) {
        const Json* value = find(object, kCategoryKeys[c]);
        if (!value) continue;
        const Json::array_t& elements = asArray(*value);
        if (elements.size() > kMaxSceneStates) fail("Too many category states");
        // Made anew for each category, so the same name may appear under both "lights" and "post".
        std::set<std::string> names;
        std::vector<SceneState>& list = sets.list(kStateCategories[c]);
        for (const Json& element : elements) {
            SceneState state = readSceneState(element);
            if (!names.insert(state.name).second) fail("Duplicate category state name");
            // The list a state stands in decides what it covers, not the flags stored with it. The
            // flags must be cleared first, or the mark set on the next line would be lost.
            state.clearParts();
            state.carries(kStateCategories[c]) = true;
            list.push_back(std::move(state));
        }
    }
    if (const Json* masters = find(object, "masters")) {
        const Json::array_t& elements = asArray(*masters);
        if (elements.size() > kMaxSceneStates) fail("Too many scene states");
        std::set<std::string> names;
        for (const Json& element : elements) {
            asObject(element);
            MasterState master;
            master.name = member(element, "name").get<std::string>();
            if (master.name.empty() || units(master.name) > kMaxNameUnits) fail("Invalid scene state name");
            if (!names.insert(master.name).second) fail("Duplicate scene state name");
            for (size_t c = 0; c < kStateCategories.size(); ++c) {
                // The writer leaves empty references out, so a master need not name a state for
                // every category.
                std::string reference = readString(element, kCategoryKeys[c]);
                if (units(reference) > kMaxNameUnits) fail("Invalid category state reference");
                master.reference(kStateCategories[c]) = std::move(reference);
            }
            sets.masters.push_back(std::move(master));
        }
    }
    return sets;
}

// Category lists are left out when empty, while the masters array is written every time.
Json writeStateSets(const StateSets& sets) {
    Json object = Json::object();
    for (size_t c = 0; c < kStateCategories.size(); ++c) {
        const std::vector<SceneState>& list = sets.list(kStateCategories[c]);
        if (list.size() > kMaxSceneStates) fail("Too many category states");
        // Runs before the states are converted, so a bad name stops the save early.
        checkStateNames(list, "Invalid or duplicate category state name");
        if (list.empty()) continue;
        Json array = Json::array();
        for (const SceneState& state : list) array.push_back(writeSceneState(state));
        object[kCategoryKeys[c]] = std::move(array);
    }
    // The reader's rules for masters, so that saved state sets always open again.
    if (sets.masters.size() > kMaxSceneStates) fail("Too many scene states");
    std::set<std::string> names;
    Json masters = Json::array();
    for (const MasterState& master : sets.masters) {
        // The insert stands last, so a name is recorded only once it has passed the length tests.
        if (master.name.empty() || units(master.name) > kMaxNameUnits || !names.insert(master.name).second) {
            fail("Invalid or duplicate scene state name");
        }
        Json entry = Json::object();
        entry["name"] = master.name;
        for (size_t c = 0; c < kStateCategories.size(); ++c) {
            const std::string& reference = master.reference(kStateCategories[c]);
            if (units(reference) > kMaxNameUnits) fail("Invalid category state reference");
            if (!reference.empty()) entry[kCategoryKeys[c]] = reference;
        }
        masters.push_back(std::move(entry));
    }
    object["masters"] = std::move(masters);
    return object;
}

// Appends to project.sceneStates, which should therefore be empty before the call. The states are
// read ahead of the sets because the last step needs both.
void readSceneStates(const Json& root, StudioProject& project) {
    if (const Json* states = find(root, "sceneStates")) {
        const Json::array_t& elements = asArray(*states);
        if (elements.size() > kMaxSceneStates) fail("Too many scene states");
        std::set<std::string> names;
        for (const Json& element : elements) {
            SceneState state = readSceneState(element);
            if (!names.insert(state.name).second) fail("Duplicate scene state name");
            project.sceneStates.push_back(std::move(state));
        }
        if (const Json* active = find(root, "activeSceneState")) {
            const double index = asNumber(*active);
            // An unusable index is ignored instead of failing. With three states 2 is taken, while
            // 3, -1 and 1.5 leave activeSceneState as it was.
            if (isWhole(index) && index >= 0 && index < static_cast<double>(project.sceneStates.size())) {
                project.activeSceneState = static_cast<std::int32_t>(index);
            }
        }
    }
    if (const Json* sets = find(root, "stateSets")) project.stateSets = readStateSets(*sets);
    // Runs even if the project has no stateSets key, so that a project holding only scene states
    // gets its sets as well.
    project.stateSets.adoptSceneStates(project.sceneStates);
}

// Works on copies of the states and sets, because the project is const and adoptSceneStates is
// applied again before saving.
void writeSceneStates(Json& root, const StudioProject& project) {
    std::vector<SceneState> states = project.sceneStates;
    StateSets sets = project.stateSets;
    sets.adoptSceneStates(states);
    // Size and names are checked after the adoption, on the lists that are really going to be
    // written.
    if (states.size() > kMaxSceneStates) fail("Too many scene states");
    checkStateNames(states, "Invalid or duplicate scene state name");
    Json array = Json::array();
    for (const SceneState& state : states) array.push_back(writeSceneState(state));
    root["sceneStates"] = std::move(array);
    // The cast to size_t is reached only for indexes of zero or more; a negative one would turn
    // into a huge number. An index outside the list is not saved.
    if (project.activeSceneState >= 0 && static_cast<size_t>(project.activeSceneState) < states.size()) {
        root["activeSceneState"] = project.activeSceneState;
    }
    // Builds the sets that the scene states alone would produce. If they equal the real ones, the
    // stateSets key would add nothing and is left out.
    StateSets split;
    for (const SceneState& state : states) split.addWholeState(state);
    if (!(split == sets)) root["stateSets"] = writeStateSets(sets);
}

// Called by the render queue reader for each job. A key that is missing leaves its field
// untouched.
void readStateParts(const Json& object, RenderJobSpec& job) {
    if (const Json* hidden = find(object, "hiddenObjects")) job.hiddenObjects = readHiddenObjectKeys(*hidden);
    if (const Json* materials = find(object, "materials")) job.materialOverrides = readMaterialOverrides(*materials);
    if (const Json* lights = find(object, "lights")) job.lightOverrides = readLightOverrides(*lights);
    if (const Json* transforms = find(object, "transforms")) job.transformOverrides = readTransformOverrides(*transforms);
}

// Counterpart of readStateParts and must use the same four keys. A field that is set is written
// even if it holds nothing, because an empty override is not the same as none.
void writeStateParts(Json& object, const RenderJobSpec& job) {
    std::vector<std::string> warnings;
    if (job.hiddenObjects) object["hiddenObjects"] = writeHiddenObjectKeys(*job.hiddenObjects);
    if (job.materialOverrides) object["materials"] = writeMaterialOverrides(*job.materialOverrides);
    if (job.lightOverrides) object["lights"] = writeLightOverrides(*job.lightOverrides, warnings);
    if (job.transformOverrides) object["transforms"] = writeTransformOverrides(*job.transformOverrides);
}

}  // namespace storage
