#include "host/forest_bridge/forest_setup.h"

#include "host/forest_bridge/bridge_state.h"
#include "host/forest_bridge/interface_call.h"
#include "host/forest_bridge/module_version.h"
#include "host/forest_bridge/plugin_ids.h"
#include "platform/os/utf8_text.h"

#include <algorithm>
#include <string>

namespace forest_bridge {

namespace {

constexpr int32_t kOldestMajor = 7;
constexpr std::size_t kPathLimit = 260;  // UTF-16 units of the module path

// Copies as much of `text` as fits before a terminator inside `cap` units, never splitting a
// surrogate pair.
void copyPath(const std::u16string& text, char16_t* path, int32_t cap) {
    std::size_t units = std::min(text.size(), static_cast<std::size_t>(cap) - 1);
    if (units > 0 && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    text.copy(path, units);
    path[units] = u'\0';
}

}  // namespace

int32_t setupForest(int32_t wantInfo, int32_t* version, int32_t* apiOut, int32_t* infoOut, char16_t* path,
                    int32_t pathCap) {
    if (apiOut) *apiOut = 0;
    if (infoOut) *infoOut = 0;
    if (version) version[0] = version[1] = version[2] = version[3] = 0;

    void* forest = staticInterface(kForestClass, kForestStaticInterface);
    if (!forest) return kNotFound;

    auto module = moduleVersionAt(functionTable(forest));
    if (!module) return kModuleUnreadable;
    std::u16string modulePath = utf8_text::toUtf16(module->path, utf8_text::Repair::eachSequence);
    if (modulePath.size() > kPathLimit) return kModuleUnreadable;
    if (version) {
        for (int i = 0; i < 4; ++i) version[i] = module->parts[i];
    }
    if (path && pathCap > 0) copyPath(modulePath, path, pathCap);
    if (module->parts[0] < kOldestMajor) return kTooOld;

    int32_t report = callEntry<int32_t>(forest, kForestReport);
    if (apiOut) *apiOut = report;
    if (wantInfo == 0) return kOk;
    int32_t information[7] = {kBuiltForForestApi, 0, 0, 0, 0, 0, 0};
    callEntry<void>(forest, kForestInformation, information);
    if (infoOut) *infoOut = information[2];
    return kOk;
}

}  // namespace forest_bridge
