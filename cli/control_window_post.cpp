// "window.post": the window messages and diagnostic commands that outside tools send to
// the studio's main window travel over the token-checked control channel.
#include "cli/control_window_post.h"

#include "cli/control_args.h"
#include "platform/wl/message_queue.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/shell_window.h"

namespace control_commands {
namespace {

// The host's request to close the studio in its place.
constexpr int kHostReplacesMessage = 0xDA51;

bool acceptsArgsText(int id) { return id >= 3042 && id <= 3047; }
// The live merge's commands carry a whole "value" from 0 to 65535 in the notification word.
bool takesValue(int id) { return id >= 2766 && id <= 2772; }
// The material lister's dump, and the clay flags set from the six bits of an "args" number.
constexpr int kMaterialDump = 2806, kClayFlags = 2809;

bool isDiagnosticCommand(int id) {
    return id == kMaterialDump || id == kClayFlags || id == 6300 || id == 3810 || id == 4910 || id == 4911 || id == 4912 || id == 4207 || id == 4210 || id == 6110 || id == 536 || id == 537 || (id >= 3201 && id <= 3204) || acceptsArgsText(id) || takesValue(id);
}

[[noreturn]] void refuse() {
    throw ControlError("bad_args", "window.post takes {\"message\":55889} or {\"command\":N} with N 2806, 2809, 6300, 3810, 4207, 4210, 4910..4912, 6110, 536, 537, 3201..3204, "
                                   "2766..2772 (only these take a \"value\" 0..65535) or 3042..3047 (only these take an \"args\" text; 2809 takes the flags 0..63)");
}

// A whole decimal number of at most five digits, else -1.
int wholeNumber(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 5 || text->find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(*text);
}

}  // namespace

std::string postWindowMessage(const Args& args) {
    for (const auto& [key, value] : args.items()) {
        if (key != "message" && key != "command" && key != "args" && key != "value") refuse();
    }
    const bool hasMessage = args.contains("message"), hasCommand = args.contains("command");
    if (hasMessage == hasCommand) refuse();
    bool posted = false;
    if (hasMessage) {
        if (args.contains("args") || args.contains("value") || wholeNumber(textArg(args, "message")) != kHostReplacesMessage)
            refuse();
        const wl::WindowHandle shell = studio::shellState().main;
        posted = shell && wl::postMessage(shell, studio::kMsgHostReplaces, 0, 0);
    } else {
        const int id = wholeNumber(textArg(args, "command"));
        if (!isDiagnosticCommand(id) || (args.contains("args") && !acceptsArgsText(id) && id != kClayFlags) ||
            (args.contains("value") && !takesValue(id)))
            refuse();
        if (id == kClayFlags) {
            const int flags = args.contains("args") && args["args"].is_string() ? wholeNumber(args["args"].get<std::string>()) : -1;
            if (flags < 0 || flags > 63) refuse();
            const wl::WindowHandle shell = studio::shellState().main;
            if (!shell || !wl::postMessage(shell, wl::WM_COMMAND, static_cast<std::uintptr_t>(flags) << 16 | kClayFlags, 0))
                throw ControlError("busy", "The studio window is not accepting commands");
            return "{\"posted\":true}";
        }
        const int value = args.contains("value") ? wholeNumber(textArg(args, "value")) : 0;
        if (value < 0 || value > 65535) refuse();
        std::string text;
        if (args.contains("args")) {
            if (!args["args"].is_string()) refuse();
            text = args["args"].get<std::string>();
        }
        posted = takesValue(id) ? studio::postShellCommandValue(id, value) : studio::postShellCommand(id, text);
    }
    if (!posted) throw ControlError("busy", "The studio window is not accepting commands");
    return "{\"posted\":true}";
}

}  // namespace control_commands
