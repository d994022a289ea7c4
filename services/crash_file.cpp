/*
 * Turns the last moments of a process into a text report, using fixed buffers and raw system
 * calls. prepareCrashFileWriter has to run first: it fills the folder buffer, loads the unwinder
 * and picks the request signal, and until then writeCrashFile returns false. While the program
 * runs, the setters keep the step and the session log path in globals that the report reads as
 * they stand. writeCrashFile writes the facts first, then its own stack, then asks the other
 * threads one after another, by signal, to copy their frames into shared globals.
 */
#include "services/crash_file.h"

#include "platform/os/signal_safe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

using signal_safe::FixedText;

namespace problem_report {
namespace {

constexpr const char* kAppVersion = "0.8.0-beta.1.1";
#ifdef HALCYTE_BUILD_COMMIT
constexpr const char* kBuildCommit = HALCYTE_BUILD_COMMIT;
#else
constexpr const char* kBuildCommit = "unknown";
#endif
// A capture takes up to 64 frames, so 16 leading handler frames can be dropped from a full one and
// still leave the 48 that are printed.
constexpr int kCrashingThreadFrames = 48;
constexpr int kOtherThreadFrames = 12;
constexpr int kCaptureFrames = 64;
// Waited in 1 ms sleeps, so at most 250 polls per thread. A thread that does not answer costs
// about a quarter of a second; 20 of them add some 5 seconds to the dying process.
constexpr long kThreadReplyWaitNs = 250'000'000;

// An empty string means that no crash file can be written; crashFilePath tests the first byte.
char g_logsFolder[1024] = "";
constexpr std::size_t kStepBufferSize = 160;
char g_step[kStepBufferSize] = "starting";
constexpr std::size_t kSessionLogBufferSize = 1024;
char g_sessionLog[kSessionLogBufferSize] = "";
std::atomic<int> g_sessionLogFd{-1};
// Stays 0 until prepareCrashFileWriter runs. Signal 0 delivers nothing, so writeOtherThreads stops
// after its heading in that case.
int g_threadStackSignal = 0;

// One other thread at a time answers the stack request into these.
void* g_threadFrames[kCaptureFrames];
// Meaningful only after g_threadReplied has been read as 1: that flag's release store publishes
// both this count and the frames, which is why relaxed access is enough here.
std::atomic<int> g_threadFrameCount{0};
std::atomic<int> g_threadReplied{0};

// The frames after the signal trampoline: the first one is the interrupted instruction.
int framesFrom(void** frames, int count, const void* pc) {
    for (int i = 0; i < count; ++i)
        if (frames[i] == pc) return i;
    // No match keeps the whole trace, handler frames included. An empty trace gives 0 as well, so
    // callers check the count before they read a frame.
    return 0;
}

// Runs on the thread that was asked, in the middle of whatever it was doing. The trace begins with
// the handler's own frames, so the copy starts at the interrupted instruction taken from the
// signal context.
void onThreadStackRequest(int, siginfo_t*, void* context) {
    // The interrupted code may be about to test errno after a system call, so it must find the
    // value unchanged.
    int savedErrno = errno;
    void* frames[kCaptureFrames];
    int n = backtrace(frames, kCaptureFrames);
    auto* uc = static_cast<ucontext_t*>(context);
    // REG_RIP is the x86-64 instruction pointer, which ties this handler to that processor.
    const void* pc = uc ? reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]) : nullptr;
    int first = framesFrom(frames, n, pc);
    int count = 0;
    for (int i = first; i < n; ++i) g_threadFrames[count++] = frames[i];
    g_threadFrameCount.store(count, std::memory_order_relaxed);
    // Stored last: once the waiting thread sees 1 through its acquire load, it also sees the
    // frames and the count.
    g_threadReplied.store(1, std::memory_order_release);
    errno = savedErrno;
}

struct MapsLookup {
    unsigned long long address;
    FixedText* out;
    bool found;
};

