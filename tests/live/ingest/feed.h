/*
 * Lets tests exercise the server in memory and prepare segment files for it. Bytes from
 * recordBytes go through Feed into a detached connection, and Feed parses what the server queued
 * in return into Reply values. Builds run on worker threads, so a test that looks at their results
 * calls settle first. SegmentWriter is independent of the server: it writes a file on disk and
 * hands back the offsets and sizes that a record can refer to.
 */
#pragma once
// Drives an ingest server's record path without a pipe: records are built as bytes, fed
// to a connection, and the replies queued for it are read back.

#include "live/ingest/server.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ingest_test {

// Lays out a 24-byte header, with its numbers low byte first, then the body and a blob of zeros. A
// nonzero bodyBytes is written to the header instead of the real size, so a test can announce a
// body that it does not send.
inline std::string recordBytes(std::uint16_t kind, const std::string& body, std::uint64_t sequence,
                               std::uint16_t flags = 1, std::uint32_t blob = 0, std::uint32_t bodyBytes = 0) {
    std::string out = "HSR1";
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(kind, 2);
    put(flags, 2);
    put(bodyBytes ? bodyBytes : body.size(), 4);
    put(blob, 4);
    put(sequence, 8);
    out += body;
    out.append(blob, '\0');
    return out;
}

// One queued answer, split into its header fields and raw body; the raw text is kept because some
// tests compare it byte for byte. json() throws if the body is not valid JSON.
struct Reply {
    std::uint16_t kind = 0;
    std::uint64_t sequence = 0;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// A server with detached connections; `mode` is its Direct mode.
struct Feed {
    // The mode is set and the connections are added before the workers start. At most four
    // connections can use send, since sequence has four slots.
    explicit Feed(int mode = 3, const std::string& stream = "s1", int connections = 1) : server({stream, 2, 2}) {
        server.directMode_ = mode;
        for (int i = 0; i < connections; ++i) server.addDetachedConnection();
        server.startWorkers();
    }
    scene_ingest::IngestConnection& c(int i = 0) { return *server.connections_[i]; }

