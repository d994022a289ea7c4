// COMPLETE records, the completeness check that answers GEOMETRY, and the status report.
#include "live/ingest/server.h"

#include "app/process/log_stream.h"

namespace scene_ingest {

// Keeps what the sender declares, for checkStreamComplete to compare with what arrived. A later
// COMPLETE overwrites these values and clears concluded_, so the check can conclude once more.
void Server::handleCompleteRecord(IngestConnection& c, const nlohmann::json& body) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Bytes that are not valid UTF-8 are replaced instead of making dump throw. Even an empty
    // object gives "{}", so a non-empty completeText_ doubles as the mark that a COMPLETE has
    // arrived.
    completeText_ = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto instances = static_cast<std::uint32_t>(readWholeField(body, "instances", 4294967295.0));
    const std::uint32_t tree =
        body.contains("tree") ? static_cast<std::uint32_t>(readWholeField(body, "tree", 4294967295.0)) : 0;
    completeInstances_ = instances;
    tree_ = tree;
    // Remembered so that the GEOMETRY reply, or the error, reaches the connection that sent the
    // COMPLETE.
    completeConnection_ = c.index;
    concluded_ = false;
}

// Reaches one verdict per COMPLETE. It works out the verdict and the reply text under stateMutex_,
// then logs and sends with the lock released. Until the stream is whole or over it returns with no
// verdict, so it can be called repeatedly.
void Server::checkStreamComplete(bool atEnd) {
    std::string failure, reply;
    IngestConnection* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (completeText_.empty() || concluded_) return;
        const int mode = directMode_;
        // Rebuilt from the instances as they stand now, so a model that no instance places any
        // longer is neither required nor counted.
        if (mode >= 2) {
            usedModels_.clear();
            for (const IngestInstance& r : placed_) usedModels_.insert(r.model);
        }
        std::uint64_t missing = 0;
        std::string firstMissing;
        std::uint64_t faces = 0;
        for (std::uint32_t m : usedModels_) {
            if (!models_[m].received) {
                if (missing++ == 0) firstMissing = models_[m].id;
            }
            faces += models_[m].faces;
        }
        std::size_t accepted = 0, ended = 0;
        for (auto& conn : connections_)
            if (conn->accepted) {
                ++accepted;
                if (conn->ended) ++ended;
            }
        // Modes 2 and 3 give late records time to arrive. With 8 of 10 instances placed and no
        // model missing, mode 1 concludes at once with the count error below, while mode 2 goes on
        // waiting.
        const bool waiting =
            mode >= 2 && (!heldRecords_.empty() || !heldReplaces_.empty() || placed_.size() < completeInstances_);
        // With something still outstanding, a verdict needs atEnd and every accepted connection
        // ended; it is then a failure that names the cause.
        if (!((missing == 0 && !waiting) || (atEnd && ended == accepted))) return;
        concluded_ = true;
        // Only the first cause that applies is reported. Held records come before the count check
        // because a gap in the ids also leaves the count short: with ids 0 to 4 placed and 7 held,
        // the message says ids from 5 on were never sent.
        if (!heldRecords_.empty()) {
            failure = "COMPLETE, but instance ids from " + std::to_string(placed_.size()) +
                      " on were never sent (records from " + std::to_string(heldRecords_.begin()->first) +
                      " on are held)";
        } else if (!heldReplaces_.empty()) {
            failure = "COMPLETE, but a replace of instance " + std::to_string(heldReplaces_.front().first) +
                      " names an id that was never placed";
        } else if (missing > 0) {
            // Ids with this prefix start with a control byte, so the message describes them in
            // words instead of printing them.
            const bool displaced = firstMissing.rfind(std::string("\x01") + "displaced:", 0) == 0;
            failure = "COMPLETE, but " + std::to_string(missing) + " models have no MESH record (" +
                      (displaced ? std::string("a displaced node the compiler never named") : firstMissing) + " ...)";
        } else if (placed_.size() != completeInstances_) {
            failure = "COMPLETE says " + std::to_string(completeInstances_) + " instances, the stream placed " +
                      std::to_string(placed_.size());
        }
        reply = "{\"models\":" + std::to_string(usedModels_.size()) + ",\"faces\":" + std::to_string(faces) +
                ",\"instances\":" + std::to_string(placed_.size()) + ",\"face_crc32\":0,\"scene_key\":" +
                escapeJsonString("stream:" + options_.stream) + "}";
        if (failure.empty()) whole_ = true;
        // The raw pointer is used after the lock is released, so the connection object must stay
        // alive in connections_.
        target = connections_[completeConnection_].get();
        // An error the connection already has is kept, as the earlier one.
        if (!failure.empty() && target->error.empty()) target->error = failure;
    }
    if (!failure.empty()) {
        fail("complete", failure);
        return;
    }
    log_stream::writeLine("INGEST GEOMETRY whole " + log_stream::escapeValue(reply) +
                          " unix_ms=" + std::to_string(log_stream::unixMs()));
    if (!target->ended) {
        sendIngestReply(*target, 0x8003, reply);
        wake();
    }
}

// The caller must hold stateMutex_, as statusJson does; the mutex is not recursive, so locking it
// here as well would not work.
std::string Server::ingestStatusJsonLocked() const {
    std::string out = "{\"stream\":" + escapeJsonString(options_.stream) + ",\"connections\":[";
    bool first = true, anyError = false;
    for (const auto& c : connections_) {
        // Connections not accepted are skipped, which is why commas follow a flag and not the
        // position in the list.
        if (!c->accepted) continue;
        if (!first) out += ",";
        first = false;
        out += "{\"producer\":" + (c->producer.empty() ? std::string("null") : escapeJsonString(c->producer));
        out += ",\"records\":" + std::to_string(c->records) + ",\"kinds\":{";
        bool firstKind = true;
        for (const auto& [name, count] : c->kinds) {
            if (!firstKind) out += ",";
            firstKind = false;
            out += escapeJsonString(name) + ":" + std::to_string(count);
        }
        out += "},\"segment_bytes\":" + std::to_string(c->segmentBytes);
        out += ",\"error\":" + (c->error.empty() ? std::string("null") : escapeJsonString(c->error));
        out += ",\"acks\":" + std::to_string(c->acks) + "}";
        anyError = anyError || !c->error.empty();
    }
    // completeText_ is JSON already and goes in unescaped, but only once the stream is whole. A
    // stream still under way therefore reports "complete" null together with "ok" true, as long as
    // nothing has failed.
    out += "],\"instances\":" + std::to_string(placed_.size()) + ",\"meshes\":" + std::to_string(meshesAnnounced_) +
           ",\"models\":" + std::to_string(usedModels_.size()) +
           ",\"complete\":" + (whole_ ? completeText_ : std::string("null")) +
           ",\"ok\":" + (anyError || failed_ ? "false" : "true") + ",\"viewer\":{\"meshes_ready\":" +
           std::to_string(meshesBuilt_) + ",\"faces_ready\":" + std::to_string(facesBuilt_) +
           ",\"normal_fallbacks\":" + std::to_string(normalFallbacks_) + ",\"showable\":" + std::to_string(showable_) +
           ",\"replaced\":" + std::to_string(replacedCount_) +
           ",\"held\":" + std::to_string(heldReplaces_.size() + heldRecords_.size()) +
           ",\"failure\":" + (failed_ ? escapeJsonString(failure_) : std::string("null")) + "}}";
    return out;
}

std::string Server::statusJson() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return ingestStatusJsonLocked();
}

}  // namespace scene_ingest
