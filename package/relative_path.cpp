#include "package/relative_path.h"

#include <string>
#include <vector>

namespace k4pkg {
namespace {

// Texts from files written on Windows separate at either slash; this system's own paths
// only at "/", where a backslash is an ordinary character of a name.
enum class Form { Stored, Native };

bool separates(char c, Form form) { return c == '/' || (form == Form::Stored && c == '\\'); }

bool isDriveAt(std::string_view text, size_t at) {
    return text.size() >= at + 2 && ((text[at] >= 'A' && text[at] <= 'Z') || (text[at] >= 'a' && text[at] <= 'z')) &&
           text[at + 1] == ':';
}

struct SplitPath {
    std::string rootName;  // "C:", "\\server\share", "\\?\C:" or empty
    bool absolute = false;
    std::vector<std::string> steps;
};

SplitPath split(std::string_view text, bool stripLongPrefix, Form form) {
    const auto isSeparator = [form](char c) { return separates(c, form); };
    SplitPath out;
    size_t at = 0;
    if (stripLongPrefix) at = 4;
    if (form == Form::Native) {
        // Native paths have no drive letters or shares: "/" is the only root.
    } else if (isDriveAt(text, at)) {
        out.rootName = std::string(text.substr(at, 2));  // compared exactly: c: and C: are not related
        at += 2;
    } else if (at == 0 && text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        // A UNC share or a device path: the root name runs to the separator after the share.
        size_t end = 2;
        for (int part = 0; part < 2 && end < text.size(); ++part) {
            while (end < text.size() && !isSeparator(text[end])) ++end;
            if (part == 0 && end < text.size()) ++end;
        }
        std::string root(text.substr(0, end));
        for (char& c : root) c = (c == '/') ? '\\' : c;
        out.rootName = root;
        at = end;
    }
    if (at < text.size() && isSeparator(text[at])) out.absolute = true;
    if (!out.rootName.empty() && out.rootName[0] == '\\') out.absolute = true;
    std::string step;
    auto push = [&] {
        if (step.empty() || step == ".") {
        } else if (step == ".." && !out.steps.empty() && out.steps.back() != "..") {
            out.steps.pop_back();
        } else if (step == ".." && out.absolute) {
            // ".." at the root stays at the root
        } else {
            out.steps.push_back(step);
        }
        step.clear();
    };
    for (size_t i = at; i < text.size(); ++i) {
        if (isSeparator(text[i])) push();
        else step += text[i];
    }
    push();
    return out;
}

bool hasLongPrefix(std::string_view text) {
    return text.size() >= 6 && text.substr(0, 4) == "\\\\?\\" && isDriveAt(text, 4);
}

std::filesystem::path relativeSteps(const SplitPath& target, const SplitPath& from) {
    if (target.rootName != from.rootName || target.absolute != from.absolute) return {};
    size_t common = 0;
    while (common < target.steps.size() && common < from.steps.size() && target.steps[common] == from.steps[common]) {
        ++common;
    }
    std::filesystem::path out;
    for (size_t i = common; i < from.steps.size(); ++i) {
        if (from.steps[i] == "..") return {};  // the base climbs above where the path can follow
        out /= "..";
    }
    for (size_t i = common; i < target.steps.size(); ++i) out /= target.steps[i];
    if (out.empty()) out = ".";
    return out;
}

}  // namespace

std::filesystem::path relativeProjectPath(const std::filesystem::path& path, const std::filesystem::path& base) {
    return relativeSteps(split(path.native(), false, Form::Native), split(base.native(), false, Form::Native));
}

std::filesystem::path relativeStoredPath(std::string_view path, std::string_view base) {
    const bool strip = hasLongPrefix(path) && hasLongPrefix(base);
    if (!strip && (hasLongPrefix(path) || hasLongPrefix(base))) return {};
    return relativeSteps(split(path, strip, Form::Stored), split(base, strip, Form::Stored));
}

}  // namespace k4pkg
