/*
 * Reports a fatal fault signal or a call to std::terminate, then lets the process die.
 * Installation prepares the calling thread's alternate stack and the crash file writer first, and
 * only then registers the handlers. Both paths print one crash line to stdout, stderr and the
 * session log if there is one, then write the crash file; the signal path adds a record with
 * registers and a Windows-style exception code. Text is built in fixed stack buffers, since the
 * heap may be unusable inside a signal handler.
 */
#include "services/crash_capture.h"

#include "platform/os/signal_safe.h"
#include "services/crash_file.h"
#include "services/session_log_lines.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

using signal_safe::FixedText;

namespace crash_capture {
namespace {

constexpr unsigned long kAccessViolation = 0xC0000005ul;
constexpr unsigned long kStackOverflow = 0xC00000FDul;
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

std::atomic<bool> g_filterEntered{false};

// The lowest usable address of each installing thread's stack, for overflow detection.
thread_local unsigned long long t_stackLow = 0;
thread_local bool t_altStackReady = false;

// Judges overflow by address: a fault from 1 MiB below the stack's low end to just under 64 KiB
// above it counts. For a low end of 0x7f0000100000 that is 0x7f0000000000 up to, but not
// including, 0x7f0000110000. Threads that never ran prepareThreadAltStack have low end 0 and
// report no overflow.
bool inStackGuard(const void* faultAddress) {
    auto a = reinterpret_cast<unsigned long long>(faultAddress);
    if (t_stackLow == 0 || a == 0) return false;
    return a + (1ull << 20) >= t_stackLow && a < t_stackLow + (64ull << 10);
}

void onFaultSignal(int signal, siginfo_t* info, void* context) {
    if (g_filterEntered.exchange(true)) {
        // Another thread is already writing the crash; it ends the process.
        for (;;) pause();
    }
    auto* uc = static_cast<ucontext_t*>(context);
    problem_report::CrashRecord record;
    record.address = uc ? reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]) : nullptr;
    record.stackPointer = uc ? reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RSP]) : nullptr;
    const bool overflow = signal == SIGSEGV && inStackGuard(info ? info->si_addr : nullptr);
    record.code = exceptionCodeForSignal(signal, info ? info->si_code : 0, overflow);
    if (record.code == kAccessViolation && uc && info) {
        // x86-64 page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        auto err = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_ERR]);
        // The fetch bit is tested first: error code 0x15 gives 8, 0x6 gives 1, and 0x4, a read,
        // gives 0.
        record.accessKind = (err & 16) ? 8 : (err & 2) ? 1 : 0;
        record.accessAddress = info->si_addr;
    }

    printCrashLine("unhandled exception", record.code, record.address);
    char dump[1024];
    writeCrashDump(dump, sizeof dump);
    writeCrashFile(&record, "unhandled exception", dump);

    // Let the default action follow, as the system's own handling would.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // as the handler returns.
    raise(signal);
}

void prepareThreadAltStack() {
    // An alternate stack belongs to one thread, hence the thread-local flag; once it is set,
    // further calls on that thread do nothing.
    if (t_altStackReady) return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAltStackSize);
        return;
    }
    // From here the mapping must stay, because the kernel runs handlers on it.
    t_altStackReady = true;

    pthread_attr_t attr;
    // If the query fails, the low end stays 0 and an overflow is reported as an access violation.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) t_stackLow = reinterpret_cast<unsigned long long>(low);
        pthread_attr_destroy(&attr);
    }
}

}  // namespace

unsigned long exceptionCodeForSignal(int signal, int signalCode, bool stackOverflow) {
    switch (signal) {
    case SIGSEGV:
        return stackOverflow ? kStackOverflow : kAccessViolation;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? 0x80000002ul : 0xC0000006ul;
    case SIGILL:
        return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? 0xC0000096ul : 0xC000001Dul;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return 0xC0000094ul;
        case FPE_INTOVF: return 0xC0000095ul;
        case FPE_FLTDIV: return 0xC000008Eul;
        case FPE_FLTOVF: return 0xC0000091ul;
        case FPE_FLTUND: return 0xC0000093ul;
        case FPE_FLTRES: return 0xC000008Ful;
        case FPE_FLTSUB: return 0xC000008Cul;
        default: return 0xC0000090ul;
        }
    default:
        // Other signals have no code here; those in kFaultSignals are all handled above.
        return 0;
    }
}

void printCrashLine(const char* kind, unsigned long code, const void* address) {
    char threadLine[512];
    problem_report::formatThreadLine(address, threadLine, sizeof threadLine);
    char buffer[768];
    FixedText t(buffer, sizeof buffer);
    t.add("VIEWER CRASH ").add(kind).add(" code=0x").addHex(code, 8);
    t.add(" address=0x").addHex(reinterpret_cast<unsigned long long>(address));
    t.add(" private_mb=").addDecimal(signal_safe::privateBytes() >> 20);
    t.addChar(' ').add(threadLine).addChar('\n');
    signal_safe::writeAll(STDOUT_FILENO, t);
    signal_safe::writeAll(STDERR_FILENO, t);
    const int sessionLog = problem_report::crashSessionLogDescriptor();
    if (sessionLog >= 0) {
        // An unfinished line goes first, ended, so the crash line stays whole and last.
        session_log::writeUnfinishedLineForCrash();
        signal_safe::writeAll(sessionLog, t);
    }
}

void writeCrashDump(char* out, std::size_t capacity) {
    if (capacity) out[0] = '\0';
    const char* logs = problem_report::crashLogsFolder();
    if (logs[0]) signal_safe::makeFolders(logs);
}

void onTerminate() {
    printCrashLine("std::terminate", 0, nullptr);
    char dump[1024];
    writeCrashDump(dump, sizeof dump);
    writeCrashFile(nullptr, "std::terminate", dump);
    // SIGABRT is not among the captured signals, so abort does not produce a second report.
    std::abort();
}

}  // namespace crash_capture

void installCrashCapture(const std::filesystem::path& logsFolder) {
    crash_capture::prepareThreadAltStack();
    problem_report::prepareCrashFileWriter(logsFolder);

    struct sigaction action {};
    action.sa_sigaction = crash_capture::onFaultSignal;
    // SA_ONSTACK moves the handler to the alternate stack; after an overflow the normal stack has
    // no room for it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : crash_capture::kFaultSignals) sigaction(signal, &action, nullptr);
    std::set_terminate(crash_capture::onTerminate);
}
