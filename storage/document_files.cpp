#include "storage/document_files.h"

#include <string>

bool hasDocumentPackageExtension(const std::filesystem::path& path) {
    std::string ext = path.filename().extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".halcyte" || ext == ".k4pkg";
}

k4pkg::OpenedPackage openSceneDocument(const std::filesystem::path&, const DocumentProgress&, const DocumentStatus&) {
    throw k4pkg::PackageError(k4pkg::kUnsupported,
                              "Opening Halcyte scene documents is not available in this build yet.");
}
