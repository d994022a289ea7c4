#pragma once
// The background worker that sends the outbox: one detached thread per process, a first
// cycle after the start delay, then one every 15 minutes or when woken.

#include "services/telemetry/flush.h"

#include <string>
#include <string_view>

struct ServiceConfig;

namespace telemetry {

// Registers the client word for recordEvent and starts the worker on that client's
// configuration; only the first call of a process does anything.
void start(std::string_view client, int delaySeconds);
// Makes the worker run its next cycle now (or right after the running one).
void wakeWorker();

// One cycle: the flush with batches of 200 and the upload of queued problem reports;
// returns the line "TELEMETRY flush events=… sent=… kept=… reports=… sent=… kept=…".
std::string runCycle(const ServiceConfig& config);

}  // namespace telemetry
