#pragma once
// The Live Link end of the studio: the loopback listening socket the host-side
// scripts connect to. The studio's UI thread opens it once at start-up and it
// outlives every scene; without Live Link (offline) it exists with no socket.

#include <cstdint>
#include <string>

class LiveLinkSession {
public:
    LiveLinkSession() = default;  // not listening, empty scene key
    LiveLinkSession(LiveLinkSession&& other) noexcept;
    LiveLinkSession& operator=(LiveLinkSession&& other) noexcept;
    LiveLinkSession(const LiveLinkSession&) = delete;
    LiveLinkSession& operator=(const LiveLinkSession&) = delete;
    ~LiveLinkSession();  // closes the listener

    bool listening() const { return listener_ >= 0; }
    // The non-blocking, close-on-exec listening socket; -1 when not listening.
    int listenerSocket() const { return listener_; }
    // The TCP port actually listened on; 0 when not listening.
    std::uint16_t port() const { return port_; }
    // The identity of the scene the studio shows ("empty" in the empty studio).
    const std::string& sceneKey() const { return sceneKey_; }

private:
    friend LiveLinkSession listenLiveLink(bool listen, std::string sceneKey, std::uint16_t port);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string sceneKey_;
};

// Opens the session with the given scene key. With `listen` false nothing is
// opened. Otherwise it listens on 127.0.0.1 at `port` (0: a free port the
// system chooses) with a backlog of one host. A step that fails throws
// std::runtime_error with its sentence ("Cannot listen on loopback Live Link
// port" when the port is taken) and leaves no socket open.
LiveLinkSession listenLiveLink(bool listen, std::string sceneKey, std::uint16_t port);
