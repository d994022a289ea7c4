#include "ui/documents/open_error_text.h"

#include <algorithm>
#include <initializer_list>

#include "platform/os/ascii_text.h"
#include "platform/os/utf8_text.h"

namespace documents {

namespace {

// The longest message taken from the error's own first paragraph or reason.
constexpr std::size_t kShownTextLimit = 240;

bool containsAny(std::string_view lower, std::initializer_list<std::string_view> phrases) {
    for (std::string_view p : phrases)
        if (lower.find(p) != std::string_view::npos) return true;
    return false;
}

std::string trimmed(std::string_view text, std::string_view leading, std::string_view trailing) {
    while (!text.empty() && trailing.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    while (!text.empty() && leading.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    return std::string(text);
}

std::size_t units(std::string_view text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachByte); }

// Row 4: the error's own words, from "this scene " to the pointer at its log or its details.
std::string ownWords(std::string_view text, std::string_view lower) {
    std::size_t from = lower.find("this scene ");
    if (from == std::string_view::npos) from = 0;
    const std::size_t see = lower.find("); see ", from), paragraph = lower.find("\n\n", from);
    const std::size_t to = std::min(see, paragraph);
    return std::string(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

std::string firstParagraph(std::string_view text) {
    const std::string first = trimmed(text.substr(0, text.find("\n\n")), "", "\n :");
    if (first.empty() || units(first) > kShownTextLimit || looksTechnical(first))
        return "Halcyte could not open this file. Click Open log for the details.";
    return first.back() == '.' ? first : first + ".";
}

}  // namespace

OpenErrorReport classifyOpenError(std::string_view text) {
    OpenErrorReport r;
    r.details = std::string(text);
    r.logPath = logPathFromError(text);
    const std::string lower = ascii_text::toLower(text);
    if (containsAny(lower, {"newer halcyte", "saved by a newer"})) {
        r.message = "This file was saved by a newer version of Halcyte. Update Halcyte to open it.";
    } else if (containsAny(lower, {"disk is full", "not enough disk space", "no space left"})) {
        r.message = "There is not enough free disk space to open this scene. Free some space on the drive and open it "
                    "again.";
    } else if (containsAny(lower, {"scene cache is missing", "scene data is missing"}) ||
               (lower.find(".pgr") != std::string::npos && containsAny(lower, {"missing", "cannot open", "not found"}))) {
        r.message = "The scene data of this project is missing (it was moved or deleted). Open the original .halcyte "
                    "or .vrscene file, or export the scene again from 3ds Max or Blender.";
    } else if (containsAny(lower, {"needs more memory than this computer has", "larger than the graphics api allows",
                                   "texture layers ("})) {
        r.message = ownWords(text, lower);
    } else if (containsAny(lower, {"no zip header", "not a halcyte file", "not a halcyte (.halcyte)"})) {
        r.message = "This file is not a Halcyte scene (.halcyte), or it is damaged. Save it again from Halcyte, or "
                    "open the original .vrscene file.";
    } else if (containsAny(lower, {"damaged or incomplete", "checksum"})) {
        r.message = "This Halcyte file is damaged or incomplete. Open the previous version (<name>.halcyte.bak) if "
                    "there is one, or save the scene again from Halcyte.";
    } else if (containsAny(lower, {"not a vrscene", "unclosed plugin", "vrscene parse", "unexpected token",
                                   "failed at parse"})) {
        r.message = "This file is not a V-Ray scene (.vrscene), or it is damaged. Export it again from 3ds Max or "
                    "Blender (V-Ray > Export scene) and open the new file.";
    } else if (containsAny(lower, {"preparation failed at", "could not be prepared"})) {
        const std::string step = failedStepFromError(text);
        r.message = "Halcyte could not prepare this scene" + (step.empty() ? std::string() : " (step: " + step + ")") +
                    ". Export the scene again and open the new file. If it keeps failing, click Open log and send the "
                    "log to Halcyte support.";
    } else if (containsAny(lower, {"not found", "no such file", "cannot find", "does not exist"})) {
        r.message = "The file was not found. It may have been moved, renamed or deleted.";
    } else if (containsAny(lower, {"access is denied", "permission denied"})) {
        r.message = "Halcyte is not allowed to read this file. Check that the file is not open in another program and "
                    "that you can read its folder.";
    } else {
        r.message = firstParagraph(text);
    }
    return r;
}

std::string classifySaveError(std::string_view text) {
    const std::size_t split = text.find("\n\n");
    std::string headline = trimmed(text.substr(0, split), "\n :", "\n :.");
    std::string reason;
    if (split != std::string_view::npos) {
        std::string_view rest = text.substr(split + 2);
        if (rest.size() > 1) rest = rest.substr(0, rest.find("\n\n"));
        reason = trimmed(rest, "\n :", "\n :.");
    }
    if (!headline.empty() && reason.starts_with(headline)) reason = trimmed(reason.substr(headline.size()), "\n :", "\n :.");
    if (headline.empty()) headline = "The file was not saved";
    const std::string lower = ascii_text::toLower(text);
    if (containsAny(lower, {"disk is full", "not enough disk space", "no space left"}))
        return headline + ". There is not enough free disk space. Free some space on the drive and save again.";
    if (containsAny(lower, {"access is denied", "permission denied"}))
        return headline + ". Halcyte is not allowed to write there. Choose another folder, or check that the file is "
                          "not open in another program.";
    if (reason.empty() || looksTechnical(reason) || units(reason) > kShownTextLimit)
        return headline + ". Click Open log for the details.";
    return headline + ": " + reason + ".";
}

std::string logPathFromError(std::string_view text) {
    if (text.size() < 4) return {};
    const std::string lower = ascii_text::toLower(text);
    const std::size_t log = lower.rfind(".log");
    if (log == std::string::npos) return {};
    const std::size_t see = lower.rfind("see ", log);
    if (see == std::string::npos) return {};
    std::string candidate = trimmed(text.substr(see + 4, log + 4 - (see + 4)), " \"", "");
    if (candidate.size() < 5 || candidate.find('\n') != std::string::npos) return {};
    return candidate;
}

std::string failedStepFromError(std::string_view text) {
    const std::size_t at = ascii_text::toLower(text).find("failed at ");
    if (at == std::string::npos) return {};
    std::string step;
    for (std::size_t i = at + 10; i < text.size(); ++i) {
        const char c = text[i];
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!word) break;
        step += c == '_' ? ' ' : c;
    }
    return step;
}

bool looksTechnical(std::string_view text) {
    return containsAny(ascii_text::toLower(text),
                       {":\\", ":/", "\\\\", ".pgr", "{{", "}}", "zip header", "0x", "hresult", "exception", "plugin",
                        "traceback", ".py", "errno", "stage ", "process code"});
}

}  // namespace documents
