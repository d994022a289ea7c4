/*
 * Feeds arbitrary bytes to the live readers and aborts when one of them breaks its contract. A
 * target is a plain function on a string: an exception it catches counts as a refusal and ends the
 * run quietly, while a failed check goes through broken. targets() binds the functions to names,
 * seeds and divisors; target() and seedBytes() look one up by name in a table kept for the
 * process, and mutateInput() derives new inputs from the seeds. The environment and segment
 * targets keep files and buffers in statics from one run to the next, so two threads must not run
 * the same one at once.
 */
#include "live_fuzz_targets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "live/host_frame_state.h"
#include "live/link/protocol.h"
#include "live/link/session.h"
#include "live/link/transform_reader.h"
#include "live/ingest/server.h"
#include "live/snapshot_records.h"
#include "live/proxy_frame_list.h"
#include "renderer/sky/live_environment_files.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_owners.h"
#include "support/memory_folder.h"

namespace live_fuzz {
namespace {

// Aborts instead of throwing, because most callers sit inside a try block whose catch treats an
// exception as a normal refusal. An abort also skips static destructors, so the scratch files of
// the failing run stay on disk.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "FUZZ FAILURE %s\n", what);
    std::abort();
}

// Text that is not JSON ends the run early. Anything else is read in both modes, and a snapshot
// that is accepted must equal itself after being written, dumped to text and parsed again.
void snapshotTarget(const std::string& input) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(input);
    } catch (const std::exception&) {
        return;
    }
    for (const bool additions : {false, true}) {
        // The try block is inside the loop so that a refusal without additions still leaves the
        // run with additions to come.
        try {
            const LiveSnapshot s = parseLiveSnapshot(j, additions);
            // The second read always allows additions, whichever mode the first one used.
            if (parseLiveSnapshot(nlohmann::json::parse(writeLiveSnapshot(s).dump()), true) != s)
                broken("a written snapshot reads back different");
        } catch (const std::exception&) {
        }
    }
}

// There is no result to compare here: the reader has to return or throw a std::exception.
// Malformed JSON lands in the same catch.
void cameraTarget(const std::string& input) {
    try {
        (void)parseCameraJson(nlohmann::json::parse(input));
    } catch (const std::exception&) {
    }
}

// The callback answers instance % 7 + 1, a value from 1 to 7 that is never zero. It agrees with
// the vertexCount of the seeds' meshes: instance 2 gives 3 and instance 1 gives 2, so changing the
// formula means changing the seeds too.
void frameStateTarget(const std::string& input) {
    try {
        (void)parseHostFrameState(input, [](std::uint32_t instance) { return int(instance % 7) + 1; });
    } catch (const std::exception&) {
    }
}

