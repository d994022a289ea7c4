/*
 * Finds which keys differ between two snapshots and moves the values of single keys between
 * snapshots and value records. The usual path is a diff that yields keys, then a capture that
 * takes those keys' values out of a snapshot; the copy functions move one key at a time. The code
 * splits keys into lighting words, handled as 32-bit patterns, and structured parts, handled by a
 * pair of switches. A new part needs a case in both switches, since their defaults silently report
 * it as unchanged and copy nothing.
 */
#include "ui/states/undo_snapshot.h"

#include <bit>
#include <cstddef>


namespace {

// The two ranges touch but do not overlap: 262 is the last word, 263 the first part. A key outside
// both, such as -1 or 278, is ignored by the functions that test with these.
bool isWord(int key) { return key >= 0 && key <= undo_key::kLastWord; }
bool isPart(int key) { return key >= undo_key::kFirstPart && key <= undo_key::kLastPart; }
// Key 263 gives bit 0 and key 277 bit 14, so fifteen parts fit the 32-bit mask. Test with isPart
// first: a key below 263 would make the shift count huge, which is undefined.
std::uint32_t partBit(int key) { return 1u << static_cast<unsigned>(key - undo_key::kFirstPart); }

// Comparing raw bits makes the test exact: for a word holding a float, 0.0 and -0.0 count as
// different, while a NaN equals an identical NaN. The key is not range-checked here, so it must be
// a word.
std::uint32_t wordBits(const LightingSettings& settings, int key) {
    return std::bit_cast<std::uint32_t>(settings.words[static_cast<std::size_t>(key)]);
}

template <class T>
const std::vector<T>& items(const SharedList<T>& list) {
    // A null list reads as an empty one. The static vector gives the returned reference something
    // that outlives the call.
    static const std::vector<T> none;
    return list ? *list : none;
}

// A list both sides share is equal without a look at its elements.
template <class T, class Same>
bool sameList(const SharedList<T>& a, const SharedList<T>& b, Same same) {
    if (a == b) return true;
    const std::vector<T>& x = items(a);
    const std::vector<T>& y = items(b);
    // Equal sizes keep the index below within both lists. Elements are compared by position, so
    // the same elements in another order count as a change.
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
    return true;
}

template <class T>
bool sameList(const SharedList<T>& a, const SharedList<T>& b) {
    return sameList(a, b, [](const T& x, const T& y) { return x == y; });
}

bool sameTransforms(const std::shared_ptr<const TransformOverrides>& a,
                    const std::shared_ptr<const TransformOverrides>& b) {
    if (a == b) return true;
    // A null pointer stands for no overrides, so null and an allocated but empty set compare
    // equal.
    static const TransformOverrides none;
    const TransformOverrides& x = a ? *a : none;
    const TransformOverrides& y = b ? *b : none;
    // Key, id, source and the twelve numbers by ordinary float equality, as the gizmo's store
    // compares them.
    return x == y;
}

bool sameMaterialLister(const UndoMaterialLister& a, const UndoMaterialLister& b) {
    return sameList(a.rows, b.rows) && sameList(a.assignments, b.assignments);
}

bool sameSceneStates(const UndoSceneStates& a, const UndoSceneStates& b) {
    if (a.active != b.active || items(a.states).size() != items(b.states).size()) return false;
    // Null sets compare as the shared empty ones. The pointer test comes first to spare the deep
    // comparison when both snapshots share their sets.
    if (a.sets != b.sets && !(*(a.sets ? a.sets : emptyStateSets()) == *(b.sets ? b.sets : emptyStateSets()))) return false;
    return sameList(a.states, b.states, sameSceneState);
}

// Folding a group therefore yields no key by itself. The flag is still copied along with the list,
// and applyUndoSnapshot replaces it with the live one for groups whose name still exists.
bool sameCameraGroup(const CameraGroup& a, const CameraGroup& b) {
    // The collapsed flag is how the list looks, not an edit.
    return a.name == b.name && a.sceneState == b.sceneState && a.lightingState == b.lightingState &&
           a.layoutState == b.layoutState && a.materialsState == b.materialsState &&
           sameViewOverrides(a.viewOverrides, b.viewOverrides);
}

bool sameActiveLook(const ActiveViewLook& a, const ActiveViewLook& b) {
    return a.perCameraLooks == b.perCameraLooks && a.cameraName == b.cameraName && a.cameraIndex == b.cameraIndex &&
           sameViewOverrides(a.look, b.look);
}

bool samePart(const UndoParts& a, const UndoParts& b, int key) {
    using namespace undo_key;
    switch (key) {
        case kCameraRoll: return std::bit_cast<std::uint32_t>(a.cameraRoll) == std::bit_cast<std::uint32_t>(b.cameraRoll);
        case kCameraView: return a.cameraView == b.cameraView;
        case kSunPosition: return a.sunPosition == b.sunPosition;
        case kRenderSettings: return a.renderSettings == b.renderSettings;
        case kLightLister: return sameList(a.lightLister, b.lightLister);
        case kViewerLights: return sameList(a.viewerLights, b.viewerLights);
        case kSceneStates: return sameSceneStates(a.sceneStates, b.sceneStates);
        case kCameraCards: return sameList(a.cameraCards, b.cameraCards, sameCameraCard);
        case kMaterial: return sameList(a.materials, b.materials);
        case kExposureMode: return a.exposureNone == b.exposureNone;
        // Relies on the ids being in ascending order: {3, 7} against {7, 3} would be reported as a
        // change.
        case kObjectVisibility: return sameList(a.hiddenObjects, b.hiddenObjects);
        case kTransform: return sameTransforms(a.transforms, b.transforms);
        case kMaterialLister: return sameMaterialLister(a.materialLister, b.materialLister);
        case kCameraGroups: return sameList(a.cameraGroups, b.cameraGroups, sameCameraGroup);
        case kCameraEnvironment: return sameActiveLook(a.activeLook, b.activeLook);
        default: return true;
    }
}

// Copies one part; list parts share the source's list.
void copyPart(UndoParts& to, const UndoParts& from, int key) {
    using namespace undo_key;
    // Assigning a list part copies only the pointer, so a record keeps the list alive after the
    // snapshot it came from is gone. This is sound because the lists are const.
    switch (key) {
        case kCameraRoll: to.cameraRoll = from.cameraRoll; break;
        case kCameraView: to.cameraView = from.cameraView; break;
        case kSunPosition: to.sunPosition = from.sunPosition; break;
        case kRenderSettings: to.renderSettings = from.renderSettings; break;
        case kLightLister: to.lightLister = from.lightLister; break;
        case kViewerLights: to.viewerLights = from.viewerLights; break;
        case kSceneStates: to.sceneStates = from.sceneStates; break;
        case kCameraCards: to.cameraCards = from.cameraCards; break;
        case kMaterial: to.materials = from.materials; break;
        case kExposureMode: to.exposureNone = from.exposureNone; break;
        case kObjectVisibility: to.hiddenObjects = from.hiddenObjects; break;
        case kTransform: to.transforms = from.transforms; break;
        case kMaterialLister: to.materialLister = from.materialLister; break;
        case kCameraGroups: to.cameraGroups = from.cameraGroups; break;
        case kCameraEnvironment: to.activeLook = from.activeLook; break;
        default: break;
    }
}

// The values an erased part falls back to. They are the struct defaults, not zeros: an erased
// render settings part has its viewport denoiser on.
const UndoParts& emptyParts() {
    static const UndoParts parts;
    return parts;
}

}  // namespace

