// The bodies of the producer's content records: BEGIN, SEGMENT, MESH, OWNERS, INSTANCES,
// TABLES and PLAN. Each reads its body without the state lock and changes the server's
// state under it at the end; a refusal throws Reject with one sentence.
#include "live/ingest/server.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "app/process/log_stream.h"
#include "live/json_integers.h"

namespace scene_ingest {

namespace {

constexpr double kMax32 = 4294967295.0;
// 2 to the power of 53: up to here a double holds every whole number exactly, so the range check
// on a double loses nothing.
constexpr double kMax53 = 9007199254740992.0;
// The most MESH elements whose entries are read at once, and their data bytes.
constexpr std::size_t kMeshBatch = 64;
constexpr std::uint64_t kMeshBatchBytes = 256ull << 20;

// The range check comes before the cast, so a larger number is refused and not cut to its low 32
// bits.
std::uint32_t u32Field(const nlohmann::json& body, const char* name) {
    return static_cast<std::uint32_t>(readWholeField(body, name, kMax32));
}

// Takes digits of either case; "a3" gives 10 * 16 + 3 = 163. On false `out` may be partly written,
// so callers must not use it then.
bool hexDigest(const std::string& text, std::array<unsigned char, 32>& out) {
    if (text.size() != 64) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

double readHintField(const nlohmann::json& hints, const char* name) {
    auto it = hints.find(name);
    if (it == hints.end() || !it->is_number()) return 0;
    return std::trunc(std::clamp(it->get<double>(), 0.0, 1e12));
}

// Segments belong to one connection, so a producer must announce a file on the same connection
// that refers to it. The reference stays good while c.segments keeps the entry.
scene_stream::SegmentFile& segmentOrReject(IngestConnection& c, std::uint32_t id, const std::string& name) {
    auto it = c.segments.find(id);
    if (it == c.segments.end())
        throw Reject(name + " names segment " + std::to_string(id) + " before its SEGMENT record");
    return *it->second;
}

// Reads a world matrix: 12 finite numbers of magnitude at most 1e12, as 32-bit floats.
std::array<float, 12> readWorldMatrix(const nlohmann::json& value) {
    if (!value.is_array()) throw Reject("an owner has no world matrix");
    if (value.size() != 12) throw Reject("an owner's world matrix has not 12 values");
    std::array<float, 12> m{};
    for (std::size_t i = 0; i < 12; ++i) {
        const double v = value.at(i).get<double>();
        if (!std::isfinite(v) || std::fabs(v) > 1e12) throw Reject("an owner's world matrix is not finite");
        // The bound checked above lies well within a float's range, so the conversion cannot
        // overflow.
        m[i] = static_cast<float>(v);
    }
    return m;
}

}  // namespace

// A value of another type is treated like a missing one: refused if required, otherwise an empty
// string.
std::string readStringField(const nlohmann::json& body, const char* name, bool required) {
    auto it = body.find(name);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
    if (required) throw Reject(std::string("field ") + name + " missing or not a string");
    return {};
}

double readNumberField(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_number()) throw Reject(std::string("field ") + name + " missing or not a number");
    const double v = it->get<double>();
    if (!std::isfinite(v)) throw Reject(std::string("field ") + name + " is not finite");
    return v;
}

// The range is checked on the double, but a number the JSON library holds as unsigned is returned
// from its own type. The last cast serves values written with a fraction or exponent, such as 3.0.
std::uint64_t readWholeField(const nlohmann::json& body, const char* name, double maximum) {
    const double v = readNumberField(body, name);
    if (!json_integers::wholeIn(v, 0, maximum)) throw Reject(std::string("field ") + name + " is not a whole number in range");
    auto it = body.find(name);
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return static_cast<std::uint64_t>(v);
}

// Never refuses. A number in place of true or false gives the fallback, so "visible": 0 reads as
// visible where the fallback is true.
bool readBoolField(const nlohmann::json& body, const char* name, bool fallback) {
    auto it = body.find(name);
    return it != body.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// All fields are read and checked before the lock, so a refused BEGIN leaves the server and the
// connection as they were.
void Server::handleBeginRecord(IngestConnection& c, const nlohmann::json& body) {
    const std::string stream = readStringField(body, "stream", true);
    // An empty stream option accepts any stream. That can only happen without the pipe, since
    // openPipe refuses an empty id.
    if (!options_.stream.empty() && stream != options_.stream) throw Reject("BEGIN of another stream (" + stream + ")");
    std::string producer = readStringField(body, "producer", true);
    double units = 1;
    if (body.contains("units_to_meters")) units = readNumberField(body, "units_to_meters");
    if (!(units > 0 && units < 1000000)) throw Reject("units_to_meters out of range");
    double hint[4] = {0, 0, 0, 0};  // instances, meshes, vertices, faces
    auto hints = body.find("hints");
    const bool hasHints = hints != body.end() && hints->is_object();
    if (hasHints) {
        // The cap lies below 2 to the power of 32, so the casts to 32 bits further down keep the
        // value.
        hint[0] = std::min(readHintField(*hints, "instances"), 4e9);
        hint[1] = std::min(readHintField(*hints, "meshes"), 4e9);
        hint[2] = readHintField(*hints, "vertices");
        hint[3] = readHintField(*hints, "faces");
    }
    auto view = body.find("view");
    const std::uint32_t hintInstances = static_cast<std::uint32_t>(hint[0]);
    const float units32 = static_cast<float>(units);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        c.producer = producer;
        // Several producers may send hints and the largest of each kind counts: 500 followed by
        // 300 stays 500.
        hintInstances_ = std::max<std::uint64_t>(hintInstances_, hintInstances);
        hintMeshes_ = std::max(hintMeshes_, static_cast<std::uint32_t>(hint[1]));
        hintVertices_ = std::max(hintVertices_, static_cast<std::uint64_t>(hint[2]));
        hintFaces_ = std::max(hintFaces_, static_cast<std::uint64_t>(hint[3]));
        // Only the first BEGIN on any connection starts the clock.
        if (!begun_) {
            begun_ = true;
            begunAt_ = changedAt_ = Clock::now();
        }
        // Only the producer named "host" sets the expected count, and a later nonzero hint from it
        // replaces the earlier one.
        if (producer == "host" && hintInstances != 0) expectedInstances_ = hintInstances;
        // The first view wins. The replace handler swaps invalid UTF-8 for a substitute character,
        // where the default handler would throw.
        if (viewText_.empty() && view != body.end() && view->is_object())
            viewText_ = view->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // queueMeshes copies this into each build job, so the scale applies to meshes queued after
    // this BEGIN on this connection.
    c.unitsToMeters = units32;
    // A stream prints 0.01 as it is, where std::to_string would write 0.010000.
    std::ostringstream u;
    u << units32;
    log_stream::writeLine(
        "INGEST BEGIN connection=" + std::to_string(c.index) + " producer=" + log_stream::escapeValue(producer) +
        " units_to_meters=" + u.str() + " hint_instances=" + std::to_string(hintInstances) + " ms_after_open=" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - openedAt_).count()) +
        " unix_ms=" + std::to_string(log_stream::unixMs()));
}