void deformTarget(const std::string& input) {
    // The requested count comes from byte 4, the low byte of the count deformSeed stores at offset
    // 4. The seeds therefore ask for the 4 they declare, and a mutation of that byte moves both
    // figures together. Inputs under 8 bytes do not hold the whole field and ask for 1.
    const std::uint32_t requested = input.size() >= 8 ? static_cast<std::uint8_t>(input[4]) : 1;
    // Only std::runtime_error is a refusal here; an exception of another kind leaves the target
    // and ends the run as a failure.
    try {
        (void)readDeformPayload(0, requested, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    } catch (const std::runtime_error&) {
    }
}

// This reader must not throw at all, whatever the text, so even a std::exception is a failure
// here, unlike in the other targets.
void proxyTarget(const std::string& input) {
    try {
        (void)parseProxyFrameList(input);
    } catch (...) {
        broken("the proxy answer reader threw");
    }
}

void ownersTarget(const std::string& input) {
    try {
        // The scene is taken to have 40 instances, numbered 0 to 39. The seed's second owner
        // starts at 30 with a count of 20 and would end at 50, so the reader has to shorten or
        // refuse it.
        const SceneObjects m = parseSceneOwners(input, 40);
        // The end of a run is summed in 64 bits, since two large 32-bit values could wrap around
        // to a small sum and slip under 40.
        for (const ObjectItem& item : m.items)
            for (const InstanceRange& r : item.ranges)
                if (std::uint64_t(r.first) + r.count > 40) broken("an owner run reaches past the scene");
        // The lookup goes one past the last instance: 40 belongs to no instance of the scene and
        // must still be answered or refused without a crash.
        for (std::uint32_t i = 0; i < 41; ++i) (void)m.itemOfInstance(i);
    } catch (const std::exception&) {
    }
}

// The environment reader on a prepared folder. The input steers the two files: its first byte
// holds flags (1 one byte too many in the map, 2 four bytes too few, 4 one pixel replaced by
// the next four bytes at the index of the four after, 8 the right checksum patched into the
// header, 16 the importance table cut where the input ends), then the table's 32-byte header,
// then entry bytes repeated to fill the table. What the reader accepts is the map as written
// and a table whose entries keep their rules.
void environmentTarget(const std::string& input) {
    constexpr std::size_t kFloats = 1024u * 512 * 4, kEntries = 1024u * 512;
    // In memory when there is room (see memory_folder.h): the two files are 16 MiB a run.
    static const std::filesystem::path folder = test_support::memoryScratchFolder("environment-fuzz", 16u << 20);
    // Removes the folder at normal exit. The error_code overload keeps a failed removal from
    // throwing out of a destructor, which would terminate the process.
    struct RemoveAtExit {
        ~RemoveAtExit() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    };
    // Has to be declared after folder: statics are destroyed in reverse order of construction, so
    // the path is still alive when this destructor uses it.
    static RemoveAtExit cleanup;
    // Reads past the end give 0, so an input of any length steers the run; an empty one has no
    // flags set.
    auto byte = [&](std::size_t i) { return i < input.size() ? static_cast<std::uint8_t>(input[i]) : 0; };
    // Assembles four bytes with the lowest first, whatever the machine's byte order.
    auto word = [&](std::size_t i) {
        return std::uint32_t(byte(i)) | std::uint32_t(byte(i + 1)) << 8 | std::uint32_t(byte(i + 2)) << 16 |
               std::uint32_t(byte(i + 3)) << 24;
    };
    const std::uint8_t flags = byte(0);
    // The map's pixels, all 0.5 but the one an input replaces (put back before the next run):
    // one 8 MiB buffer for every run instead of a fresh one.
    static std::vector<float> pixels(kFloats, 0.5f);
    // Restores the shared buffer when the run ends, by return or by exception. The value kFloats
    // means that no pixel was replaced, as valid indices end at kFloats - 1.
    struct PutBack {
        std::size_t at = kFloats;
        ~PutBack() {
            if (at < kFloats) pixels[at] = 0.5f;
        }
    } putBack;
    if (flags & 4) {
        // The four bytes are copied as raw bits, so the pixel can become a NaN, an infinity or a
        // negative number. The remainder keeps the index inside the buffer.
        const std::uint32_t bits = word(1);
        putBack.at = word(5) % kFloats;
        std::memcpy(&pixels[putBack.at], &bits, 4);
    }
    // The map file: the pixels' bytes with a zero byte after them (1), then four bytes fewer (2);
    // written again only when what steers those bytes differs from the last written map's.
    const std::size_t mapBytes = kFloats * 4 + (flags & 1) - ((flags & 2) ? 4 : 0);
    // Holds everything the map's bytes depend on: the three low flags, the replaced index and its
    // bits. A new flag that changes the map must enter this key, or a run would read the file of
    // an earlier one.
    const std::array<std::uint64_t, 3> mapKey = {flags & 7u, putBack.at, (flags & 4) ? word(1) : 0u};
    static std::optional<std::array<std::uint64_t, 3>> written;  // the key of the map in the folder now
    // An empty optional differs from every key, so the first run always writes the map.
    if (mapKey != written) {
        std::ofstream out(folder / "environment.bin", std::ios::binary | std::ios::trunc);
        // The minimum keeps the write inside the buffer. With flags 1 and 2 both set, mapBytes is
        // 8388608 + 1 - 4 = 8388605, so the file ends three bytes short and gets no zero byte.
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(std::min(mapBytes, kFloats * 4)));
        if (mapBytes > kFloats * 4) out.put('\0');
        written = mapKey;
    }
    static std::string table;
    // Input bytes 9 to 40 become the header, after the flag byte and the two words at 1 and 5. A
    // shorter input is padded with zeros to 32 bytes, so the checksum copy below stays in range.
    table.assign(input.size() > 9 ? std::string_view(input).substr(9, 32) : std::string_view());
    table.resize(32, '\0');
    if (flags & 8) {
        // Computed after the pixel was replaced, so the checksum matches the altered map. Without
        // this flag a mutated header would rarely carry the right value and the later checks of
        // the reader would hardly be reached.
        const std::uint32_t crc = parallelCrc32(pixels.data(), kFloats * 4);
        std::memcpy(table.data() + 16, &crc, 4);
    }
    // Never empty: without bytes from 41 on it is 16 zeros. The division that counts the copies
    // relies on that.
    const std::string entryBytes = input.size() > 41 ? input.substr(41) : std::string(16, '\0');
    if (flags & 16) {
        table += entryBytes;
    } else {
        // The entry bytes repeated until they fill the table (the last copy whole), copied in
        // doubling runs of whole copies.
        const std::size_t copies = (kEntries * 16 + entryBytes.size() - 1) / entryBytes.size();
        const std::size_t body = copies * entryBytes.size();
        // Reserving the full length first spares the doubling loop below from reallocating. The
        // loop starts with one copy after the header and appends what is already there, cut to
        // what remains.
        table.reserve(32 + body);
        table += entryBytes;
        while (table.size() - 32 < body) table.append(table, 32, std::min(table.size() - 32, body - (table.size() - 32)));
    }
    // The temporary stream is closed at the end of this statement, so the table is complete on
    // disk before the reader opens it.
    std::ofstream(folder / "environment-alias.bin", std::ios::binary | std::ios::trunc) << table;
    try {
        const LiveEnvironmentFiles files = readLiveEnvironmentFiles(folder);
        // An accepted map must match the buffer bit for bit, and the file must have had exactly
        // the right length: a map one byte too long or some bytes short has to be refused.
        if (files.map.size() != kFloats || std::memcmp(files.map.data(), pixels.data(), kFloats * 4) != 0 ||
            mapBytes != kFloats * 4)
            broken("an accepted environment map differs from its file");
        // Checked before the loop, which indexes up to 4 * kEntries - 1.
        if (files.entries.size() != kEntries * 4) broken("an accepted importance table has the wrong size");
        for (std::size_t i = 0; i < kEntries; ++i) {
            float probability, weight;
            std::memcpy(&probability, &files.entries[4 * i + 1], 4);
            std::memcpy(&weight, &files.entries[4 * i + 2], 4);
            // The comparisons are negated so that a NaN fails them; probability < 0 || probability
            // > 1 would let one through. Infinity passes weight >= 0, hence the separate isfinite
            // test.
            if (files.entries[4 * i] >= kEntries || !(probability >= 0 && probability <= 1) || !(weight >= 0) ||
                !std::isfinite(weight))
                broken("an accepted importance entry breaks its rules");
        }
    } catch (const std::runtime_error&) {
    }
}

