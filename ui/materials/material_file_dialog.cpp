#include "ui/materials/material_file_dialog.h"

#include <string_view>

#include "ui/themed_dialog/themed_file_dialog.h"

namespace materials {

wl::OpenFileName materialFileDialogRecord(wl::WindowHandle owner, bool save, const std::string& defaultName) {
    constexpr std::string_view kUnfit = "\\/:*?\"<>|@";
    wl::OpenFileName record;
    record.owner = owner;
    record.file = defaultName.empty() ? std::string("Material") : defaultName;
    for (char& c : record.file)
        if (kUnfit.find(c) != std::string_view::npos) c = '_';
    record.defaultExtension = "hmat";
    if (save) {
        record.filters = {{"Halcyte Material (*.hmat)", "*.hmat"}};
        record.flags = wl::OFN_PATHMUSTEXIST | wl::OFN_OVERWRITEPROMPT;
    } else {
        record.filters = {{"Halcyte Material (*.hmat;*.pgmat)", "*.hmat;*.pgmat"}};
        record.flags = wl::OFN_FILEMUSTEXIST | wl::OFN_PATHMUSTEXIST;
    }
    return record;
}

std::optional<std::filesystem::path> chooseMaterialFile(wl::WindowHandle owner, bool save, const std::string& defaultName) {
    wl::OpenFileName record = materialFileDialogRecord(owner, save, defaultName);
    const bool chosen = (save ? themedGetSaveFileName(record) : themedGetOpenFileName(record)) && !record.file.empty();
    if (!chosen) return std::nullopt;
    return std::filesystem::path(record.file);
}

}  // namespace materials
