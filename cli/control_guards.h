#pragma once
// What every control command shares: its error with a code word, the args object, and
// the guards that keep a command away from a studio without a scene or with a dialog up.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace control_commands {

using Args = nlohmann::ordered_json;

// A failure a command reports itself: a code word and one sentence.
class ControlError : public std::runtime_error {
public:
    ControlError(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
    std::string code;
};

void requireOpenScene();
void requireNoModalDialog();
bool isSceneOpen();
// A modal dialog runs: the studio's main window is disabled.
bool isDialogOpen();
// The selected camera card, all ones when the lister does not exist.
std::uint64_t selectedCameraIndex();

}  // namespace control_commands
