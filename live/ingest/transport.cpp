// The ingest stream's framing, dispatch and replies: what happens to the bytes a
// producer sends, independent of how they arrive.
#include "live/ingest/server.h"

#include <cstring>

#include "app/process/log_stream.h"
#include "platform/os/utf8_text.h"

namespace scene_ingest {

namespace {

struct KindName {
    std::uint32_t kind;
    const char* name;
};

// Holds incoming kinds and, from 0x8001 up, reply kinds. Dispatch drops a record whose kind has no
// row here, so a new kind needs a row as well as a case.
constexpr KindName kKindNames[] = {
    {1, "BEGIN"},     {2, "SEGMENT"},  {3, "MESH"},      {4, "OWNERS"},           {5, "INSTANCES"},
    {6, "TABLES"},    {7, "PLAN"},     {8, "COMMIT"},    {9, "COMPLETE"},         {10, "STATUS"},
    {11, "ABORT"},    {20, "TEXT"},    {21, "INSTANCER"}, {22, "BAKES"},          {0x8001, "ACK"},
    {0x8002, "FIRST_FRAME"}, {0x8003, "GEOMETRY"}, {0x8004, "MATERIALISED"}, {0x8005, "FAILED"},
};

template <typename T>
T readLe(const unsigned char* p) {
    // Copied rather than cast, since a record can start at any offset in the buffer and its fields
    // may be unaligned.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Lowest byte first: 0x8001 in 2 bytes becomes 01 80.
void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Marks the parser for good: later parse calls return 2 at once, and the text of the first error
// stays.
int damage(StreamRecordParser& parser, const char* text) {
    parser.damaged = true;
    parser.errorText = text;
    return 2;
}

std::string optionalString(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Returns null for a kind outside the table, which callers must check before using the name.
const char* streamRecordKindName(std::uint32_t kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return nullptr;
}

std::string escapeJsonString(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    for (unsigned char c : bytes) {
        if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

// The result is at most the given number of bytes and can be up to three shorter. With "a"
// followed by a two-byte character and a limit of 2, the byte at index 2 is a continuation byte,
// so the cut moves back to 1 and leaves "a".
std::string_view cutOnCharacter(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Step back over continuation bytes to the start of the character that would be split.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = bytes;  // not UTF-8 there: cut as is
    return text.substr(0, end);
}

// Returns 0 with a record, 1 when more bytes are needed, 2 when the stream is damaged. Only a 0
// moves consumed and lastSequence, so after a 1 the same header is read again on the next call.
// The body and blob pointers aim into parser.buffer and hold only until that buffer changes.
int parseStreamRecord(StreamRecordParser& parser, StreamRecord& record) {
    if (parser.damaged) return 2;
    const std::size_t available = parser.buffer.size() - parser.consumed;
    if (available < 24) return 1;
    const unsigned char* h = parser.buffer.data() + parser.consumed;
    if (std::memcmp(h, "HSR1", 4) != 0) return damage(parser, "not a stream record (magic)");
    record.magic = readLe<std::uint32_t>(h);
    record.kind = readLe<std::uint16_t>(h + 4);
    record.flags = readLe<std::uint16_t>(h + 6);
    record.bodyBytes = readLe<std::uint32_t>(h + 8);
    record.blobBytes = readLe<std::uint32_t>(h + 12);
    record.sequence = readLe<std::uint64_t>(h + 16);
    // Sizes are checked from the header alone, before waiting for the rest, so an oversized record
    // is refused instead of being buffered.
    if (record.bodyBytes < 2 || record.bodyBytes > kMaxBody) return damage(parser, "record body size out of range");
    if (record.blobBytes > kMaxBlob) return damage(parser, "record blob over the 16 MiB limit");
    // No repeats or skips: while lastSequence is 0, only sequence 1 is accepted.
    if (record.sequence != parser.lastSequence + 1) return damage(parser, "gap in the record sequence");
    if (parser.beginFirst && parser.lastSequence == 0 && record.kind != 1)
        return damage(parser, "the first record of a connection must be BEGIN");
    const std::uint64_t total = 24ull + record.bodyBytes + record.blobBytes;
    // With a 2-byte body and a 100-byte blob the total is 126, so 60 available bytes mean waiting.
    if (available < total) return 1;
    // The brace must be the very first byte; leading white space is refused too.
    if (h[24] != '{') return damage(parser, "record body is not a JSON object");
    record.body = h + 24;
    record.blob = h + 24 + record.bodyBytes;
    parser.consumed += static_cast<std::size_t>(total);
    parser.lastSequence = record.sequence;
    return 0;
}

// Takes chunks of any size: one call may complete several records or none, and an unfinished tail
// stays in the buffer for the next call.
void Server::feedStreamBytes(IngestConnection& c, const unsigned char* bytes, std::size_t count) {
    if (count == 0 || c.broken) return;
    StreamRecordParser& p = c.parser;
    // Consumed bytes are dropped here, before the new ones are added and while no record points
    // into the buffer. A partly read buffer is shifted only once more than kReadBuffer bytes are
    // consumed, so small records do not each cost a move of the tail.
    if (p.consumed == p.buffer.size()) {
        p.buffer.clear();
        p.consumed = 0;
    } else if (p.consumed > kReadBuffer) {
        p.buffer.erase(p.buffer.begin(), p.buffer.begin() + static_cast<std::ptrdiff_t>(p.consumed));
        p.consumed = 0;
    }
    p.buffer.insert(p.buffer.end(), bytes, bytes + count);
    for (;;) {
        StreamRecord record;
        const int result = parseStreamRecord(p, record);
        if (result == 1) return;
        if (result == 0) {
            dispatchStreamRecord(c, record);
            continue;
        }
        const std::string text = "damaged stream: " + p.errorText;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (c.error.empty()) c.error = text;
        }
        // The header of a damaged record may be unreadable, so the reply names the sequence that
        // was expected next.
        writeIngestAck(c, p.lastSequence + 1, false, text);
        fail("records", "connection " + std::to_string(c.index) + ": " + text);
        // From here on further bytes for this connection are ignored, as the start of the next
        // record can no longer be found.
        c.broken = true;
        return;
    }
}

void Server::dispatchStreamRecord(IngestConnection& c, const StreamRecord& record) {
    const char* name = streamRecordKindName(record.kind);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++c.records;
        if (name != nullptr) ++c.kinds[name];
    }
    // An unknown kind is counted in records but gets no reply, even when it asks for one.
    if (name == nullptr) return;
    std::string reason;
    try {
        // Repairing first lets a body with broken UTF-8 still parse. The parse call reports bad
        // JSON as a discarded value instead of throwing.
        const std::string text = utf8_text::repair(
            std::string_view(reinterpret_cast<const char*>(record.body), record.bodyBytes),
            utf8_text::Repair::eachSequence);
        const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
        if (body.is_discarded() || !body.is_object()) throw Reject("the body is not a JSON object");
        switch (record.kind) {
            case 1: handleBeginRecord(c, body); break;
            case 2: handleSegmentRecord(c, body); break;
            case 3: handleMeshRecord(c, body); break;
            case 4: handleOwnersRecord(c, body); break;
            case 5: handleInstancesRecord(c, body); break;
            case 6: handleTablesRecord(body); break;
            case 7: handlePlanRecord(c, body); break;
            case 8: {
                // The lock ends with this case's braces; it must be free before the
                // acknowledgement below, which takes the same non-recursive mutex.
                std::lock_guard<std::mutex> lock(stateMutex_);
                committed_ = true;
                log_stream::writeLine("INGEST COMMIT connection=" + std::to_string(c.index) +
                                      " meshes=" + std::to_string(meshesAnnounced_) +
                                      " instances=" + std::to_string(placed_.size()) +
                                      " unix_ms=" + std::to_string(log_stream::unixMs()));
                // Logs the meshes line now only if no build is running and it has not been logged
                // yet.
                if (buildsInFlight_ == 0 && !meshesLogged_) logMeshesLineLocked();
                break;
            }
            case 9: handleCompleteRecord(c, body); break;
            case 10: {
                std::string status = optionalString(body, "text");
                std::lock_guard<std::mutex> lock(stateMutex_);
                statusText_ = std::move(status);
                break;
            }
            case 11:
                // Called without stateMutex_, because fail locks it itself.
                fail("abort", "the producer aborted the stream: " + optionalString(body, "reason"));
                break;
            default: break;
        }
    } catch (const nlohmann::json::exception& e) {
        reason = std::string("bad field: ") + e.what();
    } catch (const std::exception& e) {
        reason = e.what();
        // An empty reason means success below, so a refusal without a message needs a text.
        if (reason.empty()) reason = "the record was refused";
    }
    if (!reason.empty()) {
        rejectStreamRecord(c, record, reason);
        return;
    }
    // Success is acknowledged only when flag bit 0 is set; a refusal is answered whatever the
    // flags.
    if (record.flags & 1) writeIngestAck(c, record.sequence, true, {});
}

// A refused record fails the whole ingest, but the connection is not marked broken: its framing is
// intact and the following records are still parsed.
void Server::rejectStreamRecord(IngestConnection& c, const StreamRecord& record, const std::string& reason) {
    const char* name = streamRecordKindName(record.kind);
    const std::string text =
        std::string(name ? name : "?") + " record " + std::to_string(record.sequence) + ": " + reason;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Keeps the first error of the connection; later ones are often its consequences.
        if (c.error.empty()) c.error = text;
    }
    writeIngestAck(c, record.sequence, false, reason);
    fail("records", "connection " + std::to_string(c.index) + " " + text);
}

void Server::writeIngestAck(IngestConnection& c, std::uint64_t sequence, bool ok, const std::string& reason) {
    std::string body = "{\"sequence\":" + std::to_string(sequence) + ",\"status\":\"" + (ok ? "ok" : "rejected") + "\"";
    if (!reason.empty()) body += ",\"reason\":" + escapeJsonString(cutOnCharacter(reason, 2000));
    body += "}";
    sendIngestReply(c, 0x8001, body);
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++c.acks;
}

// Queues one reply in c.pending under ioMutex_: a 24-byte header of magic, kind, flags, body size,
// blob size and sequence, then the body.
void Server::sendIngestReply(IngestConnection& c, std::uint16_t kind, const std::string& body) {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // Taken under the lock, so numbers follow queue order. A reply that is not queued still uses
    // one up.
    const std::uint64_t n = c.outSequence++;
    if (body.size() < 2 || body.size() > kMaxBody || c.overflowed) return;
    if (c.pending.size() + 24 + body.size() > kMaxPendingOutput) {
        // A producer that never reads its replies gets its connection broken, not our memory.
        c.overflowed = true;
        c.pending.clear();
        c.pending.shrink_to_fit();
        return;
    }
    c.pending += "HSR1";
    putLe(c.pending, kind, 2);
    putLe(c.pending, 0, 2);
    putLe(c.pending, body.size(), 4);
    putLe(c.pending, 0, 4);
    putLe(c.pending, n + 1, 8);
    c.pending += body;
}

// Queues the reply for connections that are accepted and not ended, then wakes once for all of
// them.
void Server::broadcastIngestReply(std::uint16_t kind, const std::string& body) {
    for (auto& c : connections_)
        if (c->accepted.load() && !c->ended.load()) sendIngestReply(*c, kind, body);
    wake();
}

// Only the first failure is stored, logged and broadcast; later calls return early. The state lock
// is released before the broadcast takes ioMutex_, so the two are not held together.
void Server::fail(const std::string& step, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (failed_) return;
        failed_ = true;
        failure_ = step + ": " + reason;
    }
    log_stream::writeLine("DIRECT FAILED step=" + log_stream::escapeValue(step) +
                          " reason=" + log_stream::escapeValue(reason) +
                          (step == "abort" ? " (the host stopped the stream)"
                                           : " (the stream stops; the host's prepared scene follows)"));
    broadcastIngestReply(0x8005, "{\"step\":" + escapeJsonString(step) +
                                     ",\"reason\":" + escapeJsonString(cutOnCharacter(reason, 1000)) + "}");
}

}  // namespace scene_ingest