// Lines of a host fed to a session without a socket; the first byte picks the scene key
// and whether an ingest opener is installed. Every answer must be one JSON value per line,
// and the queue's id count must match requestsInFlight.
void linkMessageTarget(const std::string& input) {
    // Bit 1 selects the scene key \"empty\" over \"scene\" and bit 2 installs the opener. This
    // byte is not part of the lines fed to the session.
    const unsigned char mode = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    LiveLinkSession session = listenLiveLink(false, mode & 1 ? "empty" : "scene", 0);
    if (mode & 2)
        session.setIngestOpener([](const std::string& id, std::uint32_t, std::string& reason) {
            // The length of the id decides the outcome, which covers all four pairings of reason
            // and path. The seed's \"abc\" gets both, a length of 1 only a reason, 2 neither, and
            // 6 only a path.
            if (id.size() % 2) reason = id;
            return id.size() % 3 ? std::string() : "/run/pipe-" + id;
        });
    session.queueOutboxItem(1, R"({"id":1})");
    // One queued item is valid JSON and one is not, so the answer lines are checked with both
    // waiting in the outbox.
    session.queueOutboxItem(2, "not json");
    session.receiveBytes(input.empty() ? input : input.substr(1));
    // Ends a last line that the input left open, so that it is handled too.
    session.receiveBytes("\n");
    int answered = 0;
    while (session.hasCompleteLine()) {
        handleLiveLinkMessage(session);
        std::int32_t ids = 0;
        // A queued request can hold several ids, so the ids are added up rather than the requests.
        for (const LiveLinkRequest& r : session.requests()) ids += static_cast<std::int32_t>(r.ids.size());
        if (ids != session.requestsInFlight()) broken("requests in flight differ from the queued ids");
        // Now and then the studio answers the front request.
        if (!session.requests().empty() && (++answered % 3) == 0) {
            // The counter moves only while requests are queued, and each third step answers one.
            // Unless a switch path is waiting, step 3 rejects, step 6 answers a frame, and so on
            // in turn. The rejection text ends in a lone UTF-8 lead byte, which must not reach the
            // output raw, since the JSON check below refuses invalid UTF-8.
            const std::int32_t id = session.frontRequestId();
            if (session.takeSwitchPath()) session.answerSwitchRequest(id);
            else if (answered % 2) session.resolveRejection(id, "refused \xC3");
            else session.answerRenderedFrame(id);
        }
    }
    const std::string& out = session.outputText();
    // Only text that ends in a newline is checked, one line at a time; an empty line would fail as
    // well.
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        if (!nlohmann::json::accept(out.substr(start, end - start))) broken("an answer line is not JSON");
}