void Server::handleSegmentRecord(IngestConnection& c, const nlohmann::json& body) {
    const std::uint32_t id = u32Field(body, "segment");
    if (c.segments.count(id)) throw Reject("segment " + std::to_string(id) + " announced twice");
    const std::string path = readStringField(body, "path", true);
    auto segment = std::make_unique<scene_stream::SegmentFile>();
    if (!scene_stream::openSegmentFile(*segment, path)) {
        // Copied before the second try, which uses the same object and may overwrite its error
        // text.
        const std::string first = segment->error;
        const std::string final = readStringField(body, "final", false);
        if (final.empty()) throw Reject(first);
        if (!scene_stream::openSegmentFile(*segment, final)) throw Reject(first + " (also under its final name)");
        log_stream::writeLine("INGEST SEGMENT " + std::to_string(id) + " opened under its final name " +
                              log_stream::escapeValue(final));
    }
    // Stored only once a file is open, so an id whose SEGMENT was refused can be announced again.
    c.segments.emplace(id, std::move(segment));
}

// Checks one element of a MESH record and reads the entry's layout, not its data. It changes no
// server state, so a throw here has nothing to undo.
PendingMesh Server::prepareMesh(IngestConnection& c, const nlohmann::json& m, scene_stream::EntryDataRead& read) {
    // Only a type check: the library throws if the element is not an object.
    m.get_ref<const nlohmann::json::object_t&>();
    PendingMesh mesh;
    const std::string& g = mesh.geometry = readStringField(m, "geometry", true);
    const std::uint32_t segmentId = u32Field(m, "segment");
    const std::uint64_t offset = readWholeField(m, "offset", kMax53);
    const std::uint64_t bytes = m.contains("bytes") ? readWholeField(m, "bytes", kMax53) : 0;
    mesh.vertices = u32Field(m, "vertices");
    mesh.faces = u32Field(m, "faces");
    mesh.block = readBoolField(m, "block", false);
    auto p = m.find("proxy");
    if (p != m.end() && p->is_object()) {
        const double s = readNumberField(*p, "scale");
        // Written as a negated comparison so that a NaN would be refused too.
        if (!(std::fabs(s) < 1e12)) throw Reject("mesh " + g + ": proxy scale out of range");
        mesh.labelColour = keywordColour(readStringField(*p, "label", false));
        if (mesh.block) throw Reject("mesh " + g + ": a block cannot be a proxy entry");
        mesh.proxy = true;
        mesh.scale = static_cast<float>(s);
    }
    std::array<unsigned char, 32> digest{};
    const std::string sha = readStringField(m, "sha256", false);
    if (!sha.empty() && !hexDigest(sha, digest)) throw Reject("mesh " + g + ": sha256 is not 64 hex digits");
    scene_stream::SegmentFile& segment = segmentOrReject(c, segmentId, "mesh " + g);
    // Without a sha256 field a null digest is passed, so the entry comes with nothing to compare
    // against.
    if (!scene_stream::readEntryLayout(segment, offset, bytes, read.layout, sha.empty() ? nullptr : &digest))
        throw Reject("mesh " + g + ": " + segment.error);
    // A plain pointer into what c.segments owns; the segment has to stay there until
    // readEntriesData has run.
    read.segment = &segment;
    return mesh;
}

