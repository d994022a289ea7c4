// Instance placements: ids consecutive from 0 across connections, batches that arrive
// early held until their gap is filled, and replaces of instances already placed. Every
// function here runs with the state lock held.
#include "live/ingest/server.h"

namespace scene_ingest {

namespace {

// A mesh that was built but has no vertices or faces still counts its instances, yet never makes
// them showable.
bool hasMesh(const ModelRecord& m) { return m.built && m.vertices > 0 && m.faces > 0; }

}  // namespace

// Finds the model of an id or adds an empty one. Placements may name a geometry before its MESH
// arrives and the other way round; whichever comes first creates the record and the other finds
// it.
std::uint32_t Server::geometryIndex(const std::string& id) {
    auto it = modelIndex_.find(id);
    if (it != modelIndex_.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(models_.size());
    models_.push_back({});
    models_.back().id = id;
    modelIndex_.emplace(id, index);
    return index;
}

void Server::markChangedLocked() {
    ++generation_;
    changedAt_ = Clock::now();
}

void Server::applyPlacementBatch(PlacementBatch batch, const char* name) {
    if (batch.replace) {
        replacePlacements(std::move(batch));
        return;
    }
    const std::uint64_t next = placed_.size();
    // With 100 placed, a batch at 150 is held in mode 2 or above. When 100 to 149 arrive, they are
    // appended and the loop below then finds the held batch at 150. A batch starting below 100 is
    // refused in each mode.
    if (batch.first != next) {
        if (directMode_ >= 2 && batch.first > next) {
            // A second batch held at the same first id is dropped without an error; the earlier
            // one stays.
            if (heldRecords_.count(batch.first)) return;
            if (heldInstances_ + batch.size() > kMaxHeldInstances)
                throw Reject(std::string(name) + " first=" + std::to_string(batch.first) +
                             ": too many instances are held ahead of a gap");
            // Counted before the move, which may leave the batch empty. Held replaces draw on the
            // same limit.
            heldInstances_ += batch.size();
            heldRecords_.emplace(batch.first, std::move(batch));
            return;
        }
        throw Reject(std::string(name) + " first=" + std::to_string(batch.first) + ", the next instance id is " +
                     std::to_string(next));
    }
    appendPlacements(batch);
    // Looked up afresh each time because every append moves the next id. Only a batch that starts
    // exactly there is taken.
    for (auto it = heldRecords_.find(placed_.size()); it != heldRecords_.end(); it = heldRecords_.find(placed_.size())) {
        PlacementBatch held = std::move(it->second);
        heldRecords_.erase(it);
        heldInstances_ -= held.size();
        appendPlacements(held);
    }
    // Comes last, when all ids that could be filled exist.
    retryHeldReplacements();
}

void Server::appendPlacements(PlacementBatch& batch) {
    bool changed = false;
    auto place = [&](std::uint32_t model, IngestInstance record, bool visible) {
        ModelRecord& m = models_[model];
        ++m.instances;
        if (visible) {
            ++m.visibleInstances;
            if (hasMesh(m)) {
                ++showable_;
                changed = true;
            }
        }
        // The flag puts a model in the ready queue once, however many instances follow. A hidden
        // instance is enough to queue it.
        if (hasMesh(m) && !m.ready) {
            m.ready = true;
            readyQueue_.push_back(model);
            changed = true;
        }
        record.model = model;
        placed_.push_back(record);
    };
    if (batch.owners) {
        for (OwnerEntry& o : batch.ownerList) {
            std::string id = o.geometry;
            // The instance's own number makes the id unique, so a displaced instance shares no
            // model with others. The literal is split because \x reads on through hex digits and
            // would swallow the d.
            if (o.displaced) id = std::string("\x01") + "displaced:" + std::to_string(placed_.size());
            const std::uint32_t model = geometryIndex(id);
            usedModels_.insert(model);
            place(model, o.record, o.record.shown != 0);
        }
    } else {
        // A record's model number counts within its own batch: with models "a" and "b", 1 means
        // "b". This table turns it into an index into models_; handleInstancesRecord has checked
        // the range.
        std::vector<std::uint32_t> index;
        index.reserve(batch.models.size());
        for (const std::string& id : batch.models) index.push_back(geometryIndex(id));
        for (const IngestInstance& r : batch.records) place(index[r.model], r, true);
        usedModels_.insert(index.begin(), index.end());
    }
    if (changed) markChangedLocked();
}

void Server::replacePlacements(PlacementBatch batch) {
    const std::uint64_t n = batch.ownerList.size();
    // A replace is applied whole or held whole: with 100 placed, five from 98 reach 103 and wait
    // until 103 exist.
    if (batch.first + n > placed_.size()) {
        if (directMode_ < 2)
            throw Reject("OWNERS replace of instance " + std::to_string(batch.first + n - 1) + ", which does not exist yet");
        if (heldInstances_ + n > kMaxHeldInstances)
            throw Reject("OWNERS replace of instance " + std::to_string(batch.first) +
                         ": too many instances are held ahead of a gap");
        heldInstances_ += n;
        heldReplaces_.push_back(std::move(batch));
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const OwnerEntry& o = batch.ownerList[i];
        const auto id = static_cast<std::uint32_t>(batch.first + i);
        IngestInstance& record = placed_[id];
        ModelRecord& old = models_[record.model];
        if (old.instances > 0) --old.instances;
        // The old instance must leave the counts before its record is overwritten below. The tests
        // against zero keep the unsigned counters from wrapping.
        if (record.shown) {
            if (old.visibleInstances > 0) --old.visibleInstances;
            if (hasMesh(old) && showable_ > 0) --showable_;
        }
        // This may add to models_, so `old` is not used any more and the new model is looked up by
        // index.
        const std::uint32_t model = geometryIndex(o.geometry);
        record = o.record;
        record.model = model;
        usedModels_.insert(model);
        ModelRecord& m = models_[model];
        ++m.instances;
        if (record.shown) {
            ++m.visibleInstances;
            if (hasMesh(m)) ++showable_;
        }
        if (hasMesh(m) && !m.ready) {
            m.ready = true;
            readyQueue_.push_back(model);
        }
        // An instance replaced twice is listed twice.
        replacedInstances_.push_back(id);
        ++replacedCount_;
    }
    markChangedLocked();
}

void Server::retryHeldReplacements() {
    std::vector<PlacementBatch> waiting;
    // The list is moved out first because replacePlacements can append to heldReplaces_. Batches
    // are tried in order of arrival, so the later of two replaces of one instance wins when both
    // become possible here.
    std::vector<PlacementBatch> held = std::move(heldReplaces_);
    heldReplaces_.clear();
    for (PlacementBatch& b : held) {
        if (b.first + b.ownerList.size() <= placed_.size()) {
            // The held count is given back before the batch is moved away.
            heldInstances_ -= b.ownerList.size();
            replacePlacements(std::move(b));
        } else {
            waiting.push_back(std::move(b));
        }
    }
    heldReplaces_ = std::move(waiting);
}

}  // namespace scene_ingest