bool UndoValues::has(int key) const {
    if (isWord(key)) return words.contains(key);
    return isPart(key) && (present & partBit(key)) != 0;
}

void UndoValues::erase(int key) {
    if (isWord(key)) {
        words.erase(key);
    } else if (isPart(key)) {
        // Copying the default drops this record's hold on the shared list. The bit has to be
        // cleared as well, because has() looks only at the bit and an empty list is a valid
        // recorded value.
        copyPart(parts, emptyParts(), key);
        present &= ~partBit(key);
    }
}

bool sameViewOverrides(const ViewOverrides& a, const ViewOverrides& b) {
    // Having an override and having none is a difference in itself. This test also guarantees that
    // b holds a value wherever a does, which the dereferences below depend on.
    if (a.environment.has_value() != b.environment.has_value() || a.post.has_value() != b.post.has_value())
        return false;
    if (a.environment && !(lighting::equalWords(a.environment->lighting, b.environment->lighting,
                                                lighting::kEnvironmentWords) &&
                           a.environment->sun == b.environment->sun))
        return false;
    // The look words are the post words followed by the camera-exposure words 59 to 62.
    return !a.post || lighting::equalWords(*a.post, *b.post, lighting::kLookWords);
}

// A field added to CameraBookmark must be added here too, or diffUndoSnapshots will not report a
// change to that field alone.
bool sameCameraCard(const CameraBookmark& a, const CameraBookmark& b) {
    // Every field but the thumbnail, which snapshots do not keep.
    return a.name == b.name && a.camera == b.camera && a.fieldOfView == b.fieldOfView && a.hasLens == b.hasLens &&
           a.lens == b.lens && a.outputWidth == b.outputWidth && a.outputHeight == b.outputHeight &&
           a.sceneState == b.sceneState && a.source == b.source && a.group == b.group &&
           a.lightingState == b.lightingState && a.layoutState == b.layoutState &&
           a.materialsState == b.materialsState && a.hasDepthOfField == b.hasDepthOfField &&
           a.depthOfField == b.depthOfField && a.filmWidth == b.filmWidth && a.hidden == b.hidden &&
           a.hostId == b.hostId && sameViewOverrides(a.viewOverrides, b.viewOverrides);
}