    // Feeds raw bytes without touching the sequence counter, so a caller that mixes this with send
    // must choose its own record numbers.
    void bytes(const std::string& data, int connection = 0) {
        server.feedStreamBytes(c(connection), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    }
    // Sends one record with the connection's next sequence number.
    void send(std::uint16_t kind, const nlohmann::json& body, int connection = 0, std::uint16_t flags = 1) {
        bytes(recordBytes(kind, body.dump(), ++sequence[connection], flags), connection);
    }
    void begin(int connection = 0, const std::string& producer = "host") {
        send(1, {{"stream", "s1"}, {"producer", producer}}, connection);
    }
    // Takes the replies queued for a connection.
    std::vector<Reply> replies(int connection = 0) {
        // The queue is swapped out under ioMutex_ and parsed after the lock is released. A second
        // call therefore returns only what was queued since the first.
        std::string pending;
        {
            std::lock_guard<std::mutex> lock(server.ioMutex_);
            pending.swap(c(connection).pending);
        }
        std::vector<Reply> out;
        // Replies use the same 24-byte header as records: kind at 4, body size at 8, sequence at
        // 16. The step is header plus body, so a reply is taken to have no blob.
        for (std::size_t at = 0; at + 24 <= pending.size();) {
            Reply r;
            std::uint32_t size = 0;
            std::memcpy(&r.kind, pending.data() + at + 4, 2);
            std::memcpy(&size, pending.data() + at + 8, 4);
            std::memcpy(&r.sequence, pending.data() + at + 16, 8);
            r.body = pending.substr(at + 24, size);
            out.push_back(r);
            at += 24 + size;
        }
        return out;
    }
    // Waits for the build workers to finish what is queued.
    void settle() {
        // Gives up silently after 2000 waits of 5 ms, about 10 seconds, so the caller's own checks
        // must notice unfinished builds.
        for (int i = 0; i < 2000 && server.progress().buildsInFlight > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    scene_ingest::Server server;
    // The last number used on each connection; send increments it first, so the first record is 1.
    std::uint64_t sequence[4] = {0, 0, 0, 0};
};

// A segment file written from the format: header, then entries of typed arrays.
struct SegmentWriter {
    struct Array {
        std::uint32_t kind, type, channel;
        std::string bytes;
        std::uint64_t count;
    };
    explicit SegmentWriter(std::filesystem::path p) : path(std::move(p)) {
        std::string header = std::string("HMSH\r\n\x1a\n", 8);
        header.resize(64, '\0');
        const std::uint32_t one = 1, size = 64, bom = 0x01020304;
        std::memcpy(&header[8], &one, 4);
        std::memcpy(&header[12], &size, 4);
        std::memcpy(&header[24], &bom, 4);
        std::ofstream(path, std::ios::binary) << header;
        end = 64;
    }
    template <typename T>
    static Array array(std::uint32_t kind, std::uint32_t type, const std::vector<T>& values, std::uint32_t channel = 0) {
        std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
        // The count is in single elements of the type code, not in vertices: 8 positions are 24
        // floats, 96 bytes, and give a count of 24.
        const std::uint64_t element = type == 4 ? 2 : type == 5 ? 1 : 4;
        return {kind, type, channel, bytes, bytes.size() / element};
    }
    // Appends an entry and returns its offset; `digest` receives the 32 digest bytes written.
    std::uint64_t append(const std::vector<Array>& arrays, unsigned char digestByte = 7) {
        const auto count = static_cast<std::uint32_t>(arrays.size());
        // Entry header (64) plus 32 bytes per array, rounded up to a multiple of 64: two arrays
        // give 191 & ~63 = 128, three give 223 & ~63 = 192.
        const std::uint32_t dataOffset = (32 * count + 127) & ~63u;
        std::string table, payload;
        for (const Array& a : arrays) {
            std::string r(32, '\0');
            // Offsets in the table count from the start of the payload, not of the entry or the
            // file.
            const std::uint64_t at = payload.size();
            std::memcpy(&r[0], &a.kind, 4);
            std::memcpy(&r[4], &a.type, 4);
            std::memcpy(&r[8], &a.channel, 4);
            std::memcpy(&r[16], &a.count, 8);
            std::memcpy(&r[24], &at, 8);
            table += r;
            payload += a.bytes;
            // Padding after each array keeps the next one on a 64-byte boundary; the payload size
            // written below includes it.
            payload.resize((payload.size() + 63) & ~std::size_t{63}, '\0');
        }
        std::string entry(64, '\0');
        std::memcpy(&entry[0], "HMSE", 4);
        std::memcpy(&entry[4], &dataOffset, 4);
        const std::uint64_t payloadSize = payload.size();
        std::memcpy(&entry[8], &payloadSize, 8);
        std::memset(&entry[16], digestByte, 32);
        std::memcpy(&entry[48], &count, 4);
        entry += table;
        entry.resize(dataOffset, '\0');
        entry += payload;
        std::ofstream(path, std::ios::binary | std::ios::app) << entry;
        // The entry starts where the file ended before; as entries are multiples of 64 bytes, each
        // offset is too.
        const std::uint64_t offset = end;
        end += entry.size();
        lastSize = entry.size();
        return offset;
    }
    std::filesystem::path path;
    std::uint64_t end = 0;
    std::uint64_t lastSize = 0;
};

// A box of 8 vertices and 12 faces as the two arrays of a MESH entry.
inline std::vector<SegmentWriter::Array> boxArrays(float size = 1) {
    std::vector<float> p;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) p.insert(p.end(), {x * size, y * size, z * size});
    // Vertex number is x + 2y + 4z, so 6 is (0, size, size). Every triangle is wound so that its
    // normal points out of the box.
    const std::vector<std::uint32_t> f = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return {SegmentWriter::array(1, 1, p), SegmentWriter::array(2, 2, f)};
}

}  // namespace ingest_test
