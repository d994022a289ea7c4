#include "services/update/apply_request.h"

#include "services/update/update_json.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace halcyte_update {

namespace {

std::string taskList(const InstallInfo& info) {
    std::string tasks;
    if (!info.hostIntegrations) {
        tasks = "!hostintegrations";
    } else if (info.enableBlender) {
        tasks = "hostintegrations,hostintegrations\\enableblender";
    } else {
        tasks = "hostintegrations,!hostintegrations\\enableblender";
    }
    tasks += info.desktopIcon ? ",desktopicon" : ",!desktopicon";
    return tasks;
}

// Each switch with its value, if it has one; the value is quoted in the display text only.
struct Switch {
    std::string name;
    std::string value;
    bool hasValue = false;
};

std::vector<Switch> installerSwitches(const InstallInfo& info, bool showProgress, const std::string& setupLog) {
    std::vector<Switch> switches;
    switches.push_back({showProgress ? "/SILENT" : "/VERYSILENT", "", false});
    for (const char* fixed : {"/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL"}) switches.push_back({fixed, "", false});
    switches.push_back({"/DIR=", info.installRoot, true});
    if (!setupLog.empty()) switches.push_back({"/LOG=", setupLog, true});
    if (!info.registryRoot.empty()) switches.push_back({"/RegistryRoot=", info.registryRoot, true});
    if (info.shortcutDir) {
        switches.push_back({"/ShortcutDir=", info.shortcutDir->empty() ? "none" : *info.shortcutDir, true});
    }
    if (!info.blenderRoot.empty()) switches.push_back({"/BlenderRoot=", info.blenderRoot, true});
    if (!info.maxRoot.empty()) switches.push_back({"/MaxRoot=", info.maxRoot, true});
    if (!info.appPluginsRoot.empty()) switches.push_back({"/AppPluginsRoot=", info.appPluginsRoot, true});
    if (!info.fileAssociations) switches.push_back({"/NOASSOC", "", false});
    switches.push_back({"/MERGETASKS=", taskList(info), true});
    return switches;
}

[[noreturn]] void badMember(std::string_view key) {
    throw std::runtime_error("the update request has no valid member \"" + std::string(key) + "\"");
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) badMember(key);
    return found->get<std::string>();
}

std::vector<std::string> arrayMember(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) badMember(key);
    std::vector<std::string> values;
    for (const nlohmann::json& element : *found) {
        if (!element.is_string()) badMember(key);
        values.push_back(element.get<std::string>());
    }
    return values;
}

}  // namespace

std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

void appendJsonMember(std::string& text, std::string_view key, std::string_view valueText, bool last) {
    text += "  ";
    text += jsonQuote(key);
    text += ": ";
    text += valueText;
    if (!last) text += ',';
    text += '\n';
}

std::string jsonStringArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += jsonQuote(values[i]);
    }
    return out + "]";
}

std::string displayQuoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string displayArgumentLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += displayQuoted(argument);
    }
    return line;
}

std::vector<std::string> installerArgv(const InstallInfo& info, bool showProgress, const std::string& setupLog) {
    std::vector<std::string> argv;
    for (const Switch& s : installerSwitches(info, showProgress, setupLog)) argv.push_back(s.name + s.value);
    return argv;
}

std::string installerArguments(const InstallInfo& info, bool showProgress, const std::string& setupLog) {
    std::string line;
    for (const Switch& s : installerSwitches(info, showProgress, setupLog)) {
        if (!line.empty()) line += ' ';
        line += s.name;
        if (s.hasValue) line += displayQuoted(s.value);
    }
    return line;
}

std::string formatApplyRequest(const ApplyRequest& request) {
    std::string text = "{\n";
    appendJsonMember(text, "pid", std::to_string(request.pid), false);
    appendJsonMember(text, "product", jsonQuote(request.product), false);
    appendJsonMember(text, "from", jsonQuote(request.from), false);
    appendJsonMember(text, "version", jsonQuote(request.version), false);
    appendJsonMember(text, "setup", jsonQuote(request.setup), false);
    appendJsonMember(text, "sha256", jsonQuote(request.sha256), false);
    appendJsonMember(text, "arguments", jsonQuote(request.arguments), false);
    appendJsonMember(text, "argv", jsonStringArray(request.argv), false);
    appendJsonMember(text, "setupLog", jsonQuote(request.setupLog), false);
    appendJsonMember(text, "installRoot", jsonQuote(request.installRoot), false);
    appendJsonMember(text, "exe", jsonQuote(request.exe), false);
    appendJsonMember(text, "exeArguments", jsonQuote(request.exeArguments), false);
    appendJsonMember(text, "exeArgv", jsonStringArray(request.exeArgv), false);
    appendJsonMember(text, "relaunch", request.relaunch ? "true" : "false", false);
    appendJsonMember(text, "result", jsonQuote(request.result), false);
    appendJsonMember(text, "log", jsonQuote(request.log), true);
    return text + "}\n";
}

ApplyRequest parseApplyRequest(std::string_view utf8) {
    const nlohmann::json object = parseJsonObject(utf8, "the update request");
    ApplyRequest request;
    auto pid = object.find("pid");
    if (pid == object.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0x7fffffffu) badMember("pid");
    request.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    request.product = stringMember(object, "product");
    request.from = stringMember(object, "from");
    request.version = stringMember(object, "version");
    request.setup = stringMember(object, "setup");
    request.sha256 = stringMember(object, "sha256");
    request.arguments = stringMember(object, "arguments");
    request.argv = arrayMember(object, "argv");
    request.setupLog = stringMember(object, "setupLog");
    request.installRoot = stringMember(object, "installRoot");
    request.exe = stringMember(object, "exe");
    request.exeArguments = stringMember(object, "exeArguments");
    request.exeArgv = arrayMember(object, "exeArgv");
    auto relaunch = object.find("relaunch");
    if (relaunch == object.end() || !relaunch->is_boolean()) badMember("relaunch");
    request.relaunch = relaunch->get<bool>();
    request.result = stringMember(object, "result");
    request.log = stringMember(object, "log");
    return request;
}

}  // namespace halcyte_update