void Server::reserveMeshBlocks(const std::vector<PendingMesh>& pending, std::vector<scene_stream::EntryDataRead>& reads,
                               std::vector<ReservedBlock>& blocks) {
    // One look at the state for the whole batch: no store, or a geometry that came before,
    // reads into the entry's own memory.
    std::shared_ptr<scene_blocks::Store> store;
    std::vector<bool> fresh(pending.size(), false);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!failed_ && !retired_) store = store_;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            auto it = modelIndex_.find(pending[i].geometry);
            // A geometry that is known only from placements is still fresh; what counts is whether
            // its mesh was received. Two elements of one batch with the same id both look fresh
            // here, and queueMeshes refuses the second.
            fresh[i] = it == modelIndex_.end() || !models_[it->second].received;
        }
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingMesh& m = pending[i];
        // Each mesh gets an element, empty or not, because `pending`, `reads` and `blocks` are
        // matched by position from here on.
        blocks.push_back(store && fresh[i] ? reserveMeshBlock(store, reads[i].layout, m.vertices, m.faces, m.block)
                                           : ReservedBlock());
        // The data read that follows puts the arrays at these targets, so they must be set before
        // readEntriesData and the blocks must outlive it.
        reads[i].targets = meshBlockTargets(blocks.back().built, m.block);
    }
}

