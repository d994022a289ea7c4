// One Live Link line: the envelope of a versioned request and its checks, the order in
// which they refuse, and the legacy tree messages.
#include "live/link/session.h"  // circle: the session polls its lines into this handler, which works on the session

#include <cmath>

#include "app/process/switches.h"
#include "live/json_integers.h"
#include "live/link/line_scan.h"
#include "live/link/protocol.h"
#include "live/link/transform_reader.h"
#include "platform/os/utf8_text.h"

namespace {

[[noreturn]] void refuse(const char* sentence) { throw InstanceTransformError(sentence); }

// No request nests arrays and objects this deep; deeper lines are not read at all, since
// writing such a value out again (an animation's text, an outbox result) recurses per level.
constexpr int kMaxNesting = 512;

bool nestingWithin(const std::string& line, int limit) {
    int depth = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            i = jsonStringEnd(line, i);
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Strings longer than this are left out of the object model's reading of a frame state sent
// alone.
constexpr std::size_t kLongString = 4096;

// An "animation" request that carries only a frame state, whose text the line holds once.
bool frameStateAlone(const nlohmann::json& request, std::string_view line) {
    const auto op = request.find("op");
    return op != request.end() && op->is_string() && op->get_ref<const std::string&>() == "animation" &&
           request.contains("frameState") && !request.contains("animation") && !request.contains("time") &&
           topLevelMemberText(line, "frameState");
}

// Operations of each protocol version.
bool isVersion2Operation(const std::string& op) { return op == "transforms" || op == "frame"; }

bool isVersion3Operation(const std::string& op) {
    return op == "update" || op == "switch" || op == "animation" || op == "outbox" || op == "pending" ||
           op == "render" || op == "ingest" || op == "activity";
}

}  // namespace

bool envSwitchOn(std::string_view name) {
    const std::optional<std::string> value = switches::text(name);
    return !(value && !value->empty() && value->size() <= 7 && (*value)[0] == '0');
}

std::int32_t readLiveLinkSequence(const nlohmann::json& request) {
    const double seq = request.at("seq").get<double>();
    if (!json_integers::wholeIn(seq, 0, 2147483647.0)) refuse("Invalid Live Link sequence");
    return static_cast<std::int32_t>(seq);
}

std::int32_t LiveLinkSession::handleLegacy(const nlohmann::json& message) {
    if (handshakeDone_ || absoluteTransformsApplied_) refuse("Legacy mode requires a fresh scene");
    const auto name = message.find("name");
    if (name == message.end() || !name->is_string() || name->get<std::string>() != "PentraxBenchmarkTree")
        refuse("Unknown tree");
    const auto delta = message.find("delta_m");
    if (delta == message.end() || !delta->is_array() || delta->size() != 3) refuse("Expected XYZ");
    std::array<float, 3> offset{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*delta)[i].is_number()) refuse("Expected XYZ");
        offset[i] = liveFloat((*delta)[i].get<double>());
        if (!std::isfinite(offset[i])) refuse("Invalid legacy transform");
    }
    const std::int32_t seq = readLiveLinkSequence(message);
    legacyOffset_ = offset;
    return queueLegacy(seq);
}

std::int32_t handleLiveLinkMessage(LiveLinkSession& session) {
    std::string line = session.cutLine();
    // JSON text never holds a raw NUL, and the object model would stop reading at one while
    // the fast reader below scans the whole line: such a line is no JSON object at all.
    if (line.find('\0') != std::string::npos) {
        session.reset();
        return -1;
    }
    std::optional<std::vector<InstanceTransform>> fast = readTransformsFast(line);
    // Invalid bytes read as U+FFFD, as the host's text would after a lenient conversion.
    if (!utf8_text::isValid(line)) line = utf8_text::repair(line, utf8_text::Repair::eachSequence);
    // A host frame answer is mostly one long string that only its own text is needed of: the
    // object model reads the line without it.
    const std::optional<std::string> shortened =
        line.size() > kLongString ? withoutLongStrings(line, kLongString) : std::nullopt;
    const bool readable = nestingWithin(line, kMaxNesting);
    nlohmann::json request = readable ? nlohmann::json::parse(shortened ? *shortened : line, nullptr, false) : nullptr;
    if (readable && shortened && !(request.is_object() && frameStateAlone(request, line)))
        request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) {
        session.reset();
        return -1;
    }
    std::int32_t seq = -1;
    std::string op;
    try {
        if (!request.contains("protocol")) return session.handleLegacy(request);
        const nlohmann::json& protocol = request.at("protocol");
        if (!protocol.is_string() || protocol.get<std::string>() != "K4LiveLink" || session.sceneKey_.empty())
            refuse("Unsupported Live Link protocol");
        const double version = request.at("version").get<double>();
        op = request.at("op").get<std::string>();
        if (op == "hello") {
            session.handleHello(request, version);
            return -1;
        }
        seq = readLiveLinkSequence(request);
    } catch (const InstanceTransformError&) {
        session.reset();
        return -1;
    } catch (const nlohmann::json::exception&) {
        session.reset();
        return -1;
    }
    try {
        if (!session.handshakeDone_) refuse("Handshake required before frame updates");
        const double version = request.at("version").get<double>();
        if (version != session.protocolVersion_) refuse("Request version differs from the negotiated Live Link version");
        const bool allowed = isVersion2Operation(op) ||
                             (isVersion3Operation(op) && session.protocolVersion_ >= 3 &&
                              (op != "ingest" || session.ingestOpener_) &&
                              (op != "activity" || envSwitchOn("HALCYTE_LIVE_ACTIVITY")));
        if (!allowed) refuse("Unsupported Live Link operation for this protocol version");
        if (request.at("session").get<std::string>() != session.sessionId_ ||
            request.at("scene_key").get<std::string>() != session.sceneKey_)
            refuse("Stale session or wrong scene");
        if (seq <= session.lastSequence_) refuse("Sequence must increase");
        if (session.legacyOffset_ != std::array<float, 3>{}) refuse("Reset legacy offset before using absolute transforms");

        if (op == "frame" || op == "transforms" || op == "update") return session.handleFrame(request, op, seq, std::move(fast));
        if (op == "switch") return session.handleSwitch(request, seq);
        if (op == "animation") return session.handleAnimation(request, seq, line);
        if (op == "outbox") session.handleOutbox(request, seq);
        else if (op == "pending") session.handlePending(request, seq);
        else if (op == "render") session.handleRender(request, seq);
        else if (op == "ingest") session.handleIngest(request, seq);
        else session.handleActivity(request, seq);
        return -1;
    } catch (const InstanceTransformError& error) {
        session.sendRejection(seq, error.what());
    } catch (const nlohmann::json::exception&) {
        session.sendRejection(seq, "Invalid JSON request fields");
    }
    return -1;
}
