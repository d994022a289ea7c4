// The bodies of the producer's content records: BEGIN, SEGMENT, MESH, OWNERS, INSTANCES,
// TABLES and PLAN. Each reads its body without the state lock and changes the server's
// state under it at the end; a refusal throws Reject with one sentence.
#include "live/scene_ingest_server.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "app/process/log_stream.h"
#include "live/json_integers.h"

namespace scene_ingest {

namespace {

// Upper limits for whole fields: the largest 32-bit unsigned value, and 2^53, up to which a double
// holds whole numbers without gaps.
constexpr double kMax32 = 4294967295.0;
constexpr double kMax53 = 9007199254740992.0;

// The limit passed to readWholeField is what makes the narrowing cast lossless; a larger value is
// refused, not wrapped.
std::uint32_t u32Field(const nlohmann::json& body, const char* name) {
    return static_cast<std::uint32_t>(readWholeField(body, name, kMax32));
}

// Turns 64 hex digits of either case into 32 bytes, high digit first: "a3" becomes 10 * 16 + 3 =
// 163. On false, `out` may be partly written, so a caller must not use it.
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

// Hints are read leniently, unlike the other number fields: a missing or non-numeric one counts as
// 0, a negative one is raised to 0 and a fraction is cut, so 12.9 gives 12.
double readHintField(const nlohmann::json& hints, const char* name) {
    auto it = hints.find(name);
    if (it == hints.end() || !it->is_number()) return 0;
    return std::trunc(std::clamp(it->get<double>(), 0.0, 1e12));
}

// Segment ids belong to one connection, and a SEGMENT record must come before the records that use
// its id. The reference points into the connection's own table and is good while that entry
// exists.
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
        // The limit of 1e12 is far below the largest 32-bit float, so the cast that follows cannot
        // overflow to infinity.
        if (!std::isfinite(v) || std::fabs(v) > 1e12) throw Reject("an owner's world matrix is not finite");
        m[i] = static_cast<float>(v);
    }
    return m;
}

}  // namespace

// A value of the wrong type is treated like a missing one. With `required` off both give an empty
// string, which the callers read as "not given", as with sha256, label and final.
std::string readStringField(const nlohmann::json& body, const char* name, bool required) {
    auto it = body.find(name);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
    if (required) throw Reject(std::string("field ") + name + " missing or not a string");
    return {};
}

// The strict counterpart of readHintField: a missing, non-numeric or non-finite value is refused
// instead of becoming 0.
double readNumberField(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_number()) throw Reject(std::string("field ") + name + " missing or not a number");
    const double v = it->get<double>();
    if (!std::isfinite(v)) throw Reject(std::string("field ") + name + " is not finite");
    return v;
}

std::uint64_t readWholeField(const nlohmann::json& body, const char* name, double maximum) {
    const double v = readNumberField(body, name);
    if (!json_integers::wholeIn(v, 0, maximum)) throw Reject(std::string("field ") + name + " is not a whole number in range");
    auto it = body.find(name);
    // A number parsed as an unsigned integer is returned from its integer form; one written as 5.0
    // is held as floating point and reaches the cast below, giving 5.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return static_cast<std::uint64_t>(v);
}

