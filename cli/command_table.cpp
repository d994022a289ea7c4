/*
 * Defines the constant table from which the parser takes its command matching, option checks,
 * usage texts and JSON command list. A row holds no code, only the words to type, a scope and the
 * accepted arguments as small text lists that are split whenever they are needed. Editing a row
 * therefore changes what is accepted and what is documented in one step. The scope matters beyond
 * the listing, because the parser gives studio rows options that they don't spell out.
 */
#include "cli/cli_protocol.h"

namespace cli_protocol {

namespace {
// `studio launch` and `studio list` carry this scope although their words begin with "studio".
// They get no implied options, so --pid is refused for both, and launch accepts --timeout only
// because its row lists it.
constexpr Scope kOff = Scope::Offline;
// A row with this scope must not list pid or timeout itself: the parser adds them, and they would
// then appear twice in the usage line and in the JSON list.
constexpr Scope kStudio = Scope::Studio;
}  // namespace

// The number of rows must equal kCommandCount. One row too many doesn't compile, but one too few
// leaves a last row of null texts, which splitList can't read. Positionals are separated by single
// spaces and options by commas without spaces, since ", wait" would define an option whose name
// starts with a space. The order of positionals is the order of typing: `studio resolution set
// 1920 1080` stores width 1920 and height 1080. Required names come before optional and list ones,
// because words are handed out from the left.
const std::array<CommandSpec, kCommandCount> commandTable = {{
    {"commands", "commands", kOff, "", "",
     "List every CLI command (use --json for the machine-readable list).", "cli1"},
    {"help", "help", kOff, "command...", "", "Usage of one command (same as <command> --help).", "cli1"},
    {"version", "version", kOff, "", "", "Halcyte version, build commit and CLI protocol version.", "cli1"},
    {"project.info", "project info", kOff, "project", "",
     "Summary of a .pstudio project: scene, output size, cameras, overrides, render queue.", "cli1"},
    {"project.cameras", "project cameras", kOff, "project", "",
     "Cameras of a project (name, lens, output size, group, view).", "cli1"},
    {"project.materials", "project materials", kOff, "project", "",
     "Scene materials (material-audit.json) and the project's material overrides.", "cli1"},
    {"project.lights", "project lights", kOff, "project", "",
     "Light overrides (Light Mix) and viewer lights of a project.", "cli1"},
    {"project.settings", "project settings", kOff, "project", "",
     "The whole project document as JSON (lighting, environment, post, queue).", "cli1"},
    {"project.validate", "project validate", kOff, "project", "",
     "Checks that a project opens: format, scene cache present, cameras valid.", "cli1"},
    {"project.set", "project set", kOff, "project assignments...", "output=,in-place",
     "Edits a project: width=W height=H camera=<name> (current view) lighting.<key>=<number>; writes --output "
     "<file> or --in-place.",
     "cli1"},
    {"render", "render", kOff, "project output",
     "samples=,camera=,width=,height=,quality-level=,time-limit=,oidn,nrd,sampler=",
     "Final render without a window (the --render batch renderer). Extra batch options after --.", "cli1"},
    {"export-player", "export-player", kOff, "project output", "save-scene",
     "Publish for Player (.halcyte package) or, with --save-scene, a .halcyte scene (--export-player-package).",
     "existing"},
    {"studio.list", "studio list", kOff, "", "",
     "Running studio windows that accept control (pid, port, version).", "cli1"},
    {"studio.launch", "studio launch", kOff, "project?", "live-port=,timeout=,log=",
     "Starts a studio window (optionally on a project) and waits until its control channel answers; prints its "
     "pid.",
     "cli1"},
    {"studio.ping", "studio ping", kStudio, "", "", "Checks that the studio answers.", "cli1"},
    {"studio.state", "studio state", kStudio, "", "",
     "Studio state: project, scene, cameras, selected camera, output size, samples, fps, render progress.", "cli1"},
    {"studio.wait", "studio wait", kStudio, "", "frame",
     "Waits until a scene is open (with --frame: until the viewport has drawn samples).", "cli1"},
    {"studio.open", "studio open", kStudio, "file", "",
     "Opens a project / scene (.pstudio, .halcyte, .vrscene) like File > Open.", "cli1"},
    {"studio.save", "studio save", kStudio, "file", "",
     "Saves the current settings as a .halcyte settings file (no 3D content).", "cli1"},
    {"studio.camera.list", "studio camera list", kStudio, "", "",
     "Camera cards of the open scene and the selected one.", "cli1"},
    {"studio.camera.select", "studio camera select", kStudio, "camera", "",
     "Activates a camera card by name or index (like clicking it).", "cli1"},
    {"studio.resolution.get", "studio resolution get", kStudio, "", "",
     "Output size of the active camera (or the project size).", "cli1"},
    {"studio.resolution.set", "studio resolution set", kStudio, "width height", "",
     "Output size of the selected camera card (16..8192); width=0 height=0 = the project size.", "cli1"},
    {"studio.lighting.get", "studio lighting get", kStudio, "", "",
     "Current lighting / environment / post values (project \"lighting\" keys).", "cli1"},
    {"studio.lighting.set", "studio lighting set", kStudio, "assignments...", "",
     "Sets lighting values: key=number ... (project \"lighting\" keys, e.g. exposure=0.5 sunAzimuth=120).", "cli1"},
    {"studio.render.start", "studio render start", kStudio, "", "output=,samples=,width=,height=,overwrite,time-limit=,wait",
     "Starts a high-quality still of the current view (like Render > Start); --wait blocks until saved.", "cli1"},
    {"studio.render.status", "studio render status", kStudio, "", "",
     "Progress and outcome of the last render started.", "cli1"},
    {"studio.render.wait", "studio render wait", kStudio, "", "", "Waits until the running render has finished.",
     "cli1"},
    {"studio.render.cancel", "studio render cancel", kStudio, "", "",
     "Cancels the running render (like Esc / Cancel).", "cli1"},
    {"studio.viewport.save", "studio viewport save", kStudio, "file", "wait",
     "Saves the current viewport image (PNG), like Save current viewport.", "cli1"},
    {"studio.material.list", "studio material list", kStudio, "", "",
     "Scene materials (layer, name) and the active overrides.", "cli1"},
    {"studio.quit", "studio quit", kStudio, "", "discard,wait",
     "Closes the studio. Refused while there are unsaved changes or a render runs, unless --discard. --wait: until "
     "the process has exited (--timeout).",
     "cli1"},
}};

}  // namespace cli_protocol
