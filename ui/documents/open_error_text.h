#pragma once
// What the user reads when opening or saving fails: the technical text of the failure
// (an exception's message, a helper's failure line, a loader's check) turned into a
// short, actionable message by the phrases it holds, with the log file it names.

#include <string>
#include <string_view>

namespace documents {

struct OpenErrorReport {
    std::string message;  // the text for the user
    std::string logPath;  // the log file the error text names, or empty
    std::string details;  // the error text as given
};

OpenErrorReport classifyOpenError(std::string_view errorText);
// The user's message for a failed save.
std::string classifySaveError(std::string_view errorText);

// The path after the last "see " that ends in ".log" ("...; see /x/prepare.log"), or empty.
std::string logPathFromError(std::string_view text);
// The step after "failed at " with underscores as blanks ("bake_lights:" gives "bake lights").
std::string failedStepFromError(std::string_view text);
// The text reads as a developer's (paths, braces, codes, exceptions, tracebacks).
bool looksTechnical(std::string_view text);

}  // namespace documents
