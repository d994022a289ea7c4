/*
 * Keeps the single Host record in a function-local static, created on first use, and wraps some of
 * its callables so that callers need not test them for being empty.
 */
#include "ui/render/render_settings_host.h"

namespace render_settings {

Host& host() {
    static Host h;
    return h;
}

LightingSettings* lighting() { return host().lighting ? host().lighting() : nullptr; }
ShellSettings shellSettings() { return host().shellSettings ? host().shellSettings() : ShellSettings{}; }
wl::WindowHandle shellWindow() { return host().shellWindow ? host().shellWindow() : 0; }
void setStatus(const std::string& text) {
    if (host().setStatus) host().setStatus(text);
}
bool renderBusy() { return host().renderBusy && host().renderBusy(); }

}  // namespace render_settings
