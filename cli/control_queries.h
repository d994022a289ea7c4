#pragma once
// The control channel's studio queries and the two changes it makes itself: the saved
// cameras, the output size, the selected camera and the studio's state object.

#include "cli/control_guards.h"

#include <cstddef>
#include <string>

namespace control_commands {

std::string cameraJson(std::size_t index);
std::string outputJson();
std::size_t findCamera(const std::string& text);
std::string listCameras();
std::string selectCamera(const Args& args);
std::string resolutionJson();
std::string setResolution(const Args& args);
std::string studioState();
std::string renderStatus();

}  // namespace control_commands
