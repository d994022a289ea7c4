#pragma once
// The sentence that ended the last run of a mode in this process with a failure (a
// command-line error, the message of the error that stopped a render), kept for a
// caller that ran the mode in this process and reports only its exit code otherwise:
// the scripting command line's `render`.

#include <string>
#include <string_view>

namespace failure_note {

// Keeps `sentence` in place of the one kept before.
void record(std::string_view sentence);
// Forgets the kept sentence (before a run starts).
void clear();
// The kept sentence, or empty when the last run recorded none.
std::string last();

}  // namespace failure_note