bool sameSceneState(const SceneState& a, const SceneState& b) {
    // Member by member, the settings block bit for bit.
    return a == b;
}

std::vector<int> diffUndoSnapshots(const UndoSnapshot& before, const UndoSnapshot& after, bool includeCameraView) {
    std::vector<int> keys;
    for (int word = 0; word <= undo_key::kLastWord; ++word)
        if (wordBits(before.settings, word) != wordBits(after.settings, word)) keys.push_back(word);
    for (int key = undo_key::kFirstPart; key <= undo_key::kLastPart; ++key) {
        // Only the view is optional; a changed roll (263) or camera environment (277) is reported
        // either way.
        if (key == undo_key::kCameraView && !includeCameraView) continue;
        if (!samePart(before.parts, after.parts, key)) keys.push_back(key);
    }
    return keys;
}

UndoValues captureUndoValues(const UndoSnapshot& snapshot, const std::vector<int>& keys) {
    UndoValues values;
    for (int key : keys) {
        if (isWord(key)) {
            values.words[key] = wordBits(snapshot.settings, key);
        } else if (isPart(key)) {
            copyPart(values.parts, snapshot.parts, key);
            // The bit is set even when the value equals the default, so an emptied light list is
            // recorded as something to restore. Keys {5, 265} give one map entry for word 5 and a
            // mask of 4.
            values.present |= partBit(key);
        }
    }
    return values;
}

void copyUndoValue(UndoValues& destination, const UndoValues& source, int key) {
    if (isWord(key)) {
        const auto found = source.words.find(key);
        // A word the source lacks leaves the destination's own value standing, unlike a part,
        // which is cleared below.
        if (found != source.words.end()) destination.words[key] = found->second;
    } else if (isPart(key)) {
        // Without this branch the copy below would mark a default value as present, and a restore
        // would write it into the studio.
        if (!source.has(key)) {
            destination.erase(key);
            return;
        }
        copyPart(destination.parts, source.parts, key);
        destination.present |= partBit(key);
    }
}

// Snapshots hold a value for every key, so no presence is tracked here. A key that is neither word
// nor part ends in copyPart's default and changes nothing.
void copySnapshotKey(UndoSnapshot& destination, const UndoSnapshot& source, int key) {
    if (isWord(key))
        destination.settings.words[static_cast<std::size_t>(key)] = source.settings.words[static_cast<std::size_t>(key)];
    else
        copyPart(destination.parts, source.parts, key);
}
