/*
 * Keeps the tab's one host record and reads it through accessors that tolerate gaps: where a
 * callable was left empty they give null or 0, or drop the status text, so callers test the result
 * and not the callable.
 */
#include "ui/lighting/environment_host.h"

namespace environment_tab {

EnvironmentHost& environmentHost() {
    static EnvironmentHost host;
    return host;
}

LightingSettings* lighting() {
    const EnvironmentHost& h = environmentHost();
    return h.lighting ? h.lighting() : nullptr;
}

SunLocation* sunLocation() {
    const EnvironmentHost& h = environmentHost();
    return h.sunLocation ? h.sunLocation() : nullptr;
}

bool* interiorScene() {
    const EnvironmentHost& h = environmentHost();
    return h.interiorScene ? h.interiorScene() : nullptr;
}

wl::WindowHandle shellWindow() {
    const EnvironmentHost& h = environmentHost();
    return h.shellWindow ? h.shellWindow() : 0;
}

void setStatus(const std::string& text) {
    const EnvironmentHost& h = environmentHost();
    if (h.setStatus) h.setStatus(text);
}

}  // namespace environment_tab