// The fast reader either steps aside leaving the line as it was, or agrees with the object
// model on the batch and leaves a line the object model reads with an empty batch. A line that
// holds a NUL never reaches it: the session refuses such a line first, as the object model
// would read only the part before the NUL.
void fastTransformsTarget(const std::string& input) {
    if (input.find('\0') != std::string::npos) return;
    std::string line = input;
    // The reader gets the copy, which it may shorten, while input keeps the original for the
    // comparison. This target has no try block, so a member that at() cannot find also ends the
    // run as a failure.
    const auto fast = readTransformsFast(line);
    if (!fast) {
        if (line != input) broken("the fast reader changed a line it did not read");
        return;
    }
    if (fast->size() > 4097) broken("the fast reader read more than 4097 transforms");
    // With exceptions turned off, a parse error yields a discarded value instead of a throw.
    const nlohmann::json original = nlohmann::json::parse(input, nullptr, false);
    const nlohmann::json rest = nlohmann::json::parse(line, nullptr, false);
    if (original.is_discarded()) return;  // the object model refuses the line whatever the batch
    if (rest.is_discarded() || !rest.is_object()) broken("the shortened line no longer parses");
    if (rest.at("transforms") != nlohmann::json::array()) return;  // a second "transforms" member wins
    const nlohmann::json& batch = original.at("transforms");
    if (batch.size() != fast->size()) broken("the batch sizes differ");
    for (std::size_t t = 0; t < batch.size(); ++t) {
        // Compared as double, which holds every 32-bit integer exactly, up to the 4294967295 of
        // the second seed.
        if (batch[t].at("instance").get<double>() != (*fast)[t].instance) broken("an instance differs");
        const nlohmann::json& m = batch[t].at("worldFromObject");
        for (std::size_t k = 0; k < 12; ++k) {
            const float model = liveFloat(m.at(k).get<double>());
            // Compares bits rather than values, so -0 and 0 count as different; the first seed
            // holds both, along with the tiny 1e-40.
            if (std::memcmp(&model, &(*fast)[t].worldFromObject[k], 4) != 0) broken("a matrix entry differs");
        }
    }
}

// Mirrors the layout environmentTarget slices: a flag byte, eight zero bytes for the pixel's bits
// and index, the 32-byte header from 9, and the entry from 41. The fifth header word, at byte 16,
// stays 0 here and is filled in by the target when flag 8 is set.
std::string environmentSeed(std::uint8_t flags, std::uint32_t magic, const std::string& entry) {
    std::string s(1, static_cast<char>(flags));
    s.append(8, '\0');
    const std::uint32_t head[8] = {magic, 1024, 512, 1024u * 512, 0, 1, 0, 0};
    s.append(reinterpret_cast<const char*>(head), 32);
    return s + entry;
}

// Builds a 40-byte header followed by the runs and the position bytes. The runs are given as
// pairs, so {0, 1, 2, 2} makes a run count of 2. Header bytes not set here stay zero.
std::string deformSeed(std::uint32_t flags, std::vector<std::uint32_t> runs, std::size_t positionBytes) {
    std::string b(40, '\0');
    std::memcpy(b.data(), "K4DF", 4);
    const std::int32_t n = 4;
    std::memcpy(b.data() + 4, &n, 4);
    std::memcpy(b.data() + 8, &flags, 4);
    const std::uint32_t runCount = static_cast<std::uint32_t>(runs.size() / 2);
    std::memcpy(b.data() + 12, &runCount, 4);
    const float one = 1;
    for (int k = 0; k < 3; ++k) std::memcpy(b.data() + 28 + 4 * k, &one, 4);
    b.append(reinterpret_cast<const char*>(runs.data()), runs.size() * 4);
    // The lengths the seeds pass work out to 12 bytes per vertex with flag 1 clear (48 for four,
    // 36 for runs of 1 + 2) and 6 with it set (24 for four, 18 for a run of 3).
    b.append(positionBytes, '\x01');
    return b;
}