void Server::checkMeshEntry(const PendingMesh& mesh, const scene_stream::EntryDataRead& read) {
    const std::string& g = mesh.geometry;
    const std::uint32_t vertices = mesh.vertices, faces = mesh.faces;
    if (!read.error.empty()) throw Reject("mesh " + g + ": " + read.error);
    const scene_stream::EntryView& entry = read.view;
    const scene_stream::EntryArray* positions = entry.find(1);
    const scene_stream::EntryArray* indices = entry.find(2);
    // Both arrays take 12 bytes per item, so 1200 bytes of positions are 100 vertices. A missing
    // array counts as 0 items; for an ordinary mesh the last branch then refuses it even when the
    // record also says 0.
    const std::uint64_t ev = positions ? positions->bytes / 12 : 0, ef = indices ? indices->bytes / 12 : 0;
    if (ev != vertices || ef != faces)
        throw Reject("mesh " + g + ": the entry holds " + std::to_string(ev) + " vertices / " + std::to_string(ef) +
                     " faces, the record says " + std::to_string(vertices) + " / " + std::to_string(faces));
    if (mesh.block) {
        // Pairs of array kind and bytes per face. For 100 faces kind 25 must hold exactly 1600
        // bytes. The sizes are 64-bit so that the product with a large face count does not wrap.
        const std::pair<std::uint32_t, std::uint64_t> needs[] = {{24, 4}, {25, 16}, {26, 12}};
        for (const auto& [kind, size] : needs) {
            const scene_stream::EntryArray* a = entry.find(kind);
            if (a == nullptr || a->bytes != size * faces)
                throw Reject("block " + g + " lacks array kind " + std::to_string(kind) + " of " +
                             std::to_string(faces) + " faces");
        }
    } else if (positions == nullptr || indices == nullptr) {
        throw Reject("mesh " + g + " has no vertices / faces");
    }
}

void Server::queueMeshes(IngestConnection& c, std::vector<PendingMesh>& pending, std::vector<ReservedBlock>& blocks,
                         std::vector<scene_stream::EntryDataRead>& reads) {
    // Each entry's own checks in order, then the state for all accepted under one lock and
    // their builds queued under one work lock: the first refusal stops the batch.
    std::exception_ptr refusal;
    std::size_t accepted = 0;
    // `accepted` ends as the index of the first refused mesh. Those before it go on, those after
    // it are not looked at.
    for (; accepted < pending.size(); ++accepted) {
        try {
            checkMeshEntry(pending[accepted], reads[accepted]);
        } catch (...) {
            refusal = std::current_exception();
            break;
        }
    }
    std::vector<MeshBuildJob> jobs;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (std::size_t i = 0; i < accepted; ++i) {
            const PendingMesh& mesh = pending[i];
            // Counted for each mesh that reaches this point, even one that is then refused as sent
            // twice.
            c.segmentBytes += reads[i].view.totalSize;
            const std::uint32_t index = geometryIndex(mesh.geometry);
            ModelRecord& record = models_[index];
            if (record.received) {
                // Replaces a refusal from the checks above. The duplicate lies before the mesh
                // that failed there, so the error thrown is still the first in element order.
                refusal = std::make_exception_ptr(Reject("geometry " + mesh.geometry + " sent twice"));
                break;
            }
            // Set when the mesh is announced, not when it is built, so a second copy is refused
            // while the first is still in the queue.
            record.received = true;
            record.block = mesh.block;
            record.vertices = mesh.vertices;
            record.faces = mesh.faces;
            ++meshesAnnounced_;
            // After a failure or retirement the mesh is still recorded and counted, but no build
            // is queued.
            if (failed_ || retired_ || !store_) continue;
            MeshBuildJob& job = jobs.emplace_back();
            job.model = index;
            job.id = mesh.geometry;
            job.entry = std::move(reads[i].view);
            job.unitsToMeters = c.unitsToMeters;
            job.block = mesh.block;
            job.proxy = mesh.proxy;
            job.proxyScale = mesh.scale;
            job.labelColour = mesh.labelColour;
            job.store = store_;
            // The block passes to the job. What is left in `blocks` is given back by
            // handleMeshRecord.
            job.built = blocks[i].take(store_);
            ++buildsInFlight_;
        }
    }
    if (!jobs.empty()) {
        {
            // workMutex_ is taken only after stateMutex_ has been released, so the two are not
            // nested here.
            std::lock_guard<std::mutex> lock(workMutex_);
            for (MeshBuildJob& job : jobs) buildQueue_.push_back(std::move(job));
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) workReady_.notify_one();
    }
    // Thrown last, so the meshes before the refused one are already with the workers.
    if (refusal) std::rethrow_exception(refusal);
}