void matchMapsLine(const char* line, void* context) {
    auto* lookup = static_cast<MapsLookup*>(context);
    // The line callback cannot stop the scan, so later lines are ignored here; otherwise a second
    // name could be appended.
    if (lookup->found) return;
    const char* p = line;
    unsigned long long start = signal_safe::parseHex(p);
    if (*p++ != '-') return;
    unsigned long long end = signal_safe::parseHex(p);
    // The range is half-open: an address equal to end belongs to the next mapping, if there is
    // one.
    if (lookup->address < start || lookup->address >= end) return;
    // perms, offset, device, inode, path
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    unsigned long long offset = signal_safe::parseHex(p);
    for (int field = 0; field < 2; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    // Anonymous memory and entries such as [stack] have no path. Leaving found false makes
    // formatCodeAddress print the plain number.
    if (*p != '/') return;
    const char* leaf = std::strrchr(p, '/') + 1;
    // start - offset is where the file's first byte would lie, so the result is an offset into the
    // file that does not depend on the load address. For a mapping at 0x7f0000021000 with offset
    // 0x21000, address 0x7f0000021a40 gives +0x21a40.
    lookup->out->add(leaf).add("+0x").addHex(lookup->address - (start - offset));
    lookup->found = true;
}

struct ExecutableLookup {
    unsigned long long address;
    bool executable;
};

void matchExecutableLine(const char* line, void* context) {
    auto* lookup = static_cast<ExecutableLookup*>(context);
    const char* p = line;
    unsigned long long start = signal_safe::parseHex(p);
    if (*p++ != '-') return;
    unsigned long long end = signal_safe::parseHex(p);
    if (lookup->address < start || lookup->address >= end) return;
    while (*p == ' ') ++p;
    // Permissions read like "r-xp", so execute is the third character. The first two tests keep
    // the read inside a line that ends early.
    if (p[0] && p[1] && p[2] == 'x') lookup->executable = true;
}

// The unwinder reads the code at each instruction pointer; it must never be handed
// one that points outside mapped code (a call through a bad pointer).
bool isExecutableAddress(const void* address) {
    // Without a matching line the answer stays false, and writeCrashFile then lists the address
    // without unwinding from it.
    ExecutableLookup lookup{reinterpret_cast<unsigned long long>(address), false};
    signal_safe::forEachLine("/proc/self/maps", matchExecutableLine, &lookup);
    return lookup.executable;
}

void writeLine(int fd, const FixedText& text) {
    signal_safe::writeAll(fd, text);
    signal_safe::writeAll(fd, "\r\n", 2);
}

// The calendar arithmetic is done by hand because gmtime and its relatives are not among the
// async-signal-safe functions.
void addUtcTime(FixedText& t) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long secs = now.tv_sec;
    long long days = secs / 86400;
    long long rem = secs % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives day 0
    // and rem -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    // An era is 400 years or 146097 days. The shift by 719468 moves day 0 to 1 March of year 0, so
    // a leap day comes last in its counted year. Day 19782 gives z 739250, era 5, doe 8765, yoe
    // 23, doy 365, mp 11, then d 29 and m 2: 2024-02-29.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before; in the example
    // 2023 becomes 2024.
    if (m <= 2) ++y;
    t.addPadded(static_cast<unsigned long long>(y), 4).addChar('-').addPadded(m, 2).addChar('-').addPadded(d, 2);
    t.addChar('T').addPadded(rem / 3600, 2).addChar(':').addPadded(rem / 60 % 60, 2).addChar(':').addPadded(rem % 60, 2);
    t.addChar('Z');
}

void addCodeAddress(FixedText& t, const void* address) {
    char buf[300];
    formatCodeAddress(address, buf, sizeof buf);
    t.add(buf);
}

void addThreadName(FixedText& t, long tid) {
    char name[128];
    // The dash keeps the name field from being blank when the thread has no name or has already
    // gone.
    if (threadName(tid, name, sizeof name) == 0) t.add("-");
    else t.add(name);
}

