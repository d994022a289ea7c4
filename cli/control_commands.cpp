// The command entry and dispatcher of the control channel.
#include "cli/control_commands.h"

#include "app/process/log_stream.h"
#include "cli/cli_json.h"
#include "cli/control_actions.h"
#include "cli/control_queries.h"
#include "cli/control_window_post.h"
#include "platform/os/utf8_text.h"

#include <unistd.h>

namespace control_commands {

// Both handlers return an error answer, so a std::exception does not reach the caller.
// ControlError derives from std::runtime_error and must be caught first, or its code word would be
// lost to "failed".
std::string handleCommand(const std::string& command, const std::string& args) {
    try {
        const std::string text = args.empty() ? "{}" : args;
        // The JSON parser rejects malformed UTF-8, so bad sequences are repaired before it sees
        // the text.
        const std::string utf8 = utf8_text::isValid(text) ? text : utf8_text::repair(text, utf8_text::Repair::eachSequence);
        // With exceptions switched off, a syntax error gives a discarded value, which the next
        // test reports as bad_args instead of "failed". Valid JSON such as [1] is refused there
        // too, since the commands look their values up by key.
        const Args parsed = Args::parse(utf8, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) throw ControlError("bad_args", "args is not a JSON object");
        // The result is spliced in unquoted, so each command must return one complete JSON value.
        return "{\"ok\":true,\"result\":" + dispatch(command, parsed) + "}";
    } catch (const ControlError& error) {
        log_stream::writeLine("CONTROL ERROR " + log_stream::escapeValue(command) + " " + error.code + ": " +
                              log_stream::escapeValue(error.what()));
        return cli_protocol::errorAnswer(error.code, error.what());
    } catch (const std::exception& error) {
        return cli_protocol::errorAnswer("failed", error.what());
    }
}

std::string dispatch(const std::string& command, const Args& args) {
    if (command == "ping") return "{\"pong\":true,\"pid\":" + std::to_string(::getpid()) + "}";
    if (command == "state") return studioState();
    if (command == "camera.list") {
        // listCameras does not check for a scene itself, so the guard stands here; selectCamera
        // and setResolution call their own guards.
        requireOpenScene();
        return listCameras();
    }
    if (command == "camera.select") return selectCamera(args);
    if (command == "resolution.get") {
        requireOpenScene();
        return resolutionJson();
    }
    if (command == "resolution.set") return setResolution(args);
    if (command == "open") return openFile(args);
    if (command == "save") return saveSettings(args);
    if (command == "quit") return quit(args);
    if (command == "render.start") return startRender(args);
    if (command == "render.status") return renderStatus();
    if (command == "render.cancel") return cancelRender();
    if (command == "viewport.save") return saveViewport(args);
    if (command == "lighting.get") {
        requireOpenScene();
        return "{\"lighting\":" + lightingJson() + "}";
    }
    if (command == "lighting.set") return setLighting(args);
    if (command == "material.list") return listMaterials();
    // Not among the commands `cli commands` lists: outside tools' window messages.
    if (command == "window.post") return postWindowMessage(args);
    // Words are compared exactly, so one that differs only in case ends here as well.
    throw ControlError("unknown_command", "unknown studio command '" + command + "' (halcyte cli commands lists them)");
}

}  // namespace control_commands