void Server::handleMeshRecord(IngestConnection& c, const nlohmann::json& body) {
    const auto& meshes = body.at("meshes").get_ref<const nlohmann::json::array_t&>();
    for (std::size_t next = 0; next < meshes.size();) {
        // A batch of elements: each one's fields and entry table in turn, up to the first
        // refusal; then blocks for the entries that will be built, their data read at once,
        // each mesh checked in order and the accepted ones queued. The answer is the one
        // reading them one after another gives: the first refusal in element order, every
        // mesh before it queued.
        std::vector<PendingMesh> pending;
        std::vector<scene_stream::EntryDataRead> reads;
        const std::size_t most = std::min(kMeshBatch, meshes.size() - next);
        pending.reserve(most);
        reads.reserve(most);
        std::exception_ptr refusal;
        // The byte limit is tested before an entry is added, so the last one may go over it. With
        // entries of 100 MiB, the sums 0, 100 and 200 each let one in, and 300 ends the batch. An
        // entry larger than the limit is still read, as the last of its batch.
        for (std::uint64_t bytes = 0; next < meshes.size() && pending.size() < most && bytes < kMeshBatchBytes;) {
            reads.emplace_back();
            try {
                pending.push_back(prepareMesh(c, meshes[next++], reads.back()));
            } catch (...) {
                // Drops the slot of the refused element so that `reads` and `pending` keep the
                // same length. The meshes before it are still processed.
                reads.pop_back();
                refusal = std::current_exception();
                // Ends the outer loop too; elements after the refused one are never read.
                next = meshes.size();
                break;
            }
            bytes += reads.back().layout.payloadSize;
        }
        // Blocks no build took go back latest first, so that each is the store's last.
        std::vector<ReservedBlock> blocks;
        blocks.reserve(pending.size());
        // The destructor also runs when queueMeshes throws. As it is declared after `blocks`, it
        // goes first and finds the vector intact.
        struct GiveBack {
            std::vector<ReservedBlock>& blocks;
            ~GiveBack() {
                while (!blocks.empty()) blocks.pop_back();
            }
        } giveBack{blocks};
        reserveMeshBlocks(pending, reads, blocks);
        // A failed read shows up in that entry's own `error`, which checkMeshEntry turns into a
        // refusal for that mesh alone.
        scene_stream::readEntriesData(reads);
        queueMeshes(c, pending, blocks, reads);
        // Reached only if queueMeshes threw nothing. A refusal from there concerns an earlier
        // element and so comes first. If the fourth of five elements has a bad field, three are
        // queued and then its error is thrown.
        if (refusal) std::rethrow_exception(refusal);
    }
}

void Server::handleOwnersRecord(IngestConnection&, const nlohmann::json& body) {
    PlacementBatch batch;
    batch.owners = true;
    batch.first = u32Field(body, "first");
    const int mode = directMode_;
    // Below mode 2 the field is ignored, and the batch is treated as an append at `first`.
    batch.replace = mode >= 2 && readBoolField(body, "replace", false);
    const auto& owners = body.at("owners").get_ref<const nlohmann::json::array_t&>();
    batch.ownerList.reserve(owners.size());
    for (const nlohmann::json& o : owners) {
        o.get_ref<const nlohmann::json::object_t&>();
        OwnerEntry entry;
        bool visible = readBoolField(o, "visible", true);
        // A displaced owner takes its visibility from "shown" instead of "visible". Replaces do
        // not look at the flag.
        if (mode > 1 && !batch.replace && readBoolField(o, "displaced", false)) {
            entry.displaced = true;
            visible = readBoolField(o, "shown", true);
        }
        auto world = o.find("world");
        // A hidden owner may leave out its matrix and keeps the record's default transform. A
        // matrix that is given is checked even for a hidden one.
        if (world != o.end()) {
            entry.record.transform = readWorldMatrix(*world);
        } else if (visible) {
            throw Reject("a visible owner has no world matrix");
        }
        entry.record.shown = visible ? 1 : 0;
        entry.geometry = readStringField(o, "geometry", true);
        batch.ownerList.push_back(std::move(entry));
    }
    // Locked only after the whole list is parsed, so a bad owner anywhere in it refuses the record
    // with nothing placed.
    std::lock_guard<std::mutex> lock(stateMutex_);
    applyPlacementBatch(std::move(batch), "OWNERS");
}

