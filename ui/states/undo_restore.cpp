// Taking the live studio as an undo snapshot, and writing an undo record's values back:
// settings words first, then the camera, the sun, render settings, lights, scene states,
// cameras and groups, the look, materials, exposure mode, visibility, transforms and the
// material lister. Parts the Live Link host drives are skipped and said so.

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/os/text_case.h"
#include "ui/states/undo_restore.h"

namespace {

std::map<UndoThumbnailKey, std::vector<std::uint8_t>> g_thumbnails;
constexpr std::size_t kThumbnailStoreLimit = 512;

// Each card's key: its name and how many cards of that name come before it.
template <class F>
void forEachCardKey(std::vector<CameraBookmark>& cards, F f) {
    std::map<std::string, int> seen;
    for (CameraBookmark& card : cards) f(card, UndoThumbnailKey{card.name, seen[card.name]++});
}

struct ApplyingFlag {
    ApplyingFlag() { undoHistoryState().applying = true; }
    ~ApplyingFlag() { undoHistoryState().applying = false; }
};

}  // namespace

std::size_t undoThumbnailStoreSize() { return g_thumbnails.size(); }
void clearUndoThumbnailStore() { g_thumbnails.clear(); }

void storeCardThumbnails(std::vector<CameraBookmark>& cards) {
    forEachCardKey(cards, [](CameraBookmark& card, const UndoThumbnailKey& key) {
        if (card.thumbnailPng.empty()) return;
        g_thumbnails[key] = std::move(card.thumbnailPng);
        card.thumbnailPng.clear();
    });
    if (g_thumbnails.size() > kThumbnailStoreLimit) g_thumbnails.clear();
}

void restoreCardThumbnails(std::vector<CameraBookmark>& cards) {
    forEachCardKey(cards, [](CameraBookmark& card, const UndoThumbnailKey& key) {
        const auto found = g_thumbnails.find(key);
        if (found != g_thumbnails.end()) card.thumbnailPng = found->second;
    });
}

UndoSnapshot takeUndoSnapshot() {
    UndoSnapshot snapshot;
    const UndoStudioHooks& hooks = undoStudioHooks();
    if (hooks.take) hooks.take(snapshot);
    const auto& cards = *snapshot.parts.cameraCards;
    if (std::any_of(cards.begin(), cards.end(), [](const CameraBookmark& c) { return !c.thumbnailPng.empty(); })) {
        std::vector<CameraBookmark> bare = cards;
        storeCardThumbnails(bare);
        snapshot.parts.cameraCards = shareList(std::move(bare));
    }
    return snapshot;
}

void applyUndoSnapshot(const UndoValues& values) {
    const UndoStudioHooks& h = undoStudioHooks();
    const ApplyingFlag applying;
    const UndoParts& p = values.parts;
    using namespace undo_key;

    if (h.colorCorrectionOff && h.colorCorrectionOff() && h.enableColorCorrection) h.enableColorCorrection();
    if (h.setWord)
        for (const auto& [word, bits] : values.words) h.setWord(word, bits);
    const bool camera = h.cameraExists && h.cameraExists();
    if (values.has(kCameraView) && camera && h.setCameraViewKeepRoll) h.setCameraViewKeepRoll(p.cameraView);
    if (values.has(kCameraRoll) && camera && h.setCameraRoll) h.setCameraRoll(p.cameraRoll);
    if (values.has(kSunPosition) && h.setSunPosition) h.setSunPosition(p.sunPosition);
    if (values.has(kRenderSettings) && h.setRenderSettings) h.setRenderSettings(p.renderSettings);

    // Parts the host drives are left as they are; the record keeps them for a later try.
    const bool lightsLocked = h.lightsLockedToHost && h.lightsLockedToHost();
    const bool materialsLocked = h.materialsLockedToHost && h.materialsLockedToHost();
    const bool objectsLocked = h.objectsLockedToHost && h.objectsLockedToHost();
    if ((values.has(kLightLister) && lightsLocked) || (values.has(kMaterial) && materialsLocked) ||
        (values.has(kObjectVisibility) && objectsLocked)) {
        if (h.setStatus)
            h.setStatus("Undo: scene lights / materials / object visibility are driven by " +
                        (h.hostDisplayName ? h.hostDisplayName() : std::string("the host")) +
                        " (Detach to edit); those parts were not changed.");
    }

    // Either list that cannot be restored is said once; the rest is restored all the same.
    bool lightsFailed = false;
    auto tryLights = [&](auto restore) {
        try {
            restore();
        } catch (const std::exception&) {
            lightsFailed = true;
        }
    };
    if (values.has(kLightLister) && !lightsLocked && h.restoreLightValues)
        tryLights([&] { h.restoreLightValues(*p.lightLister); });
    if (values.has(kViewerLights) && h.setViewerLights) tryLights([&] { h.setViewerLights(*p.viewerLights); });
    if (lightsFailed && h.setStatus) h.setStatus("Undo: the saved lights could not be restored.");

    if (values.has(kSceneStates) && h.setSceneStates) {
        UndoSceneStates states = p.sceneStates;
        if (states.active < 0 || static_cast<std::size_t>(states.active) >= states.states->size()) states.active = -1;
        h.setSceneStates(states);
    }
    if (values.has(kCameraCards) && h.setCameraCards) {
        std::vector<CameraBookmark> cards = *p.cameraCards;
        restoreCardThumbnails(cards);
        h.setCameraCards(std::move(cards));
    }
    if (values.has(kCameraGroups) && h.setCameraGroups) {
        const std::vector<CameraGroup> before = h.cameraGroups ? h.cameraGroups() : std::vector<CameraGroup>{};
        std::vector<CameraGroup> groups = *p.cameraGroups;
        // A group keeps the collapsed state it has now (the last group of its name wins).
        for (CameraGroup& g : groups)
            for (const CameraGroup& current : before)
                if (text_case::equalsIgnoringCase(g.name, current.name)) g.collapsed = current.collapsed;
        h.setCameraGroups(std::move(groups), before);
    }
    if (values.has(kCameraEnvironment) && h.installViewLook) h.installViewLook(p.activeLook);
    if (values.has(kMaterial) && !materialsLocked && h.setMaterials) h.setMaterials(*p.materials);
    if (values.has(kExposureMode) && h.setExposureNone) h.setExposureNone(p.exposureNone);
    if (values.has(kObjectVisibility) && !objectsLocked && h.restoreHiddenObjects) h.restoreHiddenObjects(*p.hiddenObjects);
    if (values.has(kTransform) && h.setTransformOverrides) h.setTransformOverrides(*p.transforms);
    if (values.has(kMaterialLister) && !materialsLocked && h.restoreViewerMaterials) h.restoreViewerMaterials(p.materialLister);

    const bool roll = values.has(kCameraRoll) && camera;
    if ((!values.words.empty() || roll) && h.refreshFrameOverlayFov) h.refreshFrameOverlayFov();
    if (((values.has(kCameraView) && camera) || roll) && h.stopOrbit) h.stopOrbit();
    if (h.afterRestore) h.afterRestore();
}
