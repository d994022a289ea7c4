// The control commands for lighting and materials: the live lighting as the project file
// stores it, a change of some of its keys as one undo step, and the material list.
#include "cli/control_actions.h"

#include "app/process/log_stream.h"
#include "batch/transform_overrides.h"
#include "cli/cli_json.h"
#include "cli/control_args.h"
#include "platform/wl/message_queue.h"
#include "storage/project_file.h"
#include "storage/project_json.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/colour_correction.h"
#include "ui/materials/material_editor_state.h"
#include "ui/scope_guards.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace control_commands {
namespace {

using Object = nlohmann::ordered_json;

// Keys the lighting reader takes together with the first: the others are read with it, so
// a change of the first alone hands them their current values.
const std::vector<std::vector<const char*>> kCompanionGroups = {
    {"domeFiniteRadius", "domeFiniteCameraHeight", "domeFiniteGroundZ", "domeFiniteBlend", "domeFiniteCentreX",
     "domeFiniteCentreY"},
    {"physicalSunSky", "sunColorMode"},
};

Object currentLighting() {
    const Object parsed = Object::parse(lightingJson());
    return parsed.is_object() ? parsed : Object::object();
}

double readCNumber(const std::string& text, bool& ok) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    errno = 0;
    const double value = ::strtod_l(text.c_str(), &end, c);
    ok = end != text.c_str() && end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
    return value;
}

// The pairs as edits, each checked against the current object before anything changes.
Object readEdits(const std::vector<std::string>& pairs, const Object& current) {
    Object edits = Object::object();
    for (const std::string& pair : pairs) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) throw ControlError("bad_args", "'" + pair + "' is not key=value");
        const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
        const auto found = current.find(key);
        if (found == current.end()) {
            throw ControlError("not_found", "unknown lighting key '" + key + "' (studio lighting get lists the keys)");
        }
        if (found->is_boolean()) {
            edits[key] = value == "1" || value == "true";
        } else if (found->is_string()) {
            edits[key] = value;
        } else if (found->is_number()) {
            bool ok = false;
            const double number = readCNumber(value, ok);
            if (!ok) throw ControlError("bad_args", "'" + key + "' needs a number");
            edits[key] = number;
        } else {
            throw ControlError("bad_args", "'" + key + "' is not a single value (edit it in the studio)");
        }
    }
    return edits;
}

// The edits and, for a group whose first key is assigned, the current values of the
// companions that are not.
Object withCompanions(const Object& edits, const Object& current) {
    Object applied = edits;
    for (const std::vector<const char*>& group : kCompanionGroups) {
        if (!edits.contains(group.front())) continue;
        for (const char* companion : group) {
            if (!applied.contains(companion) && current.contains(companion)) applied[companion] = current[companion];
        }
    }
    return applied;
}

}  // namespace

std::string lightingJson() {
    const studio::StudioShellState& s = studio::shellState();
    // The live settings, as on screen: with per-camera looks a saved project's own member holds
    // the shared look instead, while an edit goes into the look of the camera on screen.
    StudioProject project = studio::captureStudioProject();
    studio::copyLightingSettingsForSave(project.lighting, s.lighting);
    const std::string text = storage::serializeStudioProject(project, s.scenePath.parent_path() / "control.pstudio");
    const Object document = Object::parse(text);
    const auto lighting = document.find("lighting");
    return lighting == document.end() ? "{}" : lighting->dump();
}

std::string setLighting(const Args& args) {
    requireOpenScene();
    requireNoModalDialog();
    const std::vector<std::string> pairs = textListArg(args, "assignments");
    if (pairs.empty()) throw ControlError("bad_args", "give key=value pairs (studio lighting get lists the keys)");
    const Object current = currentLighting();
    const Object edits = readEdits(pairs, current);
    // The reader runs on a copy that replaces the live settings only once it succeeded: a
    // value out of its range changes nothing and records no undo step.
    LightingSettings next = studio::shellState().lighting;
    storage::readLightingJson(withCompanions(edits, current).dump(), next);
    {
        beginUndoStep("Lighting (command line)", false, 0);
        UndoBracketGuard bracket;
        studio::shellState().lighting = next;
    }
    // An edit like one made in the window: the shell's settle time no longer takes the
    // project as saved, so closing still asks about it.
    studio::shellState().userActed = true;
    studio::refreshAllLabels();
    const wl::WindowHandle viewport = studio::shellViewportWindow();
    if (viewport) wl::postMessage(viewport, studio::kMsgStopOrbit, 0, 0);
    log_stream::writeLine("CONTROL LIGHTING " + edits.dump());
    return "{\"lighting\":" + lightingJson() + "}";
}

std::string listMaterials() {
    requireOpenScene();
    const materials::MaterialEditorState& state = materials::materialEditor();
    std::string list;
    for (const auto& [layer, exportName] : state.materialMap) {
        list += (list.empty() ? "" : ",") + std::string("{\"layer\":") + std::to_string(layer) +
                ",\"name\":" + cli_protocol::jsonQuote(batch::materialDisplayName(exportName)) +
                ",\"exportName\":" + cli_protocol::jsonQuote(exportName) + "}";
    }
    std::string overrides;
    for (const MaterialOverride& m : state.overrides) {
        char tint[8];
        std::snprintf(tint, sizeof tint, "#%06x", static_cast<unsigned>(m.tint & 0xFFFFFFu));
        overrides += (overrides.empty() ? "" : ",") + std::string("{\"layer\":") + std::to_string(m.layer) +
                     ",\"name\":" + cli_protocol::jsonQuote(m.name) + ",\"tint\":" + cli_protocol::jsonQuote(tint) +
                     ",\"roughness\":" + cli_protocol::jsonNumber(m.roughness) +
                     ",\"overrideRoughness\":" + (m.overrideRoughness ? "true" : "false") + "}";
    }
    return "{\"materials\":[" + list + "],\"overrides\":[" + overrides +
           "],\"selectedLayer\":" + std::to_string(state.selectedLayer) + "}";
}

}  // namespace control_commands