void Server::handleInstancesRecord(IngestConnection& c, const nlohmann::json& body) {
    PlacementBatch batch;
    batch.owners = false;
    batch.first = u32Field(body, "first");
    const std::uint32_t count = u32Field(body, "count");
    for (const nlohmann::json& id : body.at("models").get_ref<const nlohmann::json::array_t&>())
        batch.models.push_back(id.get_ref<const std::string&>());
    const std::uint32_t segmentId = u32Field(body, "segment");
    scene_stream::SegmentFile& segment = segmentOrReject(c, segmentId, "INSTANCES");
    const std::uint64_t bytes = body.contains("bytes") ? readWholeField(body, "bytes", kMax53) : 0;
    const std::uint64_t offset = readWholeField(body, "offset", kMax53);
    scene_stream::EntryView entry;
    if (!scene_stream::readEntry(segment, offset, bytes, entry, nullptr)) throw Reject("INSTANCES: " + segment.error);
    const scene_stream::EntryArray* a = entry.find(18);
    // One item is 52 bytes: a 4-byte model number and 12 floats. The 64-bit factor matters: 100
    // million items need 5.2 billion bytes, more than 32 bits can hold.
    if (a == nullptr || a->bytes != 52ull * count)
        throw Reject("INSTANCES of " + std::to_string(count) + " items: the entry holds " +
                     (a ? std::to_string(a->bytes) : std::string("no")) + " bytes of placed instances");
    // Sized only after the entry was found to hold that many items, so a false count cannot claim
    // memory by itself.
    batch.records.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = a->data + 52ull * i;
        IngestInstance& record = batch.records[i];
        // Copied with memcpy because the address in the entry need not be aligned for an integer
        // or a float.
        std::memcpy(&record.model, r, 4);
        std::memcpy(record.transform.data(), r + 4, 48);
        // appendPlacements uses this number as an index without a test of its own. With 3 models,
        // 0 to 2 are allowed.
        if (record.model >= batch.models.size()) throw Reject("INSTANCES: a model index is outside `models`");
        // Checked like an owner's matrix: nothing that is not finite reaches the scene.
        for (float v : record.transform)
            if (!std::isfinite(v) || std::fabs(v) > 1e12f) throw Reject("an instance's world matrix is not finite");
        record.shown = 1;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    c.segmentBytes += entry.totalSize;
    // The records are copies by now, so the entry can be let go before the batch is placed; its
    // size is counted above.
    entry.clear();
    applyPlacementBatch(std::move(batch), "INSTANCES");
}

