#pragma once
// The crash file: a small text file written by a dying process, describing what
// happened, where, what the program was doing, its memory, and the stacks of the
// crashing thread and of every other thread. Written with plain system calls and
// fixed buffers only, so it is safe inside a fault-signal handler.
//
// It never holds memory contents, the environment or the command line, so session
// tokens and other secrets of the process cannot end up in it.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace problem_report {

// What the crash handler knows about the fault; all members optional.
struct CrashRecord {
    unsigned long code = 0;                 // Windows exception code (0xc0000005 …)
    const void* address = nullptr;          // the faulting instruction
    int accessKind = -1;                    // access violations: 0 read, 1 write, 8 execute
    const void* accessAddress = nullptr;    // the inaccessible address
    const void* stackPointer = nullptr;     // the faulting thread's stack pointer
};

// Makes the writer ready while the process is healthy: notes the logs folder (empty:
// no crash files), loads the unwinder, and installs the signal through which the
// other threads report their stacks. Safe to call again.
void prepareCrashFileWriter(const std::filesystem::path& logsFolder);

// The current step text for crash lines and crash files ("starting" at first), cut to
// 159 bytes. Kept in a fixed buffer that a crash handler reads as it is; the
// problem-report step setter keeps it up to date.
void setCrashStep(std::string_view step);
const char* crashStepText();

// The open session log's path for the crash file, cut to 1023 bytes on a whole character
// ("" while none is open); a fixed buffer, readable in a handler. The session log path
// setter keeps it.
void setCrashSessionLog(std::string_view path);
const char* crashSessionLogText();
// The open session log's file descriptor (-1 while none), kept so the crash handlers can
// write their crash line into the log with raw writes that bypass the stream tee.
void setCrashSessionLogDescriptor(int fd);
int crashSessionLogDescriptor();

// The prepared logs folder ("" when none); a fixed buffer, readable in a handler.
const char* crashLogsFolder();

// Path of this process's crash file, into `out`; false when there is no logs folder.
bool crashFilePath(char* out, std::size_t capacity);

// "module=… thread=… name=… step=\"…\"" for a code address (null allowed); returns its length.
std::size_t formatThreadLine(const void* address, char* out, std::size_t capacity);

// "leaf+0xoffset" when the address lies in a mapped file, else "0x" and 16 hex digits.
std::size_t formatCodeAddress(const void* address, char* out, std::size_t capacity);

// A thread's name (the calling thread for 0), empty when it has none; returns its length.
std::size_t threadName(long threadId, char* out, std::size_t capacity);

}  // namespace problem_report

// Writes viewer-crash-<pid>.txt into the logs folder (replacing an older one).
// `record` may be null (std::terminate); `description` null gives "unknown"; `dumpPath`
// may be null or empty. Returns false when there is no logs folder or no file.
bool writeCrashFile(const problem_report::CrashRecord* record, const char* description, const char* dumpPath);
