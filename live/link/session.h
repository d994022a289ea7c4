#pragma once
// The Live Link end of the studio: the loopback listening socket the host-side scripts
// connect to, the one host connection, the lines it sends, the queue of requests the
// studio applies and the answers that go back. The studio's UI thread opens it once at
// start-up, polls it once per loop iteration and flushes its answers once per iteration;
// it outlives every scene. Without Live Link (offline) it exists with no socket.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/link/request.h"
#include "live/snapshot_records.h"

// One item the studio wants the host to fetch: an id of the studio's choice and the UTF-8
// text of one JSON object.
struct OutboxItem {
    std::uint64_t id = 0;
    std::string json;
};

// The host's last `render` order.
struct HostRenderRequest {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t samples = 0;
    std::filesystem::path file;  // empty: the studio chooses
    bool overwrite = true;
    std::optional<LiveCameraPose> camera;  // the studio turns it into its camera view
};

struct HostActivityFailure {
    std::string name;    // at most 256 UTF-16 units
    std::string reason;  // at most 512 UTF-16 units
};

// The host's last `activity` report.
struct HostActivity {
    std::uint32_t adding = 0;
    std::uint32_t failedTotal = 0;
    std::vector<HostActivityFailure> failures;
    std::string hostName;
};

// Opens the pipe of an ingest stream: (stream id, format, reason to fill) -> pipe name,
// empty when it could not be opened.
using LiveIngestOpener = std::function<std::string(const std::string& streamId, std::uint32_t format, std::string& reason)>;

// A socket descriptor that closes itself.
class LiveSocket {
public:
    LiveSocket() = default;
    explicit LiveSocket(int fd) : fd_(fd) {}
    LiveSocket(LiveSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LiveSocket& operator=(LiveSocket&& other) noexcept;
    LiveSocket(const LiveSocket&) = delete;
    LiveSocket& operator=(const LiveSocket&) = delete;
    ~LiveSocket() { close(); }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void close();

private:
    int fd_ = -1;
};

class LiveLinkSession {
public:
    LiveLinkSession() = default;  // not listening, empty scene key
    LiveLinkSession(LiveLinkSession&&) noexcept = default;
    LiveLinkSession& operator=(LiveLinkSession&&) noexcept = default;
    LiveLinkSession(const LiveLinkSession&) = delete;
    LiveLinkSession& operator=(const LiveLinkSession&) = delete;
    ~LiveLinkSession();  // aborts a connected host's connection, closes the listener

    // Transport.
    bool listening() const { return listener_.valid(); }
    int listenerSocket() const { return listener_.fd(); }  // non-blocking, close-on-exec; -1 offline
    std::uint16_t port() const { return port_; }           // the port listened on; 0 offline
    bool connected() const { return client_.valid(); }
    int connectionSocket() const { return client_.fd(); }  // the connected host's socket; -1 without one
    // Accepts a waiting host when none is connected, reads what arrived and handles every
    // complete line while the back-pressure limits allow. Answers the sequence number of the
    // last request a handled line queued, or -1. A host that closed its end is let go only after
    // the complete lines it sent before and the requests they queued.
    std::int32_t poll();
    // Closes the connection and forgets everything that belonged to it.
    void reset();
    // Appends bytes as if they had arrived on the connection (drivers and fuzzers that feed
    // lines without a socket); poll and handleLiveLinkMessage then treat them alike.
    void receiveBytes(std::string_view bytes) { receiveText_.append(bytes); }
    bool hasCompleteLine() const;
    // One JSON answer and a line feed onto the output text.
    void sendJson(const nlohmann::ordered_json& answer);
    const std::string& outputText() const { return outputText_; }
    // Sends what it can of the output text without waiting, until empty, at most 50 tries
    // (1 ms apart when the socket is full); then closes the connection and empties the scene key.
    void flushOutput();

    // Scene key.
    const std::string& sceneKey() const { return sceneKey_; }
    void setSceneKey(std::string key);
    // The same key after a GPU recovery: true, and a request that was being applied is
    // refused so the host sends it again; another key is taken like setSceneKey (false).
    bool adoptSceneKey(std::string key);

    // State the studio reads.
    bool hostWantsFrameRequests() const;
    bool hostLinked() const;
    std::string hostName() const;
    bool outboxActive() const { return outboxPolled_ && connected(); }
    void rememberHost();
    std::optional<std::string> lastHostName() const { return rememberedHost_; }
    const std::optional<std::filesystem::path>& pendingStatusPath() const { return pendingStatusPath_; }
    // The status file of the host's last "pending" request, once (cleared when taken).
    std::optional<std::filesystem::path> takePendingStatusPath() { return std::exchange(pendingStatusPath_, std::nullopt); }
    const std::string& sessionId() const { return sessionId_; }
    std::int32_t protocolVersion() const { return protocolVersion_; }
    bool handshakeDone() const { return handshakeDone_; }
    bool ingestHost() const { return ingestHost_; }
    bool absoluteTransformsApplied() const { return absoluteTransformsApplied_; }
    std::int32_t requestsInFlight() const { return requestsInFlight_; }
    std::uint64_t coalescedUpdates() const { return coalescedUpdates_; }
    const std::deque<LiveLinkRequest>& requests() const { return requests_; }
    const std::array<float, 3>& legacyOffset() const { return legacyOffset_; }
    void setIngestOpener(LiveIngestOpener opener) { ingestOpener_ = std::move(opener); }

