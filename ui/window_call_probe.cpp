#include "ui/window_call_probe.h"

#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "app/process/switches.h"
#include "app/process/text_helpers.h"

#include <optional>
#include <string>

namespace {

constexpr auto kSlowCall = std::chrono::milliseconds(20);
constexpr std::size_t kTextUnits = 64;

// The switch is looked at as a four-byte buffer would hold it: a value of more than three
// characters does not fit and counts as unset.
bool slowCallProbeOn() {
    const std::optional<std::string> value = switches::text("HALCYTE_STATE_PROBE");
    return value && !value->empty() && value->size() <= 3 && (*value)[0] == '1';
}

std::string firstUnits(const std::string& utf8) {
    std::u16string wide = text_helpers::utf8ToWide(utf8);
    if (wide.size() > kTextUnits) wide.resize(kTextUnits);
    return text_helpers::toUtf8(wide);
}

}  // namespace

std::chrono::steady_clock::time_point windowCallStart() { return process_clock::now(); }

void probeSlowWindowCall(const char* name, wl::WindowHandle window, std::chrono::steady_clock::time_point start) {
    const auto took = process_clock::now() - start;
    if (took < kSlowCall || !slowCallProbeOn()) return;
    log_stream::Line(std::string("SLOW WINDOW CALL ") + (name ? name : ""))
        .field("ms", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()))
        .text("class", firstUnits(wl::getClassName(window)))
        .field("id", wl::getDlgCtrlID(window))
        .text("text", firstUnits(wl::getWindowText(window)))
        .write();
}