// Only a real JSON boolean counts: 1 or "true" gives the fallback, without a refusal.
bool readBoolField(const nlohmann::json& body, const char* name, bool fallback) {
    auto it = body.find(name);
    return it != body.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Several connections may each send a BEGIN. The fields are read and checked first, so a refused
// record changes neither the connection nor the shared state.
void Server::handleBeginRecord(IngestConnection& c, const nlohmann::json& body) {
    const std::string stream = readStringField(body, "stream", true);
    // An empty configured stream name accepts a BEGIN of any stream.
    if (!options_.stream.empty() && stream != options_.stream) throw Reject("BEGIN of another stream (" + stream + ")");
    std::string producer = readStringField(body, "producer", true);
    double units = 1;
    if (body.contains("units_to_meters")) units = readNumberField(body, "units_to_meters");
    // The range is open at both ends, so 0 and 1000000 are refused. The factor later multiplies
    // the positions of this connection's meshes.
    if (!(units > 0 && units < 1000000)) throw Reject("units_to_meters out of range");
    double hint[4] = {0, 0, 0, 0};  // instances, meshes, vertices, faces
    auto hints = body.find("hints");
    const bool hasHints = hints != body.end() && hints->is_object();
    if (hasHints) {
        // Instances and meshes are stored in 32 bits; the cap of 4e9 lies just under that limit,
        // so the casts below cannot overflow.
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
        // Hints from several BEGIN records are merged by maximum: after 500 and then 200 instances
        // the value stays 500.
        hintInstances_ = std::max<std::uint64_t>(hintInstances_, hintInstances);
        hintMeshes_ = std::max(hintMeshes_, static_cast<std::uint32_t>(hint[1]));
        hintVertices_ = std::max(hintVertices_, static_cast<std::uint64_t>(hint[2]));
        hintFaces_ = std::max(hintFaces_, static_cast<std::uint64_t>(hint[3]));
        // The first BEGIN alone sets the start time; later ones leave both times as they are.
        if (!begun_) {
            begun_ = true;
            begunAt_ = changedAt_ = Clock::now();
        }
        // The expected count comes only from the producer named "host", and a hint of 0 leaves an
        // earlier value in place.
        if (producer == "host" && hintInstances != 0) expectedInstances_ = hintInstances;
        // The first view that arrives is kept. The replace handler swaps invalid UTF-8 for a
        // substitute character, where the default handler would throw in the middle of this
        // update.
        if (viewText_.empty() && view != body.end() && view->is_object())
            viewText_ = view->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    c.unitsToMeters = units32;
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
    // An id cannot be given a second file on the same connection, since records already read refer
    // to the first one.
    if (c.segments.count(id)) throw Reject("segment " + std::to_string(id) + " announced twice");
    const std::string path = readStringField(body, "path", true);
    auto segment = std::make_unique<scene_stream::SegmentFile>();
    // The file may already have been renamed, so a failed open is tried again under `final` if the
    // record gives one. The first error is saved beforehand because the second attempt uses the
    // same segment object.
    if (!scene_stream::openSegmentFile(*segment, path)) {
        const std::string first = segment->error;
        const std::string final = readStringField(body, "final", false);
        if (final.empty()) throw Reject(first);
        if (!scene_stream::openSegmentFile(*segment, final)) throw Reject(first + " (also under its final name)");
        log_stream::writeLine("INGEST SEGMENT " + std::to_string(id) + " opened under its final name " +
                              log_stream::escapeValue(final));
    }
    // Stored only once a file is open, so segmentOrReject never hands out a segment whose opening
    // failed.
    c.segments.emplace(id, std::move(segment));
}

// Takes the meshes one at a time: check the fields, read the entry, compare it with the record,
// register the model, queue the build. A refusal at the third mesh leaves the first two registered
// and queued.
void Server::handleMeshRecord(IngestConnection& c, const nlohmann::json& body) {
    const auto& meshes = body.at("meshes").get_ref<const nlohmann::json::array_t&>();
    for (const nlohmann::json& element : meshes) {
        // The reference is taken only for its type check: an element that is not an object throws
        // here.
        const auto& mesh = element.get_ref<const nlohmann::json::object_t&>();
        const nlohmann::json& m = element;
        (void)mesh;
        const std::string g = readStringField(m, "geometry", true);
        const std::uint32_t segmentId = u32Field(m, "segment");
        const std::uint64_t offset = readWholeField(m, "offset", kMax53);
        // 0 stands for a size the record does not give.
        const std::uint64_t bytes = m.contains("bytes") ? readWholeField(m, "bytes", kMax53) : 0;
        const std::uint32_t vertices = u32Field(m, "vertices");
        const std::uint32_t faces = u32Field(m, "faces");
        const bool block = readBoolField(m, "block", false);
        bool proxy = false;
        float scale = 1;
        std::uint32_t labelColour = 0;
        auto p = m.find("proxy");
        if (p != m.end() && p->is_object()) {
            const double s = readNumberField(*p, "scale");
            // Written as a negated comparison so that NaN would fail too. A negative scale is let
            // through.
            if (!(std::fabs(s) < 1e12)) throw Reject("mesh " + g + ": proxy scale out of range");
            labelColour = keywordColour(readStringField(*p, "label", false));
            if (block) throw Reject("mesh " + g + ": a block cannot be a proxy entry");
            proxy = true;
            scale = static_cast<float>(s);
        }
        std::array<unsigned char, 32> digest{};
        // The digest is optional; without one a null pointer is passed on in place of the expected
        // digest.
        const std::string sha = readStringField(m, "sha256", false);
        if (!sha.empty() && !hexDigest(sha, digest)) throw Reject("mesh " + g + ": sha256 is not 64 hex digits");
        scene_stream::SegmentFile& segment = segmentOrReject(c, segmentId, "mesh " + g);
        scene_stream::EntryLayout layout;
        // The layout is read before the data because the reservation below needs it to choose
        // where the arrays go.
        if (!scene_stream::readEntryLayout(segment, offset, bytes, layout, sha.empty() ? nullptr : &digest))
            throw Reject("mesh " + g + ": " + segment.error);
        // An entry that will be built is read straight into its block, without a copy between.
        ReservedBlock reserved(reserveMeshBlock(g, layout, vertices, faces, block));
        scene_stream::EntryView entry;
        if (!scene_stream::readEntryData(segment, layout, meshBlockTargets(reserved.built, block), entry))
            throw Reject("mesh " + g + ": " + segment.error);
        const scene_stream::EntryArray* positions = entry.find(1);
        const scene_stream::EntryArray* indices = entry.find(2);
        // A vertex or a face is three 4-byte values, so 36 bytes of positions are 3 vertices. A
        // missing array counts as 0 here, and a record that says 0 would match it.
        const std::uint64_t ev = positions ? positions->bytes / 12 : 0, ef = indices ? indices->bytes / 12 : 0;
        if (ev != vertices || ef != faces)
            throw Reject("mesh " + g + ": the entry holds " + std::to_string(ev) + " vertices / " + std::to_string(ef) +
                         " faces, the record says " + std::to_string(vertices) + " / " + std::to_string(faces));
        if (block) {
            // Array kinds with their bytes per face. checkSegmentMesh copies these lengths without
            // testing them again, so the two places must agree.
            const std::pair<std::uint32_t, std::uint64_t> needs[] = {{24, 4}, {25, 16}, {26, 12}};
            for (const auto& [kind, size] : needs) {
                const scene_stream::EntryArray* a = entry.find(kind);
                if (a == nullptr || a->bytes != size * faces)
                    throw Reject("block " + g + " lacks array kind " + std::to_string(kind) + " of " +
                                 std::to_string(faces) + " faces");
            }
        } else if (positions == nullptr || indices == nullptr) {
            // Reached with a null array only when the record announces 0 for it, since the count
            // comparison above refuses the other cases.
            throw Reject("mesh " + g + " has no vertices / faces");
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            c.segmentBytes += entry.totalSize;
        }
        MeshBuildJob job;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            const std::uint32_t index = geometryIndex(g);
            ModelRecord& record = models_[index];
            // Tested and set under one lock, so of two connections sending the same geometry
            // exactly one succeeds.
            if (record.received) throw Reject("geometry " + g + " sent twice");
            record.received = true;
            record.block = block;
            record.vertices = vertices;
            record.faces = faces;
            ++meshesAnnounced_;
            // The mesh stays registered and counted as announced, but no build is queued once the
            // server has failed or retired or has no store.
            if (failed_ || retired_ || !store_) continue;
            job.model = index;
            job.id = g;
            job.entry = std::move(entry);
            job.unitsToMeters = c.unitsToMeters;
            job.block = block;
            job.proxy = proxy;
            job.proxyScale = scale;
            job.labelColour = labelColour;
            job.store = store_;
            // The reserved block passes from the local guard to the job here, under the same lock
            // that checked the store.
            job.built = reserved.take(store_);
            // Counted before the job is queued. If a worker could finish first, buildsInFlight_
            // would drop below its true value and the summary line could come too early.
            ++buildsInFlight_;
        }
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            // The queue has its own mutex, taken after stateMutex_ is released; meshBuildWorker
            // also holds the two one after the other, never nested.
            buildQueue_.push_back(std::move(job));
        }
        workReady_.notify_one();
    }
}

