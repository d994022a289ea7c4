#pragma once
// The studio's control channel: a listener on 127.0.0.1 guarded by a session token that
// only the studio's private discovery file holds. A connection thread reads one request
// line, hands the command to the UI thread through a hidden window of the layer, waits for
// the answer and sends it back as one line; one connection at a time.

#include "platform/wl/wl_types.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace control_server {

// The command entry: the command word and the args object's JSON text in, the whole
// answer text (without its line feed) out. Runs on the UI thread.
using Handler = std::function<std::string(const std::string& command, const std::string& args)>;

// The server's time limits; tests shorten them.
struct Limits {
    std::chrono::milliseconds request{10000};   // for the whole request line to arrive, and for the answer to leave
    std::chrono::milliseconds answer{30000};    // for the UI thread to answer
    std::chrono::milliseconds acceptPause{50};  // after a failed accept
};
void setLimits(const Limits& limits);
Limits limits();

inline constexpr std::uint32_t kMsgControlJob = wl::WM_APP + 0x61;

// Starts the server on the calling (UI) thread; true when it listens or already did,
// false when switched off (HALCYTE_CONTROL_SERVER=0…) or it failed, which it logs. Never throws.
bool start(Handler handler);
// Closes the listener and removes the discovery file; safe to call at any time, and again.
void stop();
// The bound port while listening, else 0.
std::uint16_t port();

}  // namespace control_server
