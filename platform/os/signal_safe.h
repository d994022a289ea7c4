#pragma once
// Helpers that are safe inside a signal handler of a dying process: no allocation,
// no locks, no stdio; only plain system calls and fixed buffers.

#include <cstddef>
#include <cstdint>

namespace signal_safe {

// Text built in a caller-owned buffer; always zero-terminated, silently cut when full.
class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) {
        if (cap_) buf_[0] = '\0';
    }
    FixedText& add(const char* text);
    FixedText& add(const char* text, std::size_t length);
    FixedText& addChar(char c);
    FixedText& addDecimal(unsigned long long value);
    FixedText& addSigned(long long value);
    // Lower-case hexadecimal, left-padded with zeros to at least `minDigits` digits.
    FixedText& addHex(unsigned long long value, int minDigits = 1);
    // A two-digit (or wider) zero-padded decimal, for dates and frame numbers.
    FixedText& addPadded(unsigned long long value, int minDigits);
    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }

private:
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

// Writes all bytes, retrying after interruptions and short writes; errors are ignored.
void writeAll(int fd, const char* data, std::size_t size);
void writeAll(int fd, const FixedText& text);

// Reads up to capacity-1 bytes of a (procfs) file into buffer, zero-terminated.
// Returns the byte count, or -1 when the file cannot be opened.
long readSmallFile(const char* path, char* buffer, std::size_t capacity);

// The calling thread's kernel id.
long currentThreadId();

// Private memory in use: anonymous resident plus swapped bytes; 0 when unknown.
unsigned long long privateBytes();

// Calls `onLine(line, context)` for each line of a file (lines longer than 511 bytes
// are cut), reading through a small stack buffer. Returns false when it cannot open it.
bool forEachLine(const char* path, void (*onLine)(const char* line, void* context), void* context);

// Parses a lower-case or upper-case hexadecimal number at `text`; advances `text`.
unsigned long long parseHex(const char*& text);

// Creates a folder and its missing parents (mode 0700 for new ones); errors are ignored.
void makeFolders(const char* path);

}  // namespace signal_safe
