#pragma once
// The calls into the host-side final-render module through MAXScript, and the reading of its
// poll text.

#include <string>

namespace k4pentrax {

struct ScriptAnswer {
    bool ran = false;
    std::string text;
};

// The wrapper script around one call of the module (for example "poll()").
std::string finalRenderScript(const std::string& call);
ScriptAnswer runFinalRenderScript(const std::string& call);
// The call text of render_frame for a request path; empty when the path cannot be a MAXScript
// verbatim string (it holds a double quote).
std::string renderFrameCall(const std::string& requestPath);

// The rest of the first line of `text` that starts with `key` and "=", else empty.
std::string finalRenderValue(const std::string& text, const std::string& key);
// A progress value as a fraction from 0 to 1 (0 when it is not a finite number).
double progressFraction(const std::string& value);

// The file output gamma when the host corrects gamma, else 0.
double outputGamma();

}  // namespace k4pentrax
