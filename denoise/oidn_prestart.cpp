#include "denoise/oidn_prestart.h"

#include "app/process/switches.h"

bool oidnPrestartEnabled(bool defaultValue) {
    auto value = switches::text("HALCYTE_OIDN_PRESTART");
    if (!value) return defaultValue;
    return !value->empty() && (*value)[0] == '1';
}

void launchOidnPrestart() {
    // The denoiser is not built yet, so there is nothing to start ahead of the render.
}

int oidnExitGuard(int exitCode) {
    // No prestart thread or denoiser call can be running yet: nothing to guard.
    return exitCode;
}
