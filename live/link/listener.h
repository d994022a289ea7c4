#pragma once
// Opening the studio's Live Link listener at start-up: which port, and the fallback to a
// free port when another studio holds the usual one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "live/link/session.h"

inline constexpr std::uint16_t kDefaultLiveLinkPort = 38747;

// 38747, or the value of HALCYTE_LIVE_REUSE_PORT when it is 1 to 15 decimal digits and
// nothing else with a value of 1..65535. Read once per process.
std::uint16_t defaultLiveLinkPort();
// The same rule for a given text (none: the variable is unset).
std::uint16_t liveLinkPortFromText(std::optional<std::string_view> text);

// Not offline, no explicit port and a port other than 0: listens on that port, and when it
// cannot, logs "LIVE LINK port <port> unavailable (<why>; another Halcyte window?): this
// window listens on a free port" and listens on a free one. Otherwise opens once (listening
// unless offline) on the given port, and a failure propagates.
LiveLinkSession openLiveLinkListener(bool offline, bool portGiven, std::uint16_t port);
