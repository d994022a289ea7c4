/*
 * Wraps calls to a Python module in MAXScript, runs them quietly through the host and picks values
 * out of the text that comes back. The module object is kept in a script global, so the import is
 * done once and later calls reuse it. Failures are reported through plain values: `ran` false, an
 * empty string or 0.
 */
#include "final_script.h"

#include "host/max_host/host_calls.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace k4pentrax {

namespace {

ScriptAnswer runWithResult(const std::string& text) {
    ScriptAnswer answer;
    if (!host_run_script) return answer;
    host_script_result result{};
    answer.ran =
        host_run_script(text.c_str(), HOST_SCRIPT_QUIET | HOST_SCRIPT_LOG_QUIET_ERRORS | HOST_SCRIPT_WANT_RESULT,
                        &result) != 0;
    // The last byte of each buffer is forced to zero so that the string calls below stop inside
    // it.
    result.type[sizeof result.type - 1] = 0;
    result.text[sizeof result.text - 1] = 0;
    // A script that ran without giving a value leaves the text empty while `ran` stays true.
    if (answer.ran && std::strcmp(result.type, "undefined") != 0 && std::strcmp(result.type, "OK") != 0)
        answer.text = result.text;
    return answer;
}

}  // namespace

// The install root goes onto Python's search path as a value, never as source text, so no
// character of the path can change what Python runs.
std::string finalRenderScript(const std::string& call) {
    // The root loses trailing slashes and gets forward ones, and the count test keeps it from
    // being inserted twice. The call is pasted in as source: "poll()" becomes
    // (K4Pentrax_FinalPy.poll()) as string.
    return "(\n"
           "global K4Pentrax_FinalPy\n"
           "global K4Pentrax_Root\n"
           "if K4Pentrax_FinalPy == undefined do (\n"
           "  if K4Pentrax_Root != undefined do (\n"
           "    local r = substituteString (trimRight K4Pentrax_Root \"\\\\/\") \"\\\\\" \"/\"\n"
           "    local p = (python.import \"sys\").path\n"
           "    if (p.count r) == 0 do p.insert 0 r\n"
           "  )\n"
           "  K4Pentrax_FinalPy = python.import \"k4pentrax_max.final_render\"\n"
           ")\n"
           "(K4Pentrax_FinalPy." +
           call +
           ") as string\n"
           ")";
}

ScriptAnswer runFinalRenderScript(const std::string& call) {
    return runWithResult(finalRenderScript(call));
}

std::string renderFrameCall(const std::string& requestPath) {
    // Backslashes are literal in a verbatim string, so a quote is what could end it early. Callers
    // must not run the empty answer as a call.
    if (requestPath.find('"') != std::string::npos) return {};
    return "render_frame @\"" + requestPath + "\"";
}

std::string finalRenderValue(const std::string& text, const std::string& key) {
    const std::string head = key + "=";
    size_t start = 0;
    // For "state=done\nprogress=0.5" and key "progress", the second line starts at 11 and its
    // value at 20, giving "0.5". A last line without a newline is read too.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, head.size(), head) == 0 && end - start >= head.size())
            return text.substr(start + head.size(), end - start - head.size());
        start = end + 1;
    }
    return {};
}

double progressFraction(const std::string& value) {
    const double p = std::strtod(value.c_str(), nullptr);
    // std::strtod also parses "inf" and "nan", which the clamp below would not turn into 0. Text
    // without a number already gives 0.
    if (!std::isfinite(p)) return 0.0;
    return p < 0.0 ? 0.0 : p > 1.0 ? 1.0 : p;
}

double outputGamma() {
    const ScriptAnswer answer = runWithResult(
        "(try (if IDisplayGamma.colorCorrectionMode == #gamma then fileOutGamma else 0.0) catch (0.0)) as string");
    if (!answer.ran) return 0.0;
    char* end = nullptr;
    const double g = std::strtod(answer.text.c_str(), &end);
    // The negated range test rejects NaN as well as the script's own 0.0 answer. "2.2" passes,
    // while 0.5 and 5.0 do not.
    if (end == answer.text.c_str() || !(g > 0.5 && g < 5.0)) return 0.0;
    return g;
}

}  // namespace k4pentrax
