/*
 * Keeps one denoiser choice for the process behind a mutex, filled from the environment when it is
 * first read or changed. Safe mode is a separate atomic flag; while it is set, the setter stores
 * mode 2 whatever it is asked for. The NGX helpers at the end use none of this state.
 */
#include "denoise/viewport_denoiser_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/process/log_stream.h"
#include "storage/user_folders.h"

namespace {

std::mutex choiceMutex;
bool choiceRead = false;
ViewportDenoiserChoice choice;
std::atomic<bool> safeMode{false};

// The caller must hold choiceMutex: neither choiceRead nor choice is atomic.
ViewportDenoiserChoice& choiceLocked() {
    if (!choiceRead) {
        choice = parseViewportDenoiserSetting();
        choiceRead = true;
    }
    return choice;
}

}  // namespace

ViewportDenoiserChoice parseViewportDenoiserSetting() {
    ViewportDenoiserChoice c;
    const char* value = std::getenv("K4_VIEWPORT_DENOISER");
    // An unset, empty or overlong value (64 characters or more) gives the defaults, mode 2 and
    // quality 3.
    if (!value || !*value || std::strlen(value) >= 64) return c;
    const std::string text(value);
    if (text.rfind("dlss", 0) == 0) {
        c.mode = 1;
        // For "dlss:ultra" the colon is at 4, the rest is "ultra" and quality becomes 4; an
        // unknown name leaves it at 3.
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            const std::string quality = text.substr(colon + 1);
            const char* names[] = {"dlaa", "quality", "balanced", "performance", "ultra"};
            for (int i = 0; i < 5; ++i)
                if (quality == names[i]) c.quality = i;
        }
    } else if (text == "auto") {
        c.mode = 0;
    }
    return c;
}

ViewportDenoiserChoice currentViewportDenoiserChoice() {
    std::lock_guard<std::mutex> lock(choiceMutex);
    return choiceLocked();
}

int viewportDenoiserMode() { return currentViewportDenoiserChoice().mode; }

void setViewportDenoiserChoice(int mode, int quality) {
    std::lock_guard<std::mutex> lock(choiceMutex);
    ViewportDenoiserChoice& c = choiceLocked();
    c.mode = safeMode ? 2 : std::clamp(mode, 0, 2);
    c.quality = std::clamp(quality, 0, 4);
}

void enterGpuSafeMode(const char* reason) {
    // The flag goes up before the lock is taken, so a setter running at the same moment either
    // sees it or has its mode overwritten below.
    if (safeMode.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(choiceMutex);
        // choiceLocked reads the environment first if nobody has yet; otherwise a later first read
        // would replace this 2.
        choiceLocked().mode = 2;
    }
    log_stream::writeLine(std::string("GPU SAFE MODE on (DLSS / NGX and frame generation off for this session) reason=") +
                          (reason ? log_stream::escapeValue(reason) : std::string("-")));
}

bool gpuSafeModeOn() { return safeMode.load(); }

void resetViewportDenoiserChoiceForTests() {
    std::lock_guard<std::mutex> lock(choiceMutex);
    choiceRead = false;
    safeMode = false;
}

std::filesystem::path ngxDataFolder() {
    const std::filesystem::path local = storage::localDataFolder();
    if (local.empty()) return {};
    std::error_code ignored;
    std::filesystem::create_directories(local, ignored);
    const std::filesystem::path folder = local / "ngx";
    // Ours alone: created 0700, and an existing folder of ours is narrowed to 0700.
    if (mkdir(folder.c_str(), 0700) != 0) {
        struct stat st {};
        // lstat looks at a symbolic link itself, which is no directory, so the mode of a link's
        // target is left alone.
        if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            chmod(folder.c_str(), 0700);
    }
    return folder;
}

bool ngxLogRequested() {
    const char* value = std::getenv("HALCYTE_NGX_LOG");
    return value && value[0] == '1';
}