void Server::handleTablesRecord(const nlohmann::json& body) {
    const std::string folder = readStringField(body, "folder", true);
    const auto& files = body.at("files").get_ref<const nlohmann::json::object_t&>();
    for (const auto& [name, value] : files) {
        value.get_ref<const nlohmann::json::object_t&>();
        const std::uint64_t bytes = readWholeField(value, "bytes", kMax53);
        std::string path;
        // A name with a drive letter is used as it is. One with a leading slash replaces the
        // folder but keeps its drive: "C:/data" and "/t.bin" give "C:/t.bin". Other names are
        // joined, with a slash only where one is needed: "/data" and "t.bin" give "/data/t.bin".
        const bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
        if (drive || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) {
            path = drive ? name : folder.substr(0, (folder.size() >= 2 && folder[1] == ':') ? 2 : 0) + name;
        } else if (folder.empty() || (folder.size() == 2 && folder[1] == ':') || folder.back() == '/' || folder.back() == '\\') {
            path = folder + name;
        } else {
            path = folder + "/" + name;
        }
        struct stat st {};
        // lstat makes a symlink fail the regular file test, and the size must match exactly.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes)
            throw Reject("table " + name + " is missing or not " + std::to_string(bytes) + " bytes");
    }
    // The files are checked in every mode, but the description is read and kept only in mode 3.
    if (directMode_ != 3) return;
    TablesDescription d;
    d.folder = folder;
    d.revision = u32Field(body, "revision");
    d.layers = static_cast<std::uint32_t>(readWholeField(body, "layers", 65535));
    auto materials = body.find("materials");
    if (materials != body.end() && materials->is_object()) {
        d.magic = u32Field(*materials, "magic");
        d.textureSize = static_cast<std::uint32_t>(readWholeField(*materials, "texture_size", 65536));
    }
    d.present = true;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Filled in aside and stored in one step under the lock, so a refused field leaves the
        // previous description whole. A later TABLES record replaces it.
        tables_ = d;
    }
    log_stream::writeLine("INGEST TABLES revision=" + std::to_string(d.revision) + " layers=" + std::to_string(d.layers) +
                          " files=" + std::to_string(files.size()) + " unix_ms=" + std::to_string(log_stream::unixMs()));
}

void Server::handlePlanRecord(IngestConnection& c, const nlohmann::json& body) {
    // In other modes the record is accepted without reading its body, so even a malformed one is
    // not refused.
    if (directMode_ != 3) return;
    const std::string g = readStringField(body, "geometry", true);
    auto faces = body.find("faces");
    if (faces == body.end() || !faces->is_object())
        throw Reject("PLAN of " + g + " names no face records (this viewer applies finished face records only)");
    const std::uint32_t segmentId = u32Field(*faces, "segment");
    const std::uint64_t offset = readWholeField(*faces, "offset", kMax53);
    const std::uint64_t bytes = readWholeField(*faces, "bytes", kMax53);
    std::array<unsigned char, 32> digest{};
    const std::string sha = readStringField(*faces, "sha256", false);
    if (!sha.empty() && !hexDigest(sha, digest)) throw Reject("PLAN of " + g + ": sha256 is not 64 hex digits");
    scene_stream::SegmentFile& segment = segmentOrReject(c, segmentId, "PLAN of " + g);
    scene_stream::EntryView entry;
    if (!scene_stream::readEntry(segment, offset, bytes, entry, sha.empty() ? nullptr : &digest))
        throw Reject("PLAN of " + g + ": " + segment.error);
    const scene_stream::EntryArray* a = entry.find(25);
    // A face record takes 16 bytes, the same array kind and size that checkMeshEntry asks of a
    // block.
    if (a == nullptr || a->bytes % 16 != 0) throw Reject("PLAN of " + g + " has no face records");
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = modelIndex_.find(g);
    if (it != modelIndex_.end()) {
        const ModelRecord& record = models_[it->second];
        // The counts can be compared only if the mesh is already here: 1600 bytes fit a mesh of
        // 100 faces. A PLAN that comes before its mesh is kept without this check.
        if (record.received && 16ull * record.faces != a->bytes)
            throw Reject("PLAN of " + g + " holds " + std::to_string(a->bytes / 16) + " face records, the mesh " +
                         std::to_string(record.faces) + " faces");
    }
    // A second PLAN for the same geometry replaces the first.
    planMap_[g] = std::move(entry);
    // Logs while the map holds a single geometry, so that a long run of plans does not fill the
    // log.
    if (planMap_.size() == 1)
        log_stream::writeLine("INGEST PLAN first=" + log_stream::escapeValue(g) +
                              " unix_ms=" + std::to_string(log_stream::unixMs()));
}

}  // namespace scene_ingest
