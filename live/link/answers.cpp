// What the studio writes back to a Live Link host: rejections, rendered, switching and
// legacy answers, the outbox answer and the frame request.
#include "live/link/session.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <sys/socket.h>

#include "live/link/protocol.h"
#include "platform/os/utf8_text.h"

namespace {

constexpr std::size_t kAnswerTextLimit = 1024;
constexpr std::size_t kOutboxAnswerLimit = 49152;

}  // namespace

// The first 1024 bytes; a character cut in half ends in U+FFFD.
std::string liveAnswerText(std::string_view text) {
    return utf8_text::repair(text.substr(0, std::min(text.size(), kAnswerTextLimit)), utf8_text::Repair::eachSequence);
}

void LiveLinkSession::writeAnswer(std::int32_t seq, const char* status) {
    nlohmann::ordered_json answer;
    answer["version"] = protocolVersion_;
    answer["seq"] = seq;
    answer["status"] = status;
    sendJson(answer);
}

void LiveLinkSession::sendRejection(std::int32_t id, std::string_view error) {
    nlohmann::ordered_json answer;
    answer["version"] = protocolVersion_;
    answer["seq"] = id;
    answer["status"] = "rejected";
    answer["error"] = liveAnswerText(error);
    sendJson(answer);
}

void LiveLinkSession::popFront() {
    requestsInFlight_ -= static_cast<std::int32_t>(requests_.front().ids.size());
    requests_.pop_front();
}

void LiveLinkSession::resolveRejection(std::int32_t id, std::string_view error) {
    if (requests_.empty() || requests_.front().ids.back() != id) throw std::logic_error("No matching Live Link rejection");
    for (const std::int32_t each : requests_.front().ids) sendRejection(each, error);
    popFront();
}

void LiveLinkSession::answerSwitchRequest(std::int32_t id) {
    if (requests_.empty() || requests_.front().ids.back() != id) throw std::logic_error("No matching switch request");
    writeAnswer(id, "switching");
    requests_.clear();
    requestsInFlight_ = 0;
}

void LiveLinkSession::answerRenderedFrame(std::int32_t id) {
    if (id >= 0) {
        if (requests_.empty() || requests_.front().ids.back() != id) throw std::logic_error("No matching rendered frame");
        const LiveLinkRequest& front = requests_.front();
        for (const std::int32_t each : front.ids) {
            if (!front.enveloped) {
                outputText_ += "{\"seq\":" + std::to_string(each) + "}\n";
                continue;
            }
            nlohmann::ordered_json answer;
            answer["version"] = protocolVersion_;
            answer["seq"] = each;
            answer["status"] = "rendered";
            if (front.addedFirst >= 0) {
                answer["added"] = {front.addedFirst, front.addedCount};
                if (!front.addedLayers.empty()) {
                    nlohmann::ordered_json layers = nlohmann::ordered_json::object();
                    for (const auto& [name, layer] : front.addedLayers) layers[name] = layer;
                    answer["layers"] = std::move(layers);
                }
            }
            sendJson(answer);
        }
        popFront();
    }
    if (!client_.valid() || outputText_.empty()) return;
    const ssize_t sent = ::send(client_.fd(), outputText_.data(), outputText_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == 0 || (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The host is gone and the answers have nowhere to go; what it sent before it left is
        // still read and handled, and poll lets it go after that.
        std::int32_t dropped = -1;
        if (!hostClosed_ && !readArrived(dropped)) return;
        hostClosed_ = true;
        outputText_.clear();
    }
    if (sent > 0) outputText_.erase(0, static_cast<std::size_t>(sent));
    if (outputText_.empty() && closeAfterFlush_) reset();
}

bool LiveLinkSession::sendFrameRequest(double frame, std::uint64_t id, bool full) {
    // Any version from 3 on takes frame requests (hostWantsFrameRequests checks it).
    if (!hostWantsFrameRequests() || !std::isfinite(frame)) return false;
    char number[400];
    const auto written = std::to_chars(number, number + sizeof number, frame, std::chars_format::fixed, 6);
    outputText_ += "{\"protocol\":\"K4LiveLink\",\"version\":" + std::to_string(protocolVersion_) +
                   ",\"op\":\"frame_request\",\"frame\":" + std::string(number, written.ptr) +
                   ",\"id\":" + std::to_string(id) + ",\"full\":" + (full ? "true" : "false") + "}\n";
    return true;
}

// Hands the host what fits of the outbox: the first item always, later ones while the
// answer stays under 48 KiB. An item that is not a JSON object is dropped.
void LiveLinkSession::writeOutboxAnswer(std::int32_t seq) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    std::size_t total = 0;
    while (!outbox_.empty()) {
        OutboxItem& item = outbox_.front();
        if (!items.empty() && total + item.json.size() >= kOutboxAnswerLimit) break;
        nlohmann::ordered_json object = nlohmann::ordered_json::parse(item.json, nullptr, false);
        if (object.is_object()) {
            items.push_back(std::move(object));
            deliveredOutboxIds_.push_back(item.id);
            total += item.json.size();
        }
        outbox_.pop_front();
    }
    nlohmann::ordered_json answer;
    answer["version"] = protocolVersion_;
    answer["seq"] = seq;
    answer["status"] = "outbox";
    answer["items"] = std::move(items);
    sendJson(answer);
}
