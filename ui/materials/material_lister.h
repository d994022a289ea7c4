#pragma once
// The material lister: its state (entries, view, search and filter, counts, previews, the
// press and drag), the assignment operations behind its gestures and menus, the drop pick,
// the write-back of assignments to the Live Link host with the host's results and echoes,
// the material commands of the shell (2800..2849) and clay mode. UI thread only.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "app/records/viewer_material.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "scene/scene_objects.h"
#include "ui/materials/material_host_sync.h"
#include "ui/materials/material_lister_layout.h"
#include "ui/materials/material_preview.h"
#include "ui/materials/material_writeback_state.h"

namespace materials {

inline constexpr std::uint64_t kFirstListerRequestId = 3000000000000ull;
inline constexpr std::uint32_t kNoInstance = 0xFFFFFFFFu;

struct PendingDrop {
    std::uint32_t layer = 0;
    bool everywhere = false;
};

struct PendingAssignmentWriteBack {
    std::string object, from, to;
    bool toViewerMaterial = false;
    std::vector<InstanceRange> instanceRanges;
    std::uint32_t toLayer = 0;
};

struct MaterialListerState {
    wl::WindowHandle window = 0, searchField = 0;
    std::vector<ListerEntry> entries;
    bool gridMode = true;
    int filterMode = 0;
    std::string searchText;
    int scrollOffset = 0;
    std::map<std::uint32_t, std::size_t> objectCounts;
    // The scene and live entries as last made from the editor's names (forgotten when they change).
    std::vector<ListerEntry> sceneEntries;
    bool countsStale = true;
    std::map<std::uint32_t, MaterialSurfaceInfo> surfaceInfo;
    std::deque<std::uint32_t> surfaceQueue;
    std::map<std::uint32_t, std::uint64_t> previewKeys;
    std::map<std::uint32_t, std::vector<std::uint32_t>> previewCache;
    bool pressed = false, dragging = false;
    std::uint32_t pressedLayer = 0;
    wl::Point pressPoint;
    bool thumbDrag = false;
    int thumbStartY = 0, thumbStartScroll = 0;

    std::optional<PendingDrop> pendingDrop;
    std::uint32_t pickedInstance = kNoInstance;
    std::uint32_t pickedMaterial = 0;
    bool swallowEmptyPick = false;
    std::uint64_t nextRequestId = kFirstListerRequestId;
    std::vector<HostMessage> listerOutbox;
    std::map<std::uint64_t, PendingAssignmentWriteBack> pendingWriteBacks;
    std::vector<PendingAssignmentWriteBack> awaitingEcho;
    std::map<std::uint64_t, std::string> pendingConverts;
    bool linked = false;
};
MaterialListerState& materialLister();

// What the lister asks of the studio around it; an empty member is a part not there.
struct MaterialListerHost {
    std::function<wl::WindowHandle()> viewportWindow;
    std::function<void()> showObjectsTab;
    std::function<bool(const std::string&)> openWithDesktop;
    std::function<void()> repaintViewportBar;
};
MaterialListerHost& materialListerHost();

// Names.
std::string listerDisplayName(std::uint32_t layer);

// Adding and assigning.
std::uint32_t addMaterial(const material_lister::ViewerMaterial& material, bool select);
bool applyMaterialAssignmentsReported(const std::vector<MaterialAssignment>& list, bool report);
void installMaterialAssignments(const std::vector<MaterialAssignment>& list);
bool performAssignment(const MaterialAssignment& assignment, const std::string& action);
void assignToPickedObject(std::uint32_t layer);
std::uint32_t duplicateMaterial(std::uint32_t layer);
void deleteViewerMaterial(std::uint32_t layer);
void convertToHostMaterial(std::uint32_t layer);
// The context menu offers Convert for a scene or live material while linked to 3ds Max.
bool convertOffered(std::uint32_t layer, const std::string& hostDisplayName);
void makeMaterialUnique(std::uint32_t layer);
void removeAssignmentsOf(std::uint32_t layer);
void selectObjectsUsing(std::uint32_t layer);
std::vector<std::uint32_t> objectsUsingLayer(std::uint32_t layer);
std::optional<std::vector<InstanceRange>> objectInstanceRanges(const MaterialAssignment& assignment);
std::string pickedObjectKey();

// Pick reports of the viewport (instance, mesh, material layer); true when the lister used it.
bool onViewportPick(std::uint32_t instance, std::uint32_t mesh, std::uint32_t material);
void queueAssignmentWriteBack(const MaterialAssignment& assignment, const std::vector<InstanceRange>& ranges,
                              std::uint32_t fromLayer, std::uint32_t toLayer);

// Entries, counts, previews.
void rebuildListerEntries();
void recountMaterialUsage();
void refreshListerIfOpen();
// The window's geometry now (an empty client before the window exists).
ListerGeometry listerGeometry();
void revealListerSelection();
void selectListerMaterial(std::uint32_t layer);
MaterialPreviewLook materialPreviewLook(std::uint32_t layer);
const std::vector<std::uint32_t>& materialPreview(std::uint32_t layer, int side);
std::string materialKindLabel(std::uint32_t layer);
bool layerEdited(std::uint32_t layer);
// A new scene (or renderer): previews, surfaces, counts and picks start again; the entries
// take the layers the viewer materials have now.
void forgetListerScene();
// Forgets every lister state: windows, previews, queues and the host requests.
void resetMaterialLister();

// Files and the library.
std::optional<material_lister::ViewerMaterial> snapshotAsViewerMaterial(std::uint32_t layer);
void exportMaterial(std::uint32_t layer, const std::optional<std::filesystem::path>& path);
void importMaterial(const std::filesystem::path& path, const std::string& originPrefix);
void saveMaterialToLibrary(std::uint32_t layer);
// Runs a "+ New" menu choice (1000 + preset index, or 1 duplicate) in its undo step.
void runNewMaterialChoice(int command);

// The shell's material commands: 0 not one of them, 1 handled (refresh, focus), 2 handled.
int handleMaterialCommand(int id, int argument);
// The clay button of the viewport bar (command 2840): created by the shell, its text follows
// the live setting; the clay menu returns the chosen command (0: none).
wl::WindowHandle& clayButton();
void setClayButtonText();
int showClayMenu();
// The live clay settings as the renderer's word.
std::uint32_t clayWord();
void dumpMaterialLister();

}  // namespace materials
