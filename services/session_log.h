#pragma once
// The studio's session log: one file per studio start in the logs folder that receives every
// byte written to standard output and standard error (through `std::cout` and `std::cerr`;
// C `printf` writes bypass it), so a problem report can carry what the program said.

#include <ctime>
#include <mutex>
#include <streambuf>
#include <string>

namespace session_log {

// Copies every byte written to a stream to the stream's earlier buffer and into the session
// log, one write at a time under a mutex shared by both streams. At every line feed the earlier
// buffer is flushed and the line is written to the file; a flush of the stream writes out an
// unfinished line too.
class TeeBuffer : public std::streambuf {
public:
    TeeBuffer(std::streambuf* previous, std::mutex* lock) : previous_(previous), lock_(lock) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    std::streambuf* previous_;
    std::mutex* lock_;
};

// "<prefix>-YYYYMMDD-HHMMSS-<pid>.log" for a local time and process id.
std::string fileName(const std::string& prefix, const std::tm& local, long pid);

// Opens "<prefix>-<local date>-<local time>-<pid>.log" in the logs folder for appending
// (file 0600, folder 0700), installs the tees on `std::cout` and `std::cerr` and writes the
// "HALCYTE SESSION LOG" header. Only the first call of a process does anything; when the
// folder or file cannot be made the process simply has no session log.
void openSessionLog(const char* prefix = "studio");

// True once a session log is open (for the rest of the process).
bool isOpen();

}  // namespace session_log