// Collects the owners into a local batch and applies it in one step at the end, so a bad owner in
// the middle of the list leaves the shared state untouched.
void Server::handleOwnersRecord(IngestConnection&, const nlohmann::json& body) {
    PlacementBatch batch;
    batch.owners = true;
    batch.first = u32Field(body, "first");
    const int mode = directMode_;
    // `replace` counts only from directMode_ 2 on; in lower modes the field is ignored.
    batch.replace = mode >= 2 && readBoolField(body, "replace", false);
    const auto& owners = body.at("owners").get_ref<const nlohmann::json::array_t&>();
    batch.ownerList.reserve(owners.size());
    for (const nlohmann::json& o : owners) {
        o.get_ref<const nlohmann::json::object_t&>();
        OwnerEntry entry;
        bool visible = readBoolField(o, "visible", true);
        // For a displaced owner `shown` decides instead of `visible`: visible true with shown
        // false gives a hidden owner. A replacing batch ignores the displaced flag.
        if (mode > 1 && !batch.replace && readBoolField(o, "displaced", false)) {
            entry.displaced = true;
            visible = readBoolField(o, "shown", true);
        }
        auto world = o.find("world");
        if (world != o.end()) {
            entry.record.transform = readWorldMatrix(*world);
        } else if (visible) {
            // A hidden owner may leave out its matrix and keeps the record's initial transform; a
            // visible one would have no place to be drawn.
            throw Reject("a visible owner has no world matrix");
        }
        entry.record.shown = visible ? 1 : 0;
        entry.geometry = readStringField(o, "geometry", true);
        batch.ownerList.push_back(std::move(entry));
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    applyPlacementBatch(std::move(batch), "OWNERS");
}

// Reads placed instances from a binary entry, with the model names in the JSON body. As with
// OWNERS, the batch reaches the shared state only after the last item has passed.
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
    // An item takes 52 bytes: a 4-byte model index and 12 floats of 4 bytes. The product is made
    // in 64 bits, as a 32-bit one could wrap for a large count.
    if (a == nullptr || a->bytes != 52ull * count)
        throw Reject("INSTANCES of " + std::to_string(count) + " items: the entry holds " +
                     (a ? std::to_string(a->bytes) : std::string("no")) + " bytes of placed instances");
    // Sized only after the entry has proved to hold that many items, so a wrong count in the
    // record cannot cause a huge allocation.
    batch.records.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = a->data + 52ull * i;
        IngestInstance& record = batch.records[i];
        std::memcpy(&record.model, r, 4);
        std::memcpy(record.transform.data(), r + 4, 48);
        // The index refers to this record's own `models` list, not to the server's models_: with
        // two names, 0 and 1 are valid and 2 is refused.
        if (record.model >= batch.models.size()) throw Reject("INSTANCES: a model index is outside `models`");
        // Checked like an owner's matrix: nothing that is not finite reaches the scene.
        for (float v : record.transform)
            if (!std::isfinite(v) || std::fabs(v) > 1e12f) throw Reject("an instance's world matrix is not finite");
        record.shown = 1;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    c.segmentBytes += entry.totalSize;
    // The items have been copied into the batch, so the entry's data can go before the batch is
    // applied.
    entry.clear();
    applyPlacementBatch(std::move(batch), "INSTANCES");
}

