#pragma once
// The process-wide choice of the viewport denoiser (DLSS Ray Reconstruction or the program's
// own NRD path) with its DLSS quality, GPU safe mode, and the NGX data folder and log switch
// that every NGX initialisation shares.

#include <filesystem>

struct ViewportDenoiserChoice {
    int mode = 2;     // 0 auto (DLSS-RR where available, else NRD), 1 DLSS, 2 own denoiser
    int quality = 3;  // 0 DLAA, 1 Quality, 2 Balanced, 3 Performance, 4 Ultra Performance
};

// K4_VIEWPORT_DENOISER: "dlss" (optionally ":dlaa", ":quality", ":balanced", ":performance",
// ":ultra"), "auto", anything else the own denoiser.
ViewportDenoiserChoice parseViewportDenoiserSetting();
// The process-wide choice, read from the environment on first use.
ViewportDenoiserChoice currentViewportDenoiserChoice();
int viewportDenoiserMode();
// Mode clamped to 0..2 (2 in GPU safe mode), quality to 0..4.
void setViewportDenoiserChoice(int mode, int quality);

// The first call forces the own denoiser for the rest of the process and logs it.
void enterGpuSafeMode(const char* reason);
bool gpuSafeModeOn();

// The NGX data folder: "ngx" in the per-user local data folder, created with mode 0700 (the
// folder holds NGX's logs and caches, which no other user may plant or read). Never a shared
// temporary folder: empty when there is no per-user data folder.
std::filesystem::path ngxDataFolder();
// HALCYTE_NGX_LOG begins with "1" (read at every call).
bool ngxLogRequested();

// Tests: the choice read from the environment again, safe mode off.
void resetViewportDenoiserChoiceForTests();
