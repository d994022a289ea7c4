#pragma once
// Crash capture: fault signals and std::terminate write the crash line and a crash file.
//
// A fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) is reported with the Windows
// exception code that the log readers know ("VIEWER CRASH unhandled exception
// code=0xc0000005 …"), then the default action runs, so the process still dies of
// the signal. Only async-signal-safe calls run in the handlers.

#include <cstddef>
#include <filesystem>

// Installs the fault-signal handlers (on an alternate stack) and the terminate handler
// for the calling process; safe to call again. A thread that calls it gets its own
// alternate stack, so a stack overflow on that thread is caught too. Crash files go to
// `logsFolder`.
void installCrashCapture(const std::filesystem::path& logsFolder);

namespace crash_capture {

// The Windows exception code for a fault signal and its si_code; `stackOverflow`
// marks a SIGSEGV in the guard area of the faulting thread's stack.
unsigned long exceptionCodeForSignal(int signal, int signalCode, bool stackOverflow);

// Writes "VIEWER CRASH <kind> code=0x%08lx address=<addr> private_mb=<n> <thread line>"
// to standard output, then standard error (raw writes, no allocation).
void printCrashLine(const char* kind, unsigned long code, const void* address);

// No minidumps on this platform: creates the logs folder for the crash file and
// returns an empty path (out[0] = 0).
void writeCrashDump(char* out, std::size_t capacity);

// The terminate handler: crash line, crash file, then abort. Never returns.
[[noreturn]] void onTerminate();

}  // namespace crash_capture
