#include "ui/materials/material_file_dialog.h"

#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_file_dialog.h"

namespace materials {

wl::OpenFileName materialFileDialogRecord(bool save, const std::string& defaultName) {
    wl::OpenFileName record;
    record.owner = studioShellWindow();
    record.file = defaultName.empty() ? "Material" : defaultName;
    for (char& c : record.file)
        if (std::string_view("\\/:*?\"<>|@").find(c) != std::string_view::npos) c = '_';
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

std::optional<std::filesystem::path> chooseMaterialFile(bool save, const std::string& defaultName) {
    wl::OpenFileName record = materialFileDialogRecord(save, defaultName);
    const bool chosen = save ? themedGetSaveFileName(record) : themedGetOpenFileName(record);
    if (!chosen || record.file.empty()) return std::nullopt;
    return std::filesystem::path(record.file);
}

}  // namespace materials