    // The request queue and what the studio takes out of its front request.
    std::int32_t queueRequest(std::int32_t seq, std::vector<InstanceTransform> transforms,
                              std::optional<LiveCameraPose> camera, std::optional<LiveDelta> delta,
                              std::optional<std::filesystem::path> switchProject);
    std::int32_t frontRequestId() const;
    bool nextIsQueuedAnimation() const;
    std::optional<std::filesystem::path> takeSwitchPath();
    std::optional<std::string> takeAnimationText();
    // The front request's frame state head when it is a frame state alone.
    std::optional<LiveLinkRequest::FrameStateHead> frontFrameState() const;
    std::optional<std::vector<InstanceTransform>> takeTransforms();
    std::optional<LiveCameraPose> takeCamera();
    std::optional<LiveDelta> takeDelta();
    std::optional<HostRenderRequest> takeRenderRequest() { return std::exchange(renderRequest_, std::nullopt); }
    std::optional<HostActivity> takeActivity() { return std::exchange(activity_, std::nullopt); }
    std::vector<std::string> takeOutboxResults() { return std::exchange(outboxResults_, {}); }
    std::vector<std::uint64_t> takeDeliveredOutboxIds() { return std::exchange(deliveredOutboxIds_, {}); }
    void queueOutboxItem(std::uint64_t id, std::string json) { outbox_.push_back({id, std::move(json)}); }
    void setAddResult(std::int32_t id, std::int32_t first, std::int32_t count,
                      std::vector<std::pair<std::string, std::uint32_t>> layers);
    void noteTransformsApplied(std::int32_t id);

    // Answers.
    void sendRejection(std::int32_t id, std::string_view error);
    void resolveRejection(std::int32_t id, std::string_view error);
    void answerSwitchRequest(std::int32_t id);
    // With an id of 0 or more answers the front request (one answer per merged id); with
    // any id then sends what it can of the output text.
    void answerRenderedFrame(std::int32_t id);
    bool sendFrameRequest(double frame, std::uint64_t id, bool full);

private:
    friend LiveLinkSession listenLiveLink(bool listen, std::string sceneKey, std::uint16_t port);
    friend std::int32_t handleLiveLinkMessage(LiveLinkSession& session);

    bool acceptHost();
    bool readArrived(std::int32_t& result);
    std::string cutLine();
    void writeOutboxAnswer(std::int32_t seq);
    void writeAnswer(std::int32_t seq, const char* status);
    std::int32_t queueAnimation(std::int32_t seq, std::string text, bool timeOnly);
    std::int32_t queueLegacy(std::int32_t seq);
    void popFront();

    // Handlers of the versioned operations (operations.cpp).
    void handleHello(const nlohmann::json& request, double version);
    std::int32_t handleFrame(const nlohmann::json& request, const std::string& op, std::int32_t seq,
                             std::optional<std::vector<InstanceTransform>> fast);
    std::int32_t handleSwitch(const nlohmann::json& request, std::int32_t seq);
    std::int32_t handleAnimation(const nlohmann::json& request, std::int32_t seq, std::string_view line);
    void handleOutbox(const nlohmann::json& request, std::int32_t seq);
    void handlePending(const nlohmann::json& request, std::int32_t seq);
    void handleRender(const nlohmann::json& request, std::int32_t seq);
    void handleIngest(const nlohmann::json& request, std::int32_t seq);
    void handleActivity(const nlohmann::json& request, std::int32_t seq);
    std::int32_t handleLegacy(const nlohmann::json& message);

    LiveSocket listener_;
    LiveSocket client_;
    bool handshakeDone_ = false;
    bool absoluteTransformsApplied_ = false;
    bool closeAfterFlush_ = false;
    // The host's end of the stream (or a broken connection) was seen: nothing more is read,
    // the complete lines that came before it are still handled and their requests answered,
    // then poll ends the connection.
    bool hostClosed_ = false;
    bool frameRequestsFeature_ = false;
    bool ingestHost_ = false;
    std::string host_;  // UTF-8, at most 64 UTF-16 units
    std::optional<std::string> rememberedHost_;
    std::int32_t lastSequence_ = -1;
    std::int32_t protocolVersion_ = 2;
    std::int32_t requestsInFlight_ = 0;
    std::string receiveText_;
    std::size_t receiveHead_ = 0;  // bytes of receiveText_ already consumed as lines
    std::string outputText_;
    std::string sceneKey_;
    std::string sessionId_;
    std::deque<LiveLinkRequest> requests_;
    std::deque<OutboxItem> outbox_;
    std::vector<std::uint64_t> deliveredOutboxIds_;
    std::vector<std::string> outboxResults_;
    bool outboxPolled_ = false;
    std::optional<std::filesystem::path> pendingStatusPath_;
    std::optional<HostRenderRequest> renderRequest_;
    std::optional<HostActivity> activity_;
    LiveIngestOpener ingestOpener_;
    std::uint16_t port_ = 0;
    std::uint64_t coalescedUpdates_ = 0;
    std::array<float, 3> legacyOffset_{};
};

// Opens the session with the given scene key. With `listen` false nothing is opened.
// Otherwise it listens on 127.0.0.1 at `port` (0: a free port the system chooses) with a
// backlog of one host. A step that fails throws std::runtime_error with its sentence
// ("Cannot listen on loopback Live Link port" when the port is taken) and leaves no socket.
LiveLinkSession listenLiveLink(bool listen, std::string sceneKey, std::uint16_t port);

// Consumes one line of the session's received text (one must be complete) and answers or
// queues it: the sequence number of a request it queued, else -1. Refusals are answered and
// keep the connection; a line that cannot be handled at all closes it. Other exceptions
// (an ingest opener's) leave with the line consumed.
std::int32_t handleLiveLinkMessage(LiveLinkSession& session);
