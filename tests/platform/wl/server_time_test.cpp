// The X server's event times mapped onto the layer clock: the offset is learnt from events
// read promptly, a late read keeps the event's own moment, the 32-bit time wraps, and the
// mapped times never go backwards nor pass their reading.
#include "platform/wl/server_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using wl::ServerTimeMap;

// Each row feeds one event to the map and names the time it must yield. In "learnt late" the first
// event ties 50'000 to 3'000. By that offset 52'500 would be 5'500, past its reading of 3'500, so
// the reading wins and the offset shrinks; 52'600 then gives 3'600.
TEST(ServerTimeMap, EventsKeepTheirOwnMomentWhateverTheirReading) {
    struct Event {
        std::uint32_t server;
        std::uint64_t readAt;
        std::uint64_t expected;
        const char* what;
    };
    // In "wrap-around" the step from 0xFFFF'FF00 to 0x100 counts as 512 ms, hence 1'000 to 1'512.
    // The last stamp there would map to 1'240, but is held at the 1'768 already given out.
    const struct Case {
        const char* name;
        std::vector<Event> events;
    } cases[] = {
        {"no event yet",
         {{50'000, 1'000, 1'000, "the first event maps to its reading"},
          {50'150, 1'150, 1'150, "one read promptly keeps the offset"}}},
        {"read late",
         {{50'000, 1'000, 1'000, "read at once"},
          {50'150, 2'400, 1'150, "read after a long frame: when it happened"},
          {50'300, 2'400, 1'300, "read with it"},
          {50'900, 2'410, 1'900, "the next"}}},
        {"learnt late",
         {{50'000, 3'000, 3'000, "the first event is read late: it maps to its reading"},
          {50'100, 3'200, 3'100, "the same offset: 100 ms after it"},
          {52'500, 3'500, 3'500, "one read at once shows a smaller offset"},
          {52'600, 4'000, 3'600, "the smaller offset holds on"}}},
        {"out of order",
         {{50'000, 1'000, 1'000, ""},
          {50'500, 1'500, 1'500, ""},
          {50'200, 1'510, 1'500, "an older stamp read after a newer one is not put before it"},
          {50'600, 1'600, 1'600, "the clock goes on from the newest stamp"}}},
        {"wrap-around",
         {{0xFFFF'FF00u, 1'000, 1'000, "256 ms before the wrap"},
          {0x0000'0100u, 1'512, 1'512, "256 ms after it"},
          {0x0000'0200u, 3'000, 1'768, "read late after the wrap"},
          {0xFFFF'FFF0u, 3'000, 1'768, "an event stamped before the wrap, read after it"}}},
        {"no time",
         {{50'000, 1'000, 1'000, ""},
          {0, 1'700, 1'700, "a sent event without a stamp happened at its reading"},
          {50'600, 1'800, 1'700, "not before the one read earlier"},
          {50'900, 1'900, 1'900, "the offset learnt before it holds"}}},
    };
    for (const Case& c : cases) {
        // The map carries its offset and its newest time from event to event, so each case needs a
        // new one and its rows must run in order.
        ServerTimeMap map;
        for (const Event& e : c.events)
            EXPECT_EQ(map.map(e.server, e.readAt), e.expected) << c.name << ": " << e.what;
    }
}

}  // namespace
