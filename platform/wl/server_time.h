#pragma once
// The X server stamps every key, button and motion event with the time it happened: the
// server's milliseconds in 32 bits, wrapping every 49.7 days. The layer times input by that
// moment, not by when a busy thread got round to reading it, so the server's times are
// mapped onto the layer clock. The offset between the two clocks is learnt from the events
// themselves: an event read at layer time `now` happened at or before it, so the smallest
// "now minus server time" seen is the closest estimate (both clocks count steady
// milliseconds, so it holds). The mapped times never go backwards and never pass the time
// an event is read.

#include <cstdint>

namespace wl {

class ServerTimeMap {
public:
    // The layer clock's time of an event the server stamped `serverMs`, read at `nowMs`.
    // An event without a time (0, as sent events may carry) happened at its reading.
    std::uint64_t map(std::uint32_t serverMs, std::uint64_t nowMs);

private:
    bool learnt_ = false;
    std::uint32_t lastServer_ = 0;  // the newest server time seen
    std::int64_t lastUnwrapped_ = 0;  // the same, unwrapped to 64 bits
    std::int64_t offset_ = 0;  // layer minus server, the smallest seen
    std::uint64_t lastMapped_ = 0;
};

}  // namespace wl
