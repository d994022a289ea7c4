// The lister's side of the Live Link host: assignment write-backs and convert requests
// queued and sent by the once-per-iteration pump, the host's results, its assignment echoes,
// and the surface queries behind the kind labels and previews.

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "live/json_integers.h"
#include "ui/materials/material_assign_message.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_lister.h"  // circle: the lister's operations, entries, window and commands call one another
#include "ui/materials/viewer_materials.h"
#include "ui/states/undo_brackets.h"

namespace materials {

namespace {

// Carries assignments to a linked host and follows them until the host's scene shows them.
// queueAssignmentWriteBack puts a message in the outbox and a record with the same id in
// pendingWriteBacks; applyHostMaterialResults sends the outbox and then matches the host's result
// lines to those records. An applied record whose target is a scene material moves on to
// awaitingEcho, and applyMaterialAssignEcho removes the viewer's own copy of the assignment once
// the host reports that layer. onViewportPick stands beside this path and finishes the drops begun
// in the lister window. All of them work on the shared materialLister() state.
void materialListerResultsStatus(const std::string& text) {
    if (const auto& set = materialEditorHost().setStatus) set(text);
}

// A member read from a peer's line: a string, else absent (empty).
std::string textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // The type is tested first because get<std::string>() throws on a number or null.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Answers at most four queued layers per call, so a long queue is spread over several calls.
void runSurfaceQueries() {
    MaterialListerState& s = materialLister();
    const auto& callbacks = viewerMaterials().callbacks;
    if (!callbacks || !callbacks->querySurface) return;
    for (int i = 0; i < 4 && !s.surfaceQueue.empty(); ++i) {
        const std::uint32_t layer = s.surfaceQueue.front();
        // Taken off the queue before the query, so a layer whose query throws cannot hold up those
        // behind it.
        s.surfaceQueue.pop_front();
        MaterialSurfaceInfo info;
        try {
            info = callbacks->querySurface(layer);
        } catch (const std::exception&) {
            // A failed query still stores an entry, a mid-grey surface of middling roughness, in
            // place of the answer.
            info = MaterialSurfaceInfo{};
            info.roughness = 0.65f;
            info.baseColour = {0.5f, 0.5f, 0.5f};
            info.ior = 1.5f;
        }
        s.surfaceInfo[layer] = info;
        s.previewKeys.erase(layer);
        // One repaint per batch: with six layers queued, the first call repaints after its fourth
        // and the next call after its second.
        if (s.surfaceQueue.empty() || i == 3) {
            if (s.window) wl::invalidateRect(s.window, nullptr, false);
        }
    }
}

void takeResult(const std::string& line) {
    // With exceptions switched off, malformed text parses to a discarded value, which the object
    // test below turns away.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return;
    const auto idMember = object.find("id");
    // A line without an id is looked up under 0.
    std::uint64_t id = 0;
    if (idMember != object.end()) {
        // An id that is no whole number of 0 or more names no request.
        const std::optional<std::uint64_t> read = json_integers::wholeUnsigned(*idMember);
        if (!read) return;
        id = *read;
    }
    const std::string state = textMember(object, "status"), message = textMember(object, "message");
    MaterialListerState& s = materialLister();
    // Converts and write-backs draw on one id space here: an id found among the converts is
    // finished without looking at the write-backs.
    if (const auto convert = s.pendingConverts.find(id); convert != s.pendingConverts.end()) {
        log_stream::writeLine("MATERIAL CONVERT RESULT id=" + std::to_string(id) + " status=" +
                              log_stream::escapeValue(state) + " message=" + log_stream::escapeValue(message));
        if (state == "applied")
            materialListerResultsStatus("3ds Max: " + message + " (one undo step there; the scene file is not saved).");
        else
            materialListerResultsStatus("3ds Max did not convert " + convert->second + ": " + message);
        // Erased last, because the status text above still reads the record through the iterator.
        s.pendingConverts.erase(convert);
        return;
    }
    const auto writeBack = s.pendingWriteBacks.find(id);
    // An id without a record is ignored, for example one whose records were cleared when the link
    // went down.
    if (writeBack == s.pendingWriteBacks.end()) return;
    log_stream::writeLine("MATERIAL ASSIGN WRITEBACK RESULT id=" + std::to_string(id) + " status=" +
                          log_stream::escapeValue(state) + " message=" + log_stream::escapeValue(message));
    if (state == "applied") {
        materialListerResultsStatus("Material assignment written to the host: " + message +
               " (one undo step there; the scene file is not saved).");
        // Copied to the echo list before the erase below. A record that targets a viewer material
        // ends here instead, with the local assignment left in place.
        if (!writeBack->second.toViewerMaterial) s.awaitingEcho.push_back(writeBack->second);
    } else if (state == "kept") {
        materialListerResultsStatus("Material assignment kept in Halcyte: " + message);
    } else {
        materialListerResultsStatus("Material assignment write-back failed: " + message);
    }
    s.pendingWriteBacks.erase(writeBack);
}

// No ranges means every instance matches. A range with first 10 and count 5 covers 10 to 14;
// testing instance >= first beforehand keeps the unsigned subtraction from wrapping, and first +
// count, which could overflow, is not computed.
bool inRanges(std::uint32_t instance, const std::vector<InstanceRange>& ranges) {
    if (ranges.empty()) return true;
    for (const InstanceRange& r : ranges)
        if (instance >= r.first && instance - r.first < r.count) return true;
    return false;
}

}  // namespace

void applyHostMaterialResults(bool linked, const HostSender& send, const std::vector<std::string>& results) {
    MaterialListerState& s = materialLister();
    // Runs whether or not a host is linked, since the answers come from the viewer's own callback.
    runSurfaceQueries();
    if (s.linked != linked) {
        s.linked = linked;
        if (!linked) {
            // Requests unsent or unanswered when the link ends are dropped, so a late result finds
            // no record to act on.
            s.listerOutbox.clear();
            s.pendingWriteBacks.clear();
            s.awaitingEcho.clear();
            s.pendingConverts.clear();
        }
    }
    if (linked && send) {
        // The outbox is moved out first, so a message queued while send runs waits for the next
        // call and does not disturb the vector being walked.
        std::vector<HostMessage> outbox = std::move(s.listerOutbox);
        s.listerOutbox.clear();
        for (const HostMessage& m : outbox) {
            try {
                send(m.id, m.text);
            } catch (const std::exception& e) {
                // A send that throws is reported, and the loop goes on with the next message.
                materialListerResultsStatus(std::string("Material assignment write-back failed: ") + e.what());
            }
        }
    }
    for (const std::string& line : results) takeResult(line);
}

void queueAssignmentWriteBack(const MaterialAssignment& assignment, const std::vector<InstanceRange>& ranges,
                              std::uint32_t fromLayer, std::uint32_t toLayer) {
    MaterialListerState& s = materialLister();
    // Without a link nothing is queued and the assignment stays in the viewer alone.
    if (!s.linked) return;
    std::vector<MaterialAssignTarget> targets;
    const SceneObjects* objects = materialEditorHost().sceneObjects ? materialEditorHost().sceneObjects() : nullptr;
    // "*" names the whole scene, so no target is looked up and the message carries a flag in its
    // place.
    if (assignment.object != "*" && objects) {
        const int item = objects->findItem(assignment.object);
        if (item >= 0) {
            const ObjectItem& o = objects->items[static_cast<std::size_t>(item)];
            MaterialAssignTarget t{o.key, o.name, 0, 0};
            // The target holds just the object's first range; the record made below keeps the
            // caller's full list for matching the echo.
            if (!o.ranges.empty()) t.first = o.ranges.front().first, t.count = o.ranges.front().count;
            targets.push_back(std::move(t));
        }
    }
    std::optional<material_lister::ViewerMaterial> create;
    // Viewer layers count on from firstViewerLayer(): if that is 40, layer 42 is installed
    // material 2. The material itself goes into the message.
    if (isViewerMaterialLayer(toLayer)) create = viewerMaterials().installedMaterials[toLayer - firstViewerLayer()];
    const std::uint64_t id = s.nextRequestId++;
    std::string text;
    try {
        text = makeMaterialAssignMessage(id, targets, assignment.object == "*", listerMaterialName(fromLayer), fromLayer,
                                         listerMaterialName(toLayer), toLayer, create);
    } catch (const std::exception& e) {
        log_stream::writeLine("MATERIAL ASSIGN WRITEBACK refused: " + log_stream::escapeValue(e.what()));
        // Leaving here, before the outbox and the record are touched, means neither exists without
        // the other. The id stays used up.
        return;
    }
    s.listerOutbox.push_back({id, text});
    s.pendingWriteBacks[id] = {assignment.object, assignment.from, assignment.to, create.has_value(), ranges, toLayer};
    log_stream::writeLine("MATERIAL ASSIGN WRITEBACK QUEUED id=" + std::to_string(id) + " " +
                          log_stream::escapeValue(text));
}

// Each pair is an instance and its layer. One pair with the record's target layer inside its
// ranges is enough for a match.
void applyMaterialAssignEcho(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& assignments) {
    MaterialListerState& s = materialLister();
    bool applied = false;
    for (std::size_t i = 0; i < s.awaitingEcho.size();) {
        // A reference into the vector, so the record must not be erased until the log line below
        // has read it.
        const PendingAssignmentWriteBack& record = s.awaitingEcho[i];
        bool match = false;
        for (const auto& [instance, layer] : assignments)
            if (layer == record.toLayer && inRanges(instance, record.instanceRanges)) match = true;
        if (!match) {
            // The index moves on just when nothing is erased; after an erase the next record has
            // slid into position i.
            ++i;
            continue;
        }
        // The shortened list is tried as a copy and replaces the viewer's list when it could be
        // applied. The record is erased in either case.
        std::vector<MaterialAssignment> list = viewerMaterials().assignments;
        std::erase_if(list, [&record](const MaterialAssignment& a) {
            return a.object == record.object && a.from == record.from && a.to == record.to;
        });
        beginUnrecordedChange();
        if (applyMaterialAssignmentsReported(list, false)) {
            viewerMaterials().assignments = list;
            applied = true;
        }
        log_stream::writeLine("MATERIAL ASSIGN ECHO object=" + log_stream::escapeValue(record.object) +
                              " to=" + log_stream::escapeValue(record.to));
        s.awaitingEcho.erase(s.awaitingEcho.begin() + static_cast<std::ptrdiff_t>(i));
        endUnrecordedChange();
    }
    if (applied) refreshListerIfOpen();
}

// Returns true when the pick belonged to the lister, as a swallowed empty pick or the end of a
// drop, and false for an ordinary pick, which at most updates the picked instance and material.
bool onViewportPick(std::uint32_t instance, std::uint32_t mesh, std::uint32_t material) {
    MaterialListerState& s = materialLister();
    if (s.swallowEmptyPick && instance == kNoInstance) {
        s.swallowEmptyPick = false;
        return true;
    }
    // The flag lasts for one pick: a pick that hit something clears it too and is then handled
    // normally.
    s.swallowEmptyPick = false;
    if (!s.pendingDrop) {
        // An empty pick leaves the earlier picked object and material as they were.
        if (instance != kNoInstance && material != kNoInstance) {
            s.pickedInstance = instance;
            s.pickedMaterial = material;
        }
        return false;
    }
    // Copied and cleared at once, so one pick uses up the drop even if the assignment below
    // throws.
    const PendingDrop drop = *s.pendingDrop;
    s.pendingDrop.reset();
    const auto& callbacks = viewerMaterials().callbacks;
    // Only a restore that answers with an empty pick of its own may have that pick ignored:
    // otherwise the user's next click on empty space would be lost.
    if (callbacks && callbacks->afterDropPick) s.swallowEmptyPick = callbacks->afterDropPick();
    log_stream::writeLine("MATERIAL DROP PICK instance=" + std::to_string(instance) + " mesh=" + std::to_string(mesh) +
                          " material=" + std::to_string(material));
    if (instance == kNoInstance || material == 0 || material == kNoInstance) {
        materialListerResultsStatus("Drop the material on an object.");
        return true;
    }
    const SceneObjects* objects = materialEditorHost().sceneObjects ? materialEditorHost().sceneObjects() : nullptr;
    const int item = objects ? objects->itemOfInstance(instance) : -1;
    // Replacing everywhere needs no object, so item may be -1 there. For a single object this test
    // guards the index into items below, and an item of 0 or more also means objects is not null.
    if (!drop.everywhere && item < 0) {
        materialListerResultsStatus("That surface belongs to no listed object (objects added live are not listed yet).");
        return true;
    }
    s.pickedInstance = instance;
    const char* label = drop.everywhere ? "Replace material everywhere" : "Assign material";
    beginUndoStep(label, false, 0);
    try {
        const MaterialAssignment a{drop.everywhere ? std::string("*") : objects->items[static_cast<std::size_t>(item)].key,
                                   listerMaterialName(material), listerMaterialName(drop.layer)};
        // The picked material changes to the dropped layer when the assignment succeeds; the
        // picked instance was already set above.
        if (performAssignment(a, drop.everywhere ? "Replace everywhere" : "Assign material"))
            s.pickedMaterial = drop.layer;
    } catch (...) {
        // The step is closed on this path as well, then the exception goes on to the caller.
        endUndoStep();
        throw;
    }
    endUndoStep();
    return true;
}

}  // namespace materials