// Applies one to four random edits to a copy. All choices come from the caller's generator, so an
// added draw, token or case changes every later input of a seeded run.
std::string mutate(std::string s, std::mt19937& rng) {
    static const char* tokens[] = {"1e300", "-1", "4294967296", "-0", "1.5", "[]", "{}", "\"\"", "null", "true",
                                   "9e15", "[1,0,0,0,0,1,0,0,0,0,1,0]", "\"/a\"", "\"QQ==\"", "18446744073709551615"};
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 5) {
        case 0:
            if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
            break;
        case 1:
            if (!s.empty()) {
                const std::size_t at = rng() % s.size();
                // Replaces 0 to 7 bytes, cut at the end of the string; a length of 0 inserts the
                // token.
                const std::size_t length = std::min<std::size_t>(s.size() - at, rng() % 8);
                s.replace(at, length, tokens[rng() % (sizeof tokens / sizeof tokens[0])]);
            }
            break;
        case 2:
            // Cuts to a strictly shorter length, possibly 0. The emptiness tests in the other
            // cases keep a later edit from taking a remainder by zero.
            if (!s.empty()) s.resize(rng() % s.size());
            break;
        // Inserts 1 to 8 copies of one random byte. It is the only edit that changes an empty
        // string.
        case 3: s.insert(s.empty() ? 0 : rng() % s.size(), 1 + rng() % 8, static_cast<char>(rng())); break;
        default:
            if (s.size() >= 8) std::swap(s[rng() % s.size()], s[rng() % s.size()]);
        }
    }
    return s;
}

// Ingest stream bytes on a connection without a pipe: framing, dispatch and the handlers.
void ingestRecordsTarget(const std::string& input) {
    scene_ingest::Server server({"s1", 1, 1});
    scene_ingest::IngestConnection& c = server.addDetachedConnection();
    // Feeding two halves tears a record across calls, so the parser has to keep a partial one: 101
    // bytes arrive as 50 and then 51.
    const std::size_t half = input.size() / 2;
    server.feedStreamBytes(c, reinterpret_cast<const unsigned char*>(input.data()), half);
    server.feedStreamBytes(c, reinterpret_cast<const unsigned char*>(input.data()) + half, input.size() - half);
    // Comes after both halves, when no more bytes will follow.
    server.checkStreamComplete(true);
    (void)server.statusJson();
    if (c.parser.consumed > c.parser.buffer.size()) broken("the parser consumed more than it holds");
}

// Writes a 24-byte header (4 + 2 + 2 + 4 + 4 + 8) and the body. Numbers go lowest byte first, so
// kind 4 becomes 04 00. The seeds number their records from 1 upwards.
std::string ingestRecord(std::uint16_t kind, const std::string& body, std::uint64_t sequence) {
    std::string out = "HSR1";
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(kind, 2);
    put(1, 2);
    put(body.size(), 4);
    put(0, 4);
    put(sequence, 8);
    return out + body;
}