void writeOtherThreads(int fd) {
    signal_safe::writeAll(fd, "threads:\r\n", 10);
    if (g_threadStackSignal == 0) return;
    int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const long self = signal_safe::currentThreadId();
    const pid_t pid = ::getpid();
    // Entries are read with the raw system call because opendir allocates, and the crashed thread
    // may hold the heap lock. The buffer is aligned for the records that are read in place.
    alignas(8) char entries[4096];
    while (true) {
        long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long pos = 0; pos < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(entries + pos);
            // Records vary in length. Advancing before the checks below lets each continue move on
            // to the next record.
            pos += entry->d_reclen;
            const char* p = entry->d_name;
            // Skips "." and "..".
            if (*p < '0' || *p > '9') continue;
            long tid = 0;
            while (*p >= '0' && *p <= '9') tid = tid * 10 + (*p++ - '0');
            // The crashing thread's stack has been printed already.
            if (tid == self) continue;

            // Both are cleared before the signal is sent; clearing them afterwards could wipe out
            // a quick reply.
            g_threadReplied.store(0, std::memory_order_relaxed);
            g_threadFrameCount.store(0, std::memory_order_relaxed);
            // Fails when the thread has ended since it was listed. Its line is still written, with
            // a null start address and no frames.
            bool asked = ::syscall(SYS_tgkill, pid, tid, g_threadStackSignal) == 0;
            bool replied = false;
            if (asked) {
                timespec step{0, 1'000'000};
                for (long waited = 0; waited < kThreadReplyWaitNs; waited += step.tv_nsec) {
                    if (g_threadReplied.load(std::memory_order_acquire)) {
                        replied = true;
                        break;
                    }
                    nanosleep(&step, nullptr);
                }
            }
            int count = replied ? g_threadFrameCount.load(std::memory_order_relaxed) : 0;

            char line[600];
            FixedText t(line, sizeof line);
            t.add("thread ").addDecimal(static_cast<unsigned long long>(tid)).add(" name=");
            addThreadName(t, tid);
            t.add(" start=");
            // The outermost captured frame is given as the start. When the capture was cut at 64
            // frames, this is just the last one caught.
            addCodeAddress(t, count > 0 ? g_threadFrames[count - 1] : nullptr);
            writeLine(fd, t);
            for (int i = 0; i < count && i < kOtherThreadFrames; ++i) {
                FixedText f(line, sizeof line);
                f.add("    #").addPadded(static_cast<unsigned long long>(i), 2).addChar(' ');
                addCodeAddress(f, g_threadFrames[i]);
                writeLine(fd, f);
            }
        }
    }
    ::close(dir);
}

}  // namespace

void prepareCrashFileWriter(const std::filesystem::path& logsFolder) {
    std::string folder = logsFolder.string();
    // The 64 spare bytes leave room for the file name added later. A folder of 959 bytes is
    // accepted; one of 960 switches crash files off instead of being cut to a different folder.
    if (folder.size() + 64 < sizeof g_logsFolder) {
        std::memcpy(g_logsFolder, folder.data(), folder.size());
        g_logsFolder[folder.size()] = '\0';
    } else {
        g_logsFolder[0] = '\0';
    }
    // The first backtrace loads the unwinder library; do it now, not in a dying process.
    void* frames[4];
    backtrace(frames, 4);

    // SIGRTMIN is a run-time value in glibc, so the number is worked out here and not as a
    // constant.
    g_threadStackSignal = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_sigaction = onThreadStackRequest;
    // SA_RESTART resumes many interrupted system calls, so a stack request disturbs the asked
    // thread less.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(g_threadStackSignal, &action, nullptr);
}

const char* crashLogsFolder() { return g_logsFolder; }

namespace {

// Copies the text into a fixed buffer, cut to fit on a whole UTF-8 character.
void copyCut(char* buffer, std::size_t capacity, std::string_view text) {
    // Capacity must be at least 1, or the subtraction wraps. With capacity 160 and a two-byte
    // character at bytes 158 and 159, n starts at 159, finds a continuation byte there and steps
    // back to 158, which drops the whole character.
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // Never leave a cut UTF-8 sequence at the end.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // Readers may see the text mid-change; the terminator is placed first so they never run off.
    buffer[n] = '\0';
    std::memcpy(buffer, text.data(), n);
}

}  // namespace