// Checks the listed files in every mode, but only directMode_ 3 goes on to store the description.
void Server::handleTablesRecord(const nlohmann::json& body) {
    const std::string folder = readStringField(body, "folder", true);
    const auto& files = body.at("files").get_ref<const nlohmann::json::object_t&>();
    for (const auto& [name, value] : files) {
        value.get_ref<const nlohmann::json::object_t&>();
        const std::uint64_t bytes = readWholeField(value, "bytes", kMax53);
        std::string path;
        const bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
        if (drive || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) {
            // A rooted name ignores the folder except for its drive: "C:/a" with "/t.bin" gives
            // "C:/t.bin", while "C:/a" with "t.bin" gives "C:/a/t.bin". A name with its own drive
            // is used unchanged.
            path = drive ? name : folder.substr(0, (folder.size() >= 2 && folder[1] == ':') ? 2 : 0) + name;
        } else if (folder.empty() || (folder.size() == 2 && folder[1] == ':') || folder.back() == '/' || folder.back() == '\\') {
            path = folder + name;
        } else {
            path = folder + "/" + name;
        }
        struct stat st {};
        // lstat does not follow a symbolic link, so a link is refused even when its target is a
        // regular file of the right size.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes)
            throw Reject("table " + name + " is missing or not " + std::to_string(bytes) + " bytes");
    }
    if (directMode_ != 3) return;
    TablesDescription d;
    d.folder = folder;
    d.revision = u32Field(body, "revision");
    d.layers = static_cast<std::uint32_t>(readWholeField(body, "layers", 65535));
    // `materials` is optional; without it the magic and texture size keep their initial values.
    auto materials = body.find("materials");
    if (materials != body.end() && materials->is_object()) {
        d.magic = u32Field(*materials, "magic");
        d.textureSize = static_cast<std::uint32_t>(readWholeField(*materials, "texture_size", 65536));
    }
    d.present = true;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The description is completed first and assigned whole under the lock, so a reader
        // holding it cannot see half of one revision. A later TABLES record replaces it.
        tables_ = d;
    }
    log_stream::writeLine("INGEST TABLES revision=" + std::to_string(d.revision) + " layers=" + std::to_string(d.layers) +
                          " files=" + std::to_string(files.size()) + " unix_ms=" + std::to_string(log_stream::unixMs()));
}

void Server::handlePlanRecord(IngestConnection& c, const nlohmann::json& body) {
    // Other modes ignore the record without checking any of its fields.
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
    // A face record is 16 bytes, the size per face that handleMeshRecord demands of array 25 in a
    // block.
    if (a == nullptr || a->bytes % 16 != 0) throw Reject("PLAN of " + g + " has no face records");
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = modelIndex_.find(g);
    if (it != modelIndex_.end()) {
        const ModelRecord& record = models_[it->second];
        // Compared only when the mesh has already been received; a PLAN that comes first has no
        // face count to be held against here. For 100 faces the entry must hold 1600 bytes.
        if (record.received && 16ull * record.faces != a->bytes)
            throw Reject("PLAN of " + g + " holds " + std::to_string(a->bytes / 16) + " face records, the mesh " +
                         std::to_string(record.faces) + " faces");
    }
    // A second PLAN for the same geometry replaces the first.
    planMap_[g] = std::move(entry);
    if (planMap_.size() == 1)
        log_stream::writeLine("INGEST PLAN first=" + log_stream::escapeValue(g) +
                              " unix_ms=" + std::to_string(log_stream::unixMs()));
}

}  // namespace scene_ingest
