#pragma once
// The bytes bound for the session log file on their way out: the streams copy them into one
// fixed ring and a writer thread of its own writes them in runs, so a burst of lines costs one
// file write instead of one per line. The ring is fixed memory, so a dying process can still
// write out what it holds; a flush, the exit and a crash each leave every byte in the file in
// the order it was appended.

#include <chrono>
#include <cstddef>

namespace session_log {

// Allocates the ring and starts its writer thread for the open log file `fd`. Only the first
// call of a process does anything.
void startRing(int fd, std::size_t capacity = std::size_t{1} << 20);

// How long the writer gathers bytes before it writes them when no flush asks sooner (1 ms
// unless set). Tests lengthen it to keep lines in the ring until the process ends.
void setGatherTime(std::chrono::microseconds time);

// Copies bytes into the ring (and wakes the writer). Callers serialise their calls (the tee's
// lock). When the ring is full the caller writes it out itself first. Does nothing before
// `startRing`.
void appendToRing(const char* bytes, std::size_t count);

// Writes out everything appended so far; the bytes are in the file when it returns.
void drainRing();

// The crash handlers' form: waits a little for a write under way, writes out whatever the ring
// holds with raw writes and keeps any other writer out from then on. Async-signal-safe: fixed
// memory, atomics and plain system calls only.
void drainRingForCrash();

}  // namespace session_log