void setCrashStep(std::string_view step) { copyCut(g_step, kStepBufferSize, step); }

void setCrashSessionLog(std::string_view path) { copyCut(g_sessionLog, kSessionLogBufferSize, path); }

const char* crashSessionLogText() { return g_sessionLog; }

// Only the number is kept, neither duplicated nor closed here. The owner has to put back -1 before
// closing it, or a reused number would lead the crash line into another file.
void setCrashSessionLogDescriptor(int fd) { g_sessionLogFd.store(fd, std::memory_order_release); }

int crashSessionLogDescriptor() { return g_sessionLogFd.load(std::memory_order_acquire); }

const char* crashStepText() { return g_step; }

bool crashFilePath(char* out, std::size_t capacity) {
    if (g_logsFolder[0] == '\0') return false;
    FixedText t(out, capacity);
    // The process id is asked for on each call, so a forked child gets a file name of its own.
    t.add(g_logsFolder).add("/viewer-crash-").addDecimal(static_cast<unsigned long long>(::getpid())).add(".txt");
    return true;
}

std::size_t formatCodeAddress(const void* address, char* out, std::size_t capacity) {
    FixedText t(out, capacity);
    auto value = reinterpret_cast<unsigned long long>(address);
    if (value) {
        MapsLookup lookup{value, &t, false};
        signal_safe::forEachLine("/proc/self/maps", matchMapsLine, &lookup);
        if (lookup.found) return t.size();
    }
    // Reached for null and for addresses outside mapped files. matchMapsLine adds text only on a
    // match, so the buffer is still empty here.
    t.add("0x").addHex(value, 16);
    return t.size();
}

std::size_t threadName(long threadId, char* out, std::size_t capacity) {
    FixedText t(out, capacity);
    char name[128] = "";
    if (threadId == 0 || threadId == signal_safe::currentThreadId()) {
        // Linux limits a thread name to 16 bytes with its terminator, so the 17th byte keeps the
        // copy terminated.
        char comm[17] = "";
        if (::prctl(PR_GET_NAME, comm, 0, 0, 0) == 0) std::memcpy(name, comm, sizeof comm);
    } else {
        char path[64];
        FixedText p(path, sizeof path);
        p.add("/proc/self/task/").addDecimal(static_cast<unsigned long long>(threadId)).add("/comm");
        if (signal_safe::readSmallFile(path, name, sizeof name) < 0) name[0] = '\0';
    }
    // The comm file ends with a newline, which would otherwise break the report line.
    std::size_t n = std::strlen(name);
    while (n && (name[n - 1] == '\n' || name[n - 1] == '\r')) --n;
    t.add(name, n);
    return t.size();
}

std::size_t formatThreadLine(const void* address, char* out, std::size_t capacity) {
    FixedText t(out, capacity);
    t.add("module=");
    addCodeAddress(t, address);
    t.add(" thread=").addDecimal(static_cast<unsigned long long>(signal_safe::currentThreadId())).add(" name=");
    addThreadName(t, 0);
    t.add(" step=\"").add(crashStepText()).add("\"");
    return t.size();
}

}  // namespace problem_report