// A segment file's bytes: every entry offset is tried, with and without a named size.
void segmentEntryTarget(const std::string& input) {
    static const std::string path = (test_support::memoryScratchFolder("segment-fuzz", 1u << 20) / "segment.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
    scene_stream::SegmentFile segment;
    if (!scene_stream::openSegmentFile(segment, path)) return;
    // Starts behind the 64-byte file header and moves in steps of 64. The 320-byte seed is tried
    // at 64, 128, 192 and 256, although its only entry is at 64.
    for (std::uint64_t offset = 64; offset < input.size(); offset += 64) {
        scene_stream::EntryView view;
        if (!scene_stream::readEntry(segment, offset, 0, view, nullptr)) continue;
        // Each array of an accepted entry must lie wholly inside its payload. The entry is then
        // read again, this time with the size and digest the first read reported.
        for (const scene_stream::EntryArray& a : view.arrays)
            if (a.data < view.data || a.data + a.bytes > view.data + view.payloadSize) broken("an array outside its entry");
        (void)scene_stream::readEntry(segment, offset, view.totalSize, view, &view.digest);
    }
}

// Makes the smallest file the target can follow: a 64-byte header and one 256-byte entry. The
// entry has two 32-byte table rows at 64 and 96, and its 128 payload bytes start at offset 128,
// all zero.
std::string segmentSeed() {
    std::string file = std::string("HMSH\r\n\x1a\n", 8);
    file.resize(64, '\0');
    const std::uint32_t one = 1, size = 64, bom = 0x01020304, dataOffset = 128, count = 2;
    std::memcpy(&file[8], &one, 4);
    std::memcpy(&file[12], &size, 4);
    std::memcpy(&file[24], &bom, 4);
    std::string entry(128, '\0');
    std::memcpy(&entry[0], "HMSE", 4);
    std::memcpy(&entry[4], &dataOffset, 4);
    const std::uint64_t payload = 128;
    std::memcpy(&entry[8], &payload, 8);
    std::memcpy(&entry[48], &count, 4);
    const std::uint32_t table[2][4] = {{1, 1, 0, 0}, {2, 2, 0, 0}};
    const std::uint64_t counts[2][2] = {{9, 0}, {3, 64}};
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&entry[64 + 32 * i], table[i], 16);
        std::memcpy(&entry[64 + 32 * i + 16], counts[i], 16);
    }
    entry.resize(256, '\0');
    return file + entry;
}

}  // namespace

