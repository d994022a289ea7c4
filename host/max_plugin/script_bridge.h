#pragma once
// MAXScript from the plug-in: every text runs quietly on the host's main thread. Other threads
// post their text to a message-only window of the main thread.

#include <cstdint>
#include <string>

namespace k4pentrax {

inline constexpr const char* kDispatchClass = "K4PentraxRendererDispatch";
inline constexpr uint32_t kRunScriptMessage = 0x8055;

// Records the calling thread as the main thread and creates the dispatch window on it.
void openDispatch();
// Destroys the dispatch window and unregisters its class.
void closeDispatch();

// Runs a script quietly, without a result, on the calling thread.
void runScript(const std::string& text);
// Runs a script on the main thread: at once there, posted from elsewhere, dropped without a
// dispatch window.
void runScriptOnMainThread(const std::string& text);
// Calls a MAXScript global without arguments, or tells the user the scripts are missing.
void callToolScript(const char* global);
std::string toolScriptText(const char* global);

}  // namespace k4pentrax