bool writeCrashFile(const problem_report::CrashRecord* record, const char* description, const char* dumpPath) {
    using namespace problem_report;
    char path[1200];
    if (!crashFilePath(path, sizeof path)) return false;
    // O_NOFOLLOW refuses a symbolic link in place of the file, and O_TRUNC drops what an earlier
    // process with the same id left. The mode counts only when the file is created, hence the
    // fchmod after it.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);

    const void* where = record ? record->address : nullptr;

    char block[1200];
    FixedText t(block, sizeof block);
    t.add("HALCYTE CRASH v1\r\n");
    t.add("what: ").add(description ? description : "unknown").add("\r\n");
    t.add("code: 0x").addHex(record ? record->code : 0, 8).add("\r\n");
    t.add("address: ");
    // Without a faulting address, as after std::terminate, the place this function was called from
    // is given instead.
    addCodeAddress(t, where ? where : __builtin_return_address(0));
    t.add("\r\n");
    t.add("time: ");
    addUtcTime(t);
    t.add("\r\n");
    t.add("app_version: ").add(kAppVersion).add("\r\n");
    t.add("build_commit: ").add(kBuildCommit).add("\r\n");
    t.add("pid: ").addDecimal(static_cast<unsigned long long>(::getpid())).add("\r\n");
    t.add("step: ").add(crashStepText()).add("\r\n");
    t.add("private_mb: ").addDecimal(signal_safe::privateBytes() >> 20).add("\r\n");
    signal_safe::writeAll(fd, t);

    // Each text starts over in the same block, so the one before it must have been written out by
    // now.
    FixedText u(block, sizeof block);
    // The block stays empty unless this is an access violation of known kind.
    if (record && record->code == 0xC0000005ul && record->accessKind >= 0) {
        const char* kind = record->accessKind == 1 ? "write" : record->accessKind == 8 ? "execute" : "read";
        u.add("access: ").add(kind).add(" 0x").addHex(reinterpret_cast<unsigned long long>(record->accessAddress), 16).add("\r\n");
    }
    signal_safe::writeAll(fd, u);
    // The session log path alone may take most of the block.
    FixedText logLine(block, sizeof block);
    logLine.add("session_log: ").add(g_sessionLog).add("\r\n");
    signal_safe::writeAll(fd, logLine);
    FixedText v(block, sizeof block);
    v.add("dump: ").add(dumpPath ? dumpPath : "").add("\r\n");
    v.add("stack:\r\n");
    signal_safe::writeAll(fd, v);

    // The crashing thread's stack, starting at the faulting instruction when known.
    // Taken after the head is on disk, so a failing unwind still leaves the facts.
    void* frames[kCaptureFrames];
    int frameCount = 0;
    int firstFrame = 0;
    if (where && !isExecutableAddress(where)) {
        // A jump to a bad address: the fault itself, then the return address the call left.
        frames[frameCount++] = const_cast<void*>(where);
        // record cannot be null here, because where came from it. A call pushes its return address
        // before the jump faults, so the top stack word normally names the caller; it is listed
        // only if it points into executable memory.
        auto* sp = static_cast<void* const*>(record->stackPointer);
        if (sp && isExecutableAddress(*sp)) frames[frameCount++] = *sp;
    } else if (where) {
        frameCount = backtrace(frames, kCaptureFrames);
        firstFrame = framesFrom(frames, frameCount, where);
        // framesFrom gives 0 both for a match at 0 and for no match, so the frame itself is
        // compared.
        if (frameCount == 0 || frames[firstFrame] != where) {
            // The unwinder did not pass through the signal frame: start with the fault itself.
            frames[0] = const_cast<void*>(where);
            frameCount = 1;
            firstFrame = 0;
        }
    } else {
        frameCount = backtrace(frames, kCaptureFrames);
    }
    // Numbering is separate from the index: with firstFrame 5, frames[5] is printed as #00.
    for (int i = firstFrame, number = 0; i < frameCount && number < kCrashingThreadFrames; ++i, ++number) {
        char line[400];
        FixedText f(line, sizeof line);
        f.add("  #").addPadded(static_cast<unsigned long long>(number), 2).addChar(' ');
        addCodeAddress(f, frames[i]);
        writeLine(fd, f);
    }

    char line[400];
    FixedText th(line, sizeof line);
    th.add("thread: ").addDecimal(static_cast<unsigned long long>(signal_safe::currentThreadId())).add(" name=");
    addThreadName(th, 0);
    writeLine(fd, th);

    // Comes last because it may wait on each thread; whatever happens there, the crashing thread's
    // part is already written.
    writeOtherThreads(fd);
    // A file without this line was cut off while being written.
    signal_safe::writeAll(fd, "end\r\n", 5);
    ::close(fd);
    return true;
}