// Rows follow the field order of Named. A row needs at least one seed, since the driver picks with
// a remainder by the seed count. The divisor rounds down: 1000 iterations give the environment
// target 5 mutations, and 100 give it none beyond its seeds.
std::vector<Named> targets() {
    // Left without its closing brace so that a seed can either close the object or add members
    // first.
    const std::string camera = R"({"azimuth":0.5,"elevation":0.2,"distance":10,"fieldOfView":45,"focus":[1,2,3])";
    return {
        {"snapshot",
         snapshotTarget,
         {R"({"additions":[{"bundles":["/a","C:/b"],"hidden":true,"first":3,"count":2,"retire":[[1,2]]}]})",
          R"({"transforms":[{"instance":4,"worldFromObject":[1,0,0,2,0,1,0,3,0,0,1,4]}],"visibility":[{"instance":1,"visible":false}]})",
          R"({"materials":[{"layer":2,"color":[0.5,0.5,0.5],"opacity":0.25}],"environmentMap":"/env","assignBatches":[[],[{"instance":1,"from":2,"layer":3}]]})",
          R"({"lights":[{"id":1,"enabled":false},{"id":2,"intensityScale":3,"color":[1,2,3]}]})"}},
        {"camera",
         cameraTarget,
         {camera + "}", camera + R"(,"roll":1,"view":{"eye":[1,2,3],"forward":[0,1,0],"up":[0,0,1],"fieldOfView":60,"clipNear":0.1,"clipFar":100,"source":"cam"}})"}},
        {"frame-state",
         frameStateTarget,
         {R"({"frameState":{"frame":3,"id":7,"full":true,"meshes":[{"instance":2,"vertexCount":3,"data":"SzRERgMAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgD8AAIA/AACAPwAAAAAAAIA/AAAAQAAAQEAAAIBAAACgQAAAwEAAAOBAAAAAQQ=="}],"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0]}],"visibility":[{"instance":1,"visible":true}]}})",
          R"({"frame":1,"meshes":[{"instance":1,"vertexCount":2,"file":"/nonexistent/x.bin","offset":8,"bytes":64}]})"}},
        {"deform", deformTarget, {deformSeed(0, {}, 48), deformSeed(2, {0, 1, 2, 2}, 36), deformSeed(1, {}, 24), deformSeed(3, {1, 3}, 18)}},
        {"owners",
         ownersTarget,
         {R"({"format":"PentraxExportOwners","instance_count":40,"owners":[{"first":0,"count":4,"export_node":"Box01@1"},{"first":30,"count":20,"export_node":"Tree@2","host_name":"Oak","instancer":true,"layer":"Trees"}]})"}},
        {"proxy-list",
         proxyTarget,
         {R"({"id":4,"ms":1.5,"proxies":[{"mesh":3,"frame":9,"bundle":"/frames/9"}],"errors":["late"]})", "{}", ""}},
        {"link-message",
         linkMessageTarget,
         {"\x01{\"protocol\":\"K4LiveLink\",\"op\":\"hello\",\"version\":3,\"host\":\"max\",\"features\":[\"frame_requests\"]}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"frame\",\"seq\":1,\"session\":\"\",\"scene_key\":\"empty\","
          "\"transforms\":[{\"instance\":1,\"worldFromObject\":[1,0,0,0,0,1,0,0,0,0,1,0]}],\"camera\":" + camera +
              "}}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"outbox\",\"seq\":2,\"session\":\"\",\"scene_key\":\"empty\",\"results\":[{}]}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"ingest\",\"seq\":3,\"session\":\"\",\"scene_key\":\"empty\",\"stream\":\"abc\",\"format\":1}",
          "\x02{\"protocol\":\"K4LiveLink\",\"op\":\"hello\",\"version\":3}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"update\",\"seq\":4,\"session\":\"\",\"scene_key\":\"scene\",\"lights\":[{\"id\":1,\"enabled\":true}]}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"animation\",\"seq\":5,\"session\":\"\",\"scene_key\":\"scene\",\"time\":{\"frame\":2}}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"switch\",\"seq\":6,\"session\":\"\",\"scene_key\":\"scene\",\"project\":\"/p.pstudio\"}\n"
          "{\"protocol\":\"K4LiveLink\",\"version\":3,\"op\":\"render\",\"seq\":7,\"session\":\"\",\"scene_key\":\"scene\",\"render\":{\"width\":64,\"height\":64}}",
          "\x00{\"name\":\"PentraxBenchmarkTree\",\"delta_m\":[0.5,0,0],\"seq\":7}\n{\"name\":\"PentraxBenchmarkTree\",\"delta_m\":[0,0,0],\"seq\":8}"}},
        {"fast-transforms",
         fastTransformsTarget,
         {R"({"op":"frame","transforms":[{"instance":1,"worldFromObject":[1,0,0,-0,0,1.5e3,0,0,0,0,1,0.1]},{"instance":2,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,1e-40]}],"seq":1})",
          R"({"a":"\"transforms\":[]", "transforms" : [ { "instance" : 4294967295 , "worldFromObject" : [ 1,2,3,4,5,6,7,8,9,10,11,12 ] } ] })",
          R"({"transforms":[]})"}},
        {"ingest-records",
         ingestRecordsTarget,
         {ingestRecord(1, R"({"stream":"s1","producer":"host","hints":{"instances":2},"view":{"a":1}})", 1) +
              ingestRecord(4, R"({"first":0,"owners":[{"geometry":"a","world":[1,0,0,0,0,1,0,0,0,0,1,0]}]})", 2) +
              ingestRecord(9, R"({"instances":1,"tree":0})", 3) + ingestRecord(10, R"({"text":"x"})", 4),
          ingestRecord(1, R"({"stream":"s1","producer":"p"})", 1) + ingestRecord(2, R"({"segment":1,"path":"/nonexistent"})", 2) +
              ingestRecord(3, R"({"meshes":[{"geometry":"g","segment":1,"offset":64,"vertices":3,"faces":1}]})", 3) +
              ingestRecord(11, R"({"reason":"r"})", 4)},
         10},
        {"segment-entry", segmentEntryTarget, {segmentSeed()}, 50},
        {"environment",
         environmentTarget,
         {environmentSeed(8, 0x31415645, std::string("\x05\0\0\0\0\0\0\x3f\0\0\x80\x3f\0\0\0\0", 16)),
          environmentSeed(8 | 4, 0x31415645, ""), environmentSeed(8 | 16, 0x31415645, std::string(40, '\0')),
          environmentSeed(0, 0x31415645, ""), environmentSeed(8 | 1, 0x31415645, "")},
         200},
    };
}

std::string mutateInput(const std::string& input, std::mt19937& rng) { return mutate(input, rng); }

const Named& target(const std::string& name) {
    // Static, so the returned reference stays valid for the life of the process; targets() itself
    // builds a new table on each call.
    static const std::vector<Named> all = targets();
    for (const Named& t : all)
        if (name == t.name) return t;
    std::fprintf(stderr, "no live fuzz target named %s\n", name.c_str());
    std::abort();
}

std::vector<std::vector<std::uint8_t>> seedBytes(const std::string& name) {
    std::vector<std::vector<std::uint8_t>> out;
    // Copies by length, so zero bytes inside a binary seed are kept.
    for (const std::string& seed : target(name).seeds) out.emplace_back(seed.begin(), seed.end());
    return out;
}

}  // namespace live_fuzz
