#include "ui/documents/control_save.h"

#include "app/process/log_stream.h"
#include "package/installed_version.h"
#include "storage/document_files.h"
#include "storage/host_settings.h"
#include "ui/documents/document_services.h"

#include <cctype>

namespace documents {

std::filesystem::path saveSettingsForControl(const std::filesystem::path& path, const StudioProject& project) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!path.is_absolute() || extension != ".halcyte" || path.stem().empty()) {
        throw std::runtime_error("the settings file must be an absolute .halcyte path");
    }
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) &&
        storage::inspectDocumentFile(path).kind == storage::DocumentKind::Scene) {
        throw std::runtime_error("the file holds a full scene (3D content); choose another name");
    }
    const storage::HostBindings bindings = storage::readHostBindings(project.scenePath.parent_path());
    const storage::SettingsSaveResult saved =
        storage::saveSettingsPackage(path, project, bindings, "", installedVersionText());
    markDocumentClean();
    log_stream::writeLine("CONTROL SAVE " + saved.path.string() + " bytes=" + std::to_string(saved.bytes));
    return saved.path;
}

}  // namespace documents
