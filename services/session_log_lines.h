#pragma once
// The bytes bound for the session log file: every complete line reaches the file with one
// write at its line feed, so a process that dies at any moment (killed, aborted, terminated
// before its handlers exist) loses at most the line it was still writing. Only the bytes after
// the last line feed wait, in fixed memory, until their line is complete.

#include <cstddef>

namespace session_log {

// Sends the log's bytes to the open log file `fd` from now on. Only the first call of a
// process does anything.
void startLineWriter(int fd);

// Takes bytes written to either stream: what ends with a line feed goes to the file at once,
// in one write, together with the unfinished line before it. Callers serialise their calls
// (the tee's lock). Does nothing before `startLineWriter`.
void appendLogBytes(const char* bytes, std::size_t count);

// Writes out an unfinished line too (a flush of the stream).
void writeUnfinishedLine();

// The crash handlers' form: writes out an unfinished line, ended by a line feed so that the
// crash line that follows stands alone, and keeps every other writer out from then on.
// Async-signal-safe: fixed memory, atomics and plain system calls only.
void writeUnfinishedLineForCrash();

}  // namespace session_log
