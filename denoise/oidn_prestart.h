#pragma once
// Starting OpenImageDenoise ahead of a batch render, and the exit guard behind it.

// HALCYTE_OIDN_PRESTART: true when it begins with "1", false when set to anything
// else, `defaultValue` when unset.
bool oidnPrestartEnabled(bool defaultValue);

// Starts the denoiser prestart on a background thread.
void launchOidnPrestart();

// Returns the exit code; ends the process with it when a prestart or a denoiser call
// is still running.
int oidnExitGuard(int exitCode);
